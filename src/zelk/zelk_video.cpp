/*
 * Decodes a frame's planes from one run of bytes into a plane set. ZelkDecodeVideo switches the
 * current set, then walks the data through optional alpha, luma and two chroma planes, handing
 * ZelkDecodePlane the matching plane of the earlier picture to predict from. Where no length is
 * stored, a plane's start is known only from decoding the one before it, so the calls must follow
 * the data's order. One damaged flag is shared by the planes of a frame and is not cleared once
 * set.
 */
#include "zelk/zelk_video.h"

#include "qovutil/yuv.h"
#include "zelk/zelk.h"
#include "zelk/zelk_blocks.h"
#include "zelk/zelk_bundles.h"

namespace qov::zelk {

static_assert(kZelkPlainKernels == YUV_PLAIN, "one flag turns every fast kernel off");

namespace {

uint32_t round16(uint32_t v) {
  return (v + 15) & ~15u;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint64_t ZelkVideoScratchBytes(uint32_t decodedWidth) {
  return zelkBundleScratchBytes(round16(decodedWidth));
}

uint32_t ZelkDecodePlane(const uint8_t* data, uint32_t size, uint8_t* plane, const uint8_t* prev,
                         uint32_t width, uint32_t height, uint32_t pitch, bool oldColours,
                         uint8_t* scratch, uint32_t scratchWidth, bool& damaged, bool plainKernels,
                         ZelkStageClock* clock) {
  ZelkPlaneDecoder d;
  d.bits = ZelkBits(data, size);
  d.oldColours = oldColours;
  d.plane = plane;
  d.prev = prev;
  d.width = width;
  d.height = height;
  d.pitch = pitch;
  d.kernels = &zelkBlockKernelsFor(plainKernels);
  d.clock = clock;
  zelkEnterStage(clock, kZelkStageBits);
  d.setUp(scratch, scratchWidth);
  d.readDescriptions();
  for (uint32_t by = 0; by < height; by += 8) {
    zelkEnterStage(clock, kZelkStageBits);
    d.refill();
    zelkEnterStage(clock, kZelkStageBlocks);
    // The block decoder returns how many 8-pixel columns it covered, and that decides where the
    // next block starts.
    for (uint32_t bx = 0; bx < width;)
      bx += 8 * zelkDecodeBlock(d, d.next(kBlockTypes), bx, by);
    // Checked once a band: past the end every bit reads 0, so a damaged
    // plane stops here rather than decoding zeros to its last band.
    if (d.bits.out || d.bad) {
      damaged = true;
      break;
    }
  }
  zelkEnterStage(clock, kZelkStageOther);
  return d.bits.position();
}

bool ZelkDecodeVideo(ZelkFrameBuffers* planes, const uint8_t* data, uint32_t size,
                     bool /*keyFrame*/, uint32_t flags, uint32_t headerFlags, uint8_t* scratch,
                     ZelkStageClock* clock) {
  // The new set becomes current; the previous picture is the other one (or
  // the single set itself).
  const ZelkPlaneSet& prev = planes->Sets[planes->CurrentSet];
  // `prev` was bound before this switch, so it still names the earlier picture. The switch stands
  // even when the frame turns out damaged.
  if (planes->SetCount == 2) planes->CurrentSet ^= 1;
  ZelkPlaneSet& out = planes->Sets[planes->CurrentSet];
  const bool oldLayout = flags & kZelkOldLayout;
  const uint32_t scratchWidth = round16(planes->YPitch);
  bool damaged = false;
  auto plane = [&](ZelkPlaneKind kind, uint32_t at, uint32_t end, uint32_t w, uint32_t h) {
    const ZelkPlane& p = out.planes[kind];
    // Keeps end - at from wrapping if the offset reported by the plane before lies past the end.
    if (at > end) at = end;
    return at + ZelkDecodePlane(data + at, end - at, p.address, prev.planes[kind].address, w, h,
                                p.pitch, oldLayout, scratch, scratchWidth, damaged,
                                (flags & kZelkPlainKernels) != 0, clock);
  };
  // A length field that does not fit the data is damage.
  auto length = [&](uint32_t at) -> uint32_t {
    // size < 4 is tested first because size - 4 would wrap. With size 10 and at 8, 8 > 6 marks
    // damage and the 2 bytes left are returned, so the caller's end becomes size.
    if (size < 4 || at > size - 4) {
      damaged = true;
      return size - at;
    }
    return le32(data + at);
  };

  uint32_t pos = 0;
  if (headerFlags & kZelkHeaderAlpha) {
    const uint32_t a = length(pos);
    const uint32_t end = a > size - pos ? size : pos + a;
    // The length counts its own 4 bytes, so less than 4 is damage. Comparing with size - pos
    // avoids a wrap in pos + a.
    if (a > size - pos || a < 4) damaged = true;
    if ((flags & kZelkAlpha) && out.planes[kZelkA].present && !damaged)
      plane(kZelkA, pos + 4, end, planes->YPitch, planes->YRows);
    // Moves on even when the alpha plane was not decoded: a length of 100 at offset 0 puts the
    // luma item at 100 either way.
    pos = end;
  }
  uint32_t chroma;
  if (!oldLayout) {
    const uint32_t l = length(pos);
    const uint32_t end = l > size - pos ? size : pos + l;
    if (l > size - pos || l < 4) damaged = true;
    if (!damaged) plane(kZelkY, pos + 4, end, planes->YPitch, planes->YRows);
    chroma = end;
  } else {
    chroma = plane(kZelkY, pos, size, planes->YPitch, planes->YRows);
  }
  if (!(flags & kZelkGrey) && !damaged) {
    // Cr comes before Cb in the data, and Cb's start is known only once Cr is decoded.
    const uint32_t second = plane(kZelkCr, chroma, size, planes->ChromaPitch, planes->ChromaRows);
    if (!damaged) plane(kZelkCb, second, size, planes->ChromaPitch, planes->ChromaRows);
  }
  return !damaged;
}

}  // namespace qov::zelk
