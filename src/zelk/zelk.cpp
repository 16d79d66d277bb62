#include "zelk/zelk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "compress/zelk_audio_decoder.h"
#include "platform/picture_limit.h"
#include "qovutil/memory.h"
#include "util/byte_reader.h"
#include "util/zeroed_block.h"
#include "zelk/zelk_video.h"

namespace qov::zelk {
namespace {

// Readable bytes after every buffer that holds frame data, so that a
// word-wise reader may load the word holding a frame's last bits.
constexpr uint32_t kPadding = 8;
constexpr uint32_t kAlign = 32;

std::atomic<const char*> errorText{""};

uint64_t aligned(uint64_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

uint32_t round8(uint32_t n) {
  return (n + 7) / 8 * 8;
}

uint32_t entryOffset(uint32_t entry) {
  return entry & ~1u;
}

// What the handle owns besides its own block.
void release(ZelkMovie* h) {
  zelkIoClose(h->Io);
  utilfree(h->FrameBuffers);
  utilfree(h->FrameData);
  utilfree(h->Memory);
  utilfree(h);
}

ZelkMovie* fail(ZelkMovie* h, ZelkIo* io, const char* text) {
  errorText.store(text);
  if (h)
    release(h);
  else if (io)
    zelkIoClose(*io);
  return nullptr;
}

// The handle's flags from the open flags and the header.
uint32_t handleFlags(uint32_t open, uint32_t header, char version) {
  uint32_t flags = (open & ~kZelkScaleMask) | (header & kZelkGrey);
  if (!(header & kZelkHeaderAlpha)) flags &= ~kZelkAlpha;
  const uint32_t asked = open & kZelkScaleMask;
  flags |= asked ? asked : header & kZelkScaleMask;
  if (version == 'f' || version == 'g') flags |= kZelkSwapRedBlue | kZelkOldLayout;
  if (version == 'h') flags |= kZelkOldLayout;
  return flags;
}

void deliveredSize(ZelkMovie& h) {
  const uint32_t mode = (h.Flags & kZelkScaleMask) >> kZelkScaleShift;
  const bool wide = mode == 3 || mode == 4 || mode == 5;
  const bool tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  h.Width = wide ? 2 * h.DecodedWidth : h.DecodedWidth;
  h.Height = tall ? 2 * h.DecodedHeight : h.DecodedHeight;
}

// The most frame bytes in any FramesPerSecond consecutive frames (index
// differences as stored), or the frames' average share of one second.
uint32_t readAheadSize(const ZelkMovie& h) {
  const uint32_t fps = h.FramesPerSecond;
  uint32_t most = 0;
  if (h.FrameCount > fps)
    for (uint32_t i = 0; i + fps <= h.FrameCount; ++i)
      most = std::max(most, h.Index[i + fps] - h.Index[i]);
  if (most) return most;
  const uint64_t total = h.Index[h.FrameCount] - h.Index[0];
  return static_cast<uint32_t>(std::min<uint64_t>(total * fps / h.FrameCount, UINT32_MAX));
}

// The plane descriptor and its sets' planes in one block: luma and alpha at
// the luma geometry, chroma at the chroma geometry. Chroma starts at 128.
bool allocatePlanes(ZelkMovie& h) {
  const bool alpha = h.Flags & kZelkAlpha;
  const uint32_t sets = h.AllKeyFrames ? 1 : 2;
  const uint32_t yPitch = round8(h.DecodedWidth), yRows = round8(h.DecodedHeight);
  const uint32_t cPitch = round8((h.DecodedWidth + 1) / 2);
  const uint32_t cRows = round8((h.DecodedHeight + 1) / 2);
  const uint64_t luma = aligned(uint64_t{yPitch} * yRows);
  const uint64_t chroma = aligned(uint64_t{cPitch} * cRows);
  const uint64_t perSet = luma + 2 * chroma + (alpha ? luma : 0);
  uint8_t* block = allocZeroed(aligned(sizeof(ZelkFrameBuffers)) + sets * perSet);
  if (!block) return false;
  auto* fb = new (block) ZelkFrameBuffers{};
  fb->SetCount = sets;
  fb->YPitch = yPitch;
  fb->YRows = yRows;
  fb->ChromaPitch = cPitch;
  fb->ChromaRows = cRows;
  uint8_t* p = block + aligned(sizeof(ZelkFrameBuffers));
  for (uint32_t s = 0; s < sets; ++s) {
    ZelkPlane* planes = fb->Sets[s].planes;
    planes[kZelkY] = {1, p, yPitch};
    p += luma;
    for (ZelkPlaneKind c : {kZelkCr, kZelkCb}) {
      planes[c] = {1, p, cPitch};
      std::memset(p, 128, chroma);
      p += chroma;
    }
    if (alpha) {
      planes[kZelkA] = {1, p, yPitch};
      p += luma;
    }
  }
  h.FrameBuffers = fb;
  return true;
}

// Chooses memory mode or the ring and allocates the frame data. False when
// memory runs out for what must be had.
bool setUpReading(ZelkMovie& h) {
  ZelkIo& io = h.Io;
  const uint64_t declared = uint64_t{h.Size} + 8;
  // A size field beyond the file's end neither sizes buffers nor reads ahead.
  const uint64_t present = std::min(declared, io.FileBytes);
  const uint64_t firstFrame = entryOffset(h.Index[0]);
  const uint64_t ring = std::min(zelkIoRingSizeFor(h.ReadAheadSize), zelkIoRingSizeFor(present));
  if (ring * 10 >= (present - std::min<uint64_t>(present, 8)) * 9) {
    zelkIoSetRing(io, nullptr, 0, declared);
    const uint64_t bytes = present > firstFrame ? present - firstFrame : 0;
    h.Memory = allocZeroed(bytes + kPadding);
    if (!h.Memory) return false;
    h.MemoryBytes = zelkIoReadFrame(io, firstFrame, h.Memory, static_cast<uint32_t>(bytes));
    if (io.Error) h.ReadError = 1;
    h.Flags |= kZelkMemoryMode;
    zelkIoClose(io);
    return true;
  }
  // No frame can be larger than the bytes the file holds.
  h.FrameDataBytes = std::min<uint64_t>(h.LargestFrame, present);
  const uint64_t data = aligned(h.FrameDataBytes + kPadding);
  // Only the frame data is zeroed: every ring byte is written before it is
  // read, and zeroing a ring of a second's frames costs as much as reading it.
  h.FrameData = data + ring <= UINT32_MAX
                    ? static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(data + ring)))
                    : nullptr;
  if (h.FrameData) {
    std::memset(h.FrameData, 0, data);
    zelkIoSetRing(io, h.FrameData + data, ring, declared);
    return true;
  }
  // Without a ring every frame is read straight from the file.
  h.FrameData = allocZeroed(data);
  zelkIoSetRing(io, nullptr, 0, declared);
  return h.FrameData != nullptr;
}

// Finds the loaded frame's video data after its sound packets; false when a
// packet runs past the frame.
bool walkSound(ZelkMovie& h) {
  ByteReader r(h.Frame, h.CurrentFrameSize);
  for (uint32_t t = 0; t < h.TrackCount; ++t) {
    const uint32_t length = r.le32();
    // A packet that is not empty starts with its decoded byte count.
    if (!r.ok() || (length != 0 && length < 4) || length > r.left()) return false;
    r.skip(length);
  }
  h.Video = h.Frame + r.pos();
  h.VideoBytes = static_cast<uint32_t>(r.left());
  return true;
}

// Makes frame k (from 1) the loaded one and brings its bytes in.
void load(ZelkMovie& h, uint32_t k) {
  if (k != h.CurrentFrame + 1) ++h.Seeks;
  h.PreviousFrame = h.CurrentFrame;
  h.CurrentFrame = k;
  h.Frame = h.Video = nullptr;
  h.CurrentFrameSize = h.VideoBytes = 0;
  h.FrameError = 1;
  if (h.ReadError) return;
  const uint64_t start = entryOffset(h.Index[k - 1]);
  const uint64_t end = entryOffset(h.Index[k]);
  if (end <= start || start < entryOffset(h.Index[0]) || end > uint64_t{h.Size} + 8 ||
      end - start > h.LargestFrame)
    return;
  const auto size = static_cast<uint32_t>(end - start);
  if (h.Flags & kZelkMemoryMode) {
    const uint64_t at = start - entryOffset(h.Index[0]);
    // The file ended inside this frame.
    if (at + size > h.MemoryBytes) {
      h.ReadError = 1;
      return;
    }
    h.Frame = h.Memory + at;
  } else {
    // Within the largest frame size yet beyond the frame data buffer: the
    // frame runs past the file's end.
    if (size > h.FrameDataBytes) {
      h.Io.Error = 1;
    } else {
      zelkIoReadFrame(h.Io, start, h.FrameData, size);
      std::memset(h.FrameData + size, 0, kPadding);
    }
    if (h.Io.Error) {
      h.ReadError = 1;
      return;
    }
    h.Frame = h.FrameData;
  }
  h.CurrentFrameSize = size;
  if (walkSound(h)) {
    h.FrameError = 0;
    return;
  }
  // Like every unreadable frame, it has no bytes.
  h.Frame = nullptr;
  h.CurrentFrameSize = 0;
}

// The nearest key frame at or before `frame`.
uint32_t keyFrameOf(const ZelkMovie& h, uint32_t frame) {
  while (frame > 1 && !(h.Index[frame - 1] & 1))
    --frame;
  return frame;
}

// The packet of track `index` in the loaded frame, whose packets were found
// to lie inside it.
ByteReader packetOf(const ZelkMovie& h, uint32_t index) {
  ByteReader r(h.Frame, h.CurrentFrameSize);
  for (uint32_t t = 0; t < index; ++t)
    r.skip(r.le32());
  return r.narrow(r.le32());
}

void restartDecoder(ZelkTrack& t) {
  compress::ZelkAudioDecoderClose(t.Decoder);
  t.Decoder = compress::ZelkAudioDecoderOpen(t.Rate, t.Channels, t.Variant);
}

}  // namespace

ZelkMovie* ZelkOpen(const char* name, uint32_t flags, int fd) {
  ZelkIo io;
  const bool opened = flags & kZelkOpenHandle ? zelkIoOpenFd(io, fd) : zelkIoOpenName(io, name);
  if (!opened) return fail(nullptr, nullptr, "Error opening file.");

  uint8_t header[kZelkHeaderBytes] = {};
  const uint32_t got = zelkIoReadRaw(io, 0, header, sizeof header);
  const char version = static_cast<char>(header[3]);
  if (got != sizeof header || std::memcmp(header, "ZLK", 3) != 0 || version < 'f' || version > 'i')
    return fail(nullptr, &io, "Not a Zelk file.");
  ByteReader r(header + 4, sizeof header - 4);
  const uint32_t size = r.le32(), frames = r.le32(), largest = r.le32(), indexLength = r.le32();
  const uint32_t width = r.le32(), height = r.le32(), num = r.le32(), den = r.le32();
  const uint32_t headerFlags = r.le32(), tracks = r.le32();
  if (frames == 0) return fail(nullptr, &io, "The file doesn't contain any compressed frames yet.");
  if (width == 0 || height == 0) return fail(nullptr, &io, "Not a Zelk file.");
  // Pictures past the library's picture limit are refused as more than the
  // planes can be given. Within it each side fits in 28 bits, so doubling and
  // rounding a side stay within 32 bits.
  if (!platform::pictureWithinLimit(width, height)) return fail(nullptr, &io, "Out of memory.");
  // The tables and the index must be in the file, and the index must reach
  // the end of the last frame.
  const uint64_t indexEntries = uint64_t{indexLength} + 1;
  const uint64_t tableBytes = 4 * (3 * uint64_t{tracks} + indexEntries);
  if (indexLength < frames || tableBytes > io.FileBytes - kZelkHeaderBytes)
    return fail(nullptr, &io, "Error reading Zelk header.");

  const uint64_t scratch = ZelkVideoScratchBytes(width);
  const uint64_t track = aligned(4 * uint64_t{tracks});
  uint8_t* block = allocZeroed(aligned(sizeof(ZelkMovie)) + aligned(scratch) +
                               aligned(4 * indexEntries) + 3 * track);
  if (!block) return fail(nullptr, &io, "Out of memory.");
  auto* h = new (block) ZelkMovie{};
  h->Io = io;
  uint8_t* p = block + aligned(sizeof(ZelkMovie));
  h->VideoScratch = scratch ? p : nullptr;
  p += aligned(scratch);
  h->Index = reinterpret_cast<uint32_t*>(p);
  p += aligned(4 * indexEntries);
  h->TrackTableA = reinterpret_cast<uint32_t*>(p);
  h->TrackTableB = reinterpret_cast<uint32_t*>(p + track);
  h->TrackIds = reinterpret_cast<uint32_t*>(p + 2 * track);

  h->Size = size;
  h->FrameCount = frames;
  h->LargestFrame = largest;
  h->IndexLength = indexLength;
  h->DecodedWidth = width;
  h->DecodedHeight = height;
  h->RateNumerator = num;
  h->RateDenominator = den;
  h->HeaderFlags = headerFlags;
  h->TrackCount = tracks;
  h->VideoDecodingOn = 1;
  h->Flags = handleFlags(flags, headerFlags, version);
  deliveredSize(*h);
  // The planes are whole 8 x 8 blocks, and the caller's copy has the
  // delivered size: both stay within the limit too.
  if (!platform::pictureWithinLimit(round8(width), round8(height)) ||
      !platform::pictureWithinLimit(h->Width, h->Height))
    return fail(h, nullptr, "Out of memory.");
  // A rate without a denominator reads as one frame a second.
  const uint64_t fps = den ? (uint64_t{num} + den / 2) / den : 1;
  h->FramesPerSecond = static_cast<uint32_t>(std::clamp<uint64_t>(fps, 1, UINT32_MAX));

  // The tables and the index follow the header; they are little-endian words.
  for (uint32_t* table : {h->TrackTableA, h->TrackTableB, h->TrackIds})
    zelkIoReadRaw(h->Io, kZelkCurrentPosition, reinterpret_cast<uint8_t*>(table), 4 * tracks);
  zelkIoReadRaw(h->Io, kZelkCurrentPosition, reinterpret_cast<uint8_t*>(h->Index),
                static_cast<uint32_t>(4 * indexEntries));
  if (h->Io.Error) return fail(h, nullptr, "Error reading Zelk header.");
  for (uint32_t* table : {h->TrackTableA, h->TrackTableB, h->TrackIds})
    for (uint32_t i = 0; i < tracks; ++i)
      table[i] = loadLe32(reinterpret_cast<const uint8_t*>(table + i));
  for (uint64_t i = 0; i < indexEntries; ++i)
    h->Index[i] = loadLe32(reinterpret_cast<const uint8_t*>(h->Index + i));

  h->ReadAheadSize = readAheadSize(*h);
  h->AllKeyFrames = true;
  for (uint32_t i = 0; i < frames && h->AllKeyFrames; ++i)
    h->AllKeyFrames = h->Index[i] & 1;
  if (flags & kZelkSoundOnly) h->VideoDecodingOn = 0;
  if ((h->VideoDecodingOn && !allocatePlanes(*h)) || !setUpReading(*h))
    return fail(h, nullptr, "Out of memory.");

  load(*h, 1);
  if (!(h->Flags & kZelkMemoryMode) && !(flags & kZelkNoFillAtOpen)) zelkIoFill(h->Io);
  return h;
}

void ZelkClose(ZelkMovie* h) {
  if (h) release(h);
}

uint32_t ZelkDecodeFrame(ZelkMovie* h) {
  if (!h) return 1;
  if (h->LastDecoded == h->CurrentFrame) return 0;
  if (h->ReadError || h->FrameError) return 1;
  ZelkFrameBuffers* fb = h->FrameBuffers;
  if (h->VideoDecodingOn && fb && fb->SetCount) {
    ZelkTopUp(h);
    const bool whole =
        ZelkDecodeVideo(fb, h->Video, h->VideoBytes, h->Index[h->CurrentFrame - 1] & 1, h->Flags,
                        h->HeaderFlags, h->VideoScratch, h->StageClock);
    ++h->FramesDecoded;
    h->LastDecoded = h->CurrentFrame;
    // A damaged picture is current, but the caller takes its recovery.
    return whole ? 0 : 1;
  }
  h->LastDecoded = h->CurrentFrame;
  return 0;
}

void ZelkNextFrame(ZelkMovie* h) {
  if (h) load(*h, h->CurrentFrame >= h->FrameCount ? 1 : h->CurrentFrame + 1);
}

void ZelkGoto(ZelkMovie* h, uint32_t frame, uint32_t flags) {
  if (!h) return;
  frame = std::clamp<uint32_t>(frame, 1, h->FrameCount);
  if ((flags & 3) == 1) {
    load(*h, frame);
    return;
  }
  uint32_t from = keyFrameOf(*h, frame);
  if (h->CurrentFrame >= from && h->CurrentFrame < frame) from = h->CurrentFrame;
  for (uint32_t f = from; f < frame; ++f) {
    if (f != h->CurrentFrame) load(*h, f);
    ZelkDecodeFrame(h);
  }
  load(*h, frame);
}

void ZelkTopUp(ZelkMovie* h) {
  if (!h || (h->Flags & kZelkMemoryMode)) return;
  const ZelkIo& io = h->Io;
  const uint64_t want = std::min(h->ReadAheadSize, zelkIoReadable(io));
  if (uint64_t{io.Held} * 4 < want * 3) zelkIoFillStep(h->Io);
}

ZelkTrack* ZelkOpenTrack(ZelkMovie* h, uint32_t index) {
  if (!h || index >= h->TrackCount) return nullptr;
  const uint32_t b = h->TrackTableB[index];
  const uint32_t a = h->TrackTableA[index];
  const uint32_t rate = b & kZelkTrackRateMask;
  if (!(b & (kZelkTrackBit31 | kZelkTrackVariant)) || rate == 0 || a > kZelkMaxFrameSound)
    return nullptr;
  auto* t = static_cast<ZelkTrack*>(utilmalloc(sizeof(ZelkTrack)));
  if (!t) return nullptr;
  *t = ZelkTrack{};
  t->Rate = rate;
  t->Bits = b & kZelkTrack16Bit ? 16 : 8;
  t->Channels = b & kZelkTrackStereo ? 2 : 1;
  t->LargestBytes = (a + 3) / 4 * 4 / (t->Bits == 8 ? 2 : 1);
  t->Movie = h;
  t->Index = index;
  t->Variant = (b & kZelkTrackVariant) && !(b & kZelkTrackBit31) ? 1 : 0;
  t->Decoder = compress::ZelkAudioDecoderOpen(rate, t->Channels, t->Variant);
  if (!t->Decoder) {
    utilfree(t);
    return nullptr;
  }
  t->Seeks = h->Seeks;
  t->LastFrame = h->CurrentFrame - 1;
  return t;
}

uint32_t ZelkGetTrackData(ZelkTrack* t, uint8_t* dest) {
  if (!t) return 0;
  const ZelkMovie& h = *t->Movie;
  if (h.ReadError || h.FrameError || !h.Frame) return 0;
  // The sound of a track is one stream: each block is cross-faded with the
  // one before, so after a jump the decoder starts afresh.
  if (t->Seeks != h.Seeks || h.CurrentFrame != t->LastFrame + 1) restartDecoder(*t);
  t->Seeks = h.Seeks;
  t->LastFrame = h.CurrentFrame;
  if (!t->Decoder) return 0;
  ByteReader packet = packetOf(h, t->Index);
  const uint32_t decoded = packet.le32();
  if (!packet.ok() || decoded == 0) return 0;
  // Never more than the caller's room; 8-bit tracks take whole samples.
  const bool eight = t->Bits == 8;
  uint32_t due = std::min(decoded, eight ? 2 * t->LargestBytes : t->LargestBytes);
  if (eight) due &= ~1u;
  const uint8_t* next = packet.data() + packet.pos();
  const uint8_t* end = packet.data() + packet.size();
  uint32_t written = 0;
  while (due > 0 && next < end) {
    const compress::ZelkAudioBlock b = compress::ZelkAudioDecode(t->Decoder, next, end);
    const uint32_t take = std::min(due, b.bytes);
    if (eight) {
      for (uint32_t i = 0; i < take / 2; ++i)
        dest[written + i] = static_cast<uint8_t>((static_cast<uint16_t>(b.samples[i]) >> 8) ^ 0x80);
      written += take / 2;
    } else {
      std::memcpy(dest + written, b.samples, take);
      written += take;
    }
    due -= take;
    if (!b.complete || b.next == next) break;
    next = b.next;
  }
  return written;
}

void ZelkCloseTrack(ZelkTrack* t) {
  if (!t) return;
  compress::ZelkAudioDecoderClose(t->Decoder);
  utilfree(t);
}

const char* ZelkErrorText() {
  return errorText.load();
}

}  // namespace qov::zelk
