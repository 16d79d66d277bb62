// The registry itself: format blocks, palette-change chunks, the bitmap the
// decompressors fill, the choice of decompressor and compressor, and the
// full-frame compressor.
#include "platform/avi/avi_codecs.h"

#include <strings.h>
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/avi/avi_codec_kinds.h"
#include "platform/picture_limit.h"

namespace qov::avi {
namespace {

constexpr size_t kMaxColours = 256;

// Only the low 16 bits of v are stored, because the casts drop the rest. putLe32 relies on that
// when it passes its whole value for the low half.
void putLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  putLe16(p, v);
  putLe16(p + 2, v >> 16);
}

// Fills exactly kBitmapHeaderSize bytes, so h must have room for 40. Masks and colour table are
// not written here: serializeVideoFormat appends them, and allocate leaves room for the table.
void writeHeader(uint8_t* h, const VideoFormat& f) {
  putLe32(h, kBitmapHeaderSize);
  putLe32(h + 4, uint32_t(f.width));
  putLe32(h + 8, uint32_t(f.height));
  putLe16(h + 12, f.planes);
  putLe16(h + 14, f.bitCount);
  putLe32(h + 16, f.compression);
  putLe32(h + 20, f.sizeImage);
  putLe32(h + 24, uint32_t(f.xPelsPerMeter));
  putLe32(h + 28, uint32_t(f.yPelsPerMeter));
  putLe32(h + 32, f.clrUsed);
  putLe32(h + 36, f.clrImportant);
}

// The full-frame compressor keeps the DIB as it is; an 8-bit stream's format
// follows the latest frame's colour table, which the writer records as a
// format change where it differs.
class FullFrameCompressor final : public Compressor {
 public:
  explicit FullFrameCompressor(const VideoFormat& input) {
    output_ = input;
    pitch_ = dibPitch(input.width, input.bitCount);
    // The product fits 32 bits because createCompressor has already refused larger pictures.
    output_.sizeImage = pitch_ * uint32_t(input.height);
    output_.clrUsed = input.bitCount == 8 ? kMaxColours : 0;
    output_.clrImportant = 0;
    // The table gets its final size here, 1024 bytes for 8-bit input and none otherwise; compress
    // overwrites entries but never resizes it.
    output_.colourTable.assign(output_.clrUsed * 4, 0);
  }

  bool compress(std::span<const uint8_t> bits, std::span<const uint8_t> colourTable,
                CompressedFrame& out) override {
    if (bits.size() < output_.sizeImage) return false;
    if (output_.bitCount == 8) {
      const size_t n = std::min(colourTable.size(), output_.colourTable.size());
      std::copy_n(colourTable.begin(), n, output_.colourTable.begin());
    }
    // Input longer than the picture is accepted and the excess ignored. The bytes are a copy, so
    // the caller may reuse its bitmap afterwards.
    out.bytes.assign(bits.begin(), bits.begin() + output_.sizeImage);
    out.keyFrame = true;
    return true;
  }

 private:
  uint32_t pitch_ = 0;
};

// The array lives as long as the program, so the span from listCompressors and the pointer from
// findCompressor stay valid. makeFrameCompressor looks up the handler here by kind, so a new kind
// needs its own entry.
constexpr std::array<CompressorInfo, 2> kCompressors{{
    {CompressorKind::kFullFrames, "raw", "Full Frames (Uncompressed)", false,
     makeFourcc('D', 'I', 'B', ' ')},
    {CompressorKind::kMotionJpeg, "mjpeg", "Motion JPEG", true, kFourccMjpg},
}};

}  // namespace

// Fields are gathered in a local VideoFormat and moved to out at the end, so a refused block
// leaves out unchanged.
bool parseVideoFormat(std::span<const uint8_t> block, VideoFormat& out) {
  if (block.size() < kBitmapHeaderSize) return false;
  const uint8_t* h = block.data();
  const uint32_t headerSize = readLe32(h);
  // The upper bound also keeps block.size() - at from wrapping below, since at starts as
  // headerSize.
  if (headerSize < kBitmapHeaderSize || headerSize > block.size()) return false;
  VideoFormat f;
  f.width = int32_t(readLe32(h + 4));
  f.height = int32_t(readLe32(h + 8));
  f.planes = uint16_t(readLe16(h + 12));
  f.bitCount = uint16_t(readLe16(h + 14));
  f.compression = readLe32(h + 16);
  f.sizeImage = readLe32(h + 20);
  f.xPelsPerMeter = int32_t(readLe32(h + 24));
  f.yPelsPerMeter = int32_t(readLe32(h + 28));
  f.clrUsed = readLe32(h + 32);
  f.clrImportant = readLe32(h + 36);
  size_t at = headerSize;
  if (f.compression == kBiBitfields) {
    // The later header versions hold the masks; the first one is followed
    // by them.
    const uint8_t* masks = nullptr;
    // A header of 52 bytes or more has the masks at offset 40, inside itself. Otherwise they are
    // looked for after the header and at moves past them, so that a colour table is not read from
    // mask bytes. If neither place has 12 bytes the masks stay 0, which the DIB decompressor
    // refuses.
    if (headerSize >= kBitmapHeaderSize + 12) {
      masks = h + kBitmapHeaderSize;
    } else if (block.size() - at >= 12) {
      masks = h + at;
      at += 12;
    }
    if (masks) {
      f.redMask = readLe32(masks);
      f.greenMask = readLe32(masks + 4);
      f.blueMask = readLe32(masks + 8);
    }
  }
  size_t colours = f.clrUsed;
  // A stored count of 0 stands for the full table of the depth: 4 bits give 16 entries, 8 bits
  // give 256.
  if (colours == 0 && f.bitCount <= 8) colours = size_t{1} << f.bitCount;
  // The smallest limit wins. A header announcing 300 colours in a 1064-byte block gives min(300,
  // 256, 1024 / 4) = 256. clrUsed itself keeps the stored number, so it can exceed the entries
  // held in colourTable.
  colours = std::min({colours, kMaxColours, (block.size() - at) / 4});
  f.colourTable.assign(block.begin() + ptrdiff_t(at), block.begin() + ptrdiff_t(at + colours * 4));
  out = std::move(f);
  return true;
}

std::vector<uint8_t> serializeVideoFormat(const VideoFormat& format) {
  const bool masks = format.compression == kBiBitfields;
  const size_t colours = std::min<size_t>(format.clrUsed, kMaxColours);
  std::vector<uint8_t> block(kBitmapHeaderSize + (masks ? 12 : 0) + colours * 4, 0);
  writeHeader(block.data(), format);
  uint8_t* p = block.data() + kBitmapHeaderSize;
  if (masks) {
    putLe32(p, format.redMask);
    putLe32(p + 4, format.greenMask);
    putLe32(p + 8, format.blueMask);
    p += 12;
  }
  // Copies no more than the table holds; entries it lacks remain zero from the block's
  // construction.
  std::copy_n(format.colourTable.begin(), std::min(format.colourTable.size(), colours * 4), p);
  return block;
}

uint32_t dibPitch(int32_t width, uint32_t bits) {
  if (width <= 0 || bits == 0) return 0;
  // Computed in 64 bits so that a large width cannot wrap before the range check. For 5 pixels of
  // 24 bits: (120 + 31) / 32 = 4 units of 4 bytes, a pitch of 16 for 15 bytes of pixels.
  const uint64_t pitch = (uint64_t{bits} * uint32_t(width) + 31) / 32 * 4;
  return pitch > 0x7FFFFFFF ? 0 : uint32_t(pitch);
}

// Height must be positive here, since it is cast to unsigned. This is the call that sizes dib_;
// calling it again could move the bitmap and break the promise that dib() keeps its address.
void Decompressor::allocate(int32_t width, int32_t height, uint32_t bitCount) {
  width_ = width;
  height_ = height;
  bitCount_ = bitCount;
  pitch_ = dibPitch(width, bitCount);
  const size_t colours = bitCount == 8 ? kMaxColours : 0;
  pixelOffset_ = kBitmapHeaderSize + colours * 4;
  dib_.assign(pixelOffset_ + size_t{pitch_} * uint32_t(height), 0);
  VideoFormat f;
  f.width = width;
  f.height = height;
  f.bitCount = uint16_t(bitCount);
  f.sizeImage = pitch_ * uint32_t(height);
  f.clrUsed = uint32_t(colours);
  writeHeader(dib_.data(), f);
}

void Decompressor::setColours(uint32_t first, std::span<const uint8_t> bgrx) {
  // Before allocate has run bitCount_ is 0 and the colours are silently dropped, so a decompressor
  // must allocate first.
  if (bitCount_ != 8 || first >= kMaxColours) return;
  // Ten entries starting at 250 are cut to 256 - 250 = 6. Trailing bytes that do not make a whole
  // entry are ignored.
  const size_t n = std::min(bgrx.size() / 4, kMaxColours - first);
  uint8_t* table = mutableColourTable() + first * 4;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(table + i * 4, bgrx.data() + i * 4, 3);
    table[i * 4 + 3] = 0;
  }
}

std::unique_ptr<Decompressor> findDecompressor(const VideoFormat& format) {
  // Widened before negating, because the lowest 32-bit value has no positive counterpart. It
  // becomes 2147483648 and is refused below, so a maker can negate the height in 32 bits.
  const int64_t height = format.height < 0 ? -int64_t{format.height} : format.height;
  if (format.width <= 0 || height == 0 || height > 0x7FFFFFFF) return nullptr;
  // Checked before any maker runs, so an oversized picture is refused before its bitmap is
  // allocated.
  if (!platform::pictureWithinLimit(uint32_t(format.width), uint64_t(height))) return nullptr;
  switch (format.compression) {
    case kBiRgb:
    case kBiBitfields:
      return makeDibDecompressor(format);
    case kBiRle8:
    case kBiRle4:
      return makeRleDecompressor(format);
    case kFourccI420:
    case kFourccIyuv:
    case kFourccYv12:
    case kFourccYuy2:
    case kFourccYuyv:
    case kFourccUyvy:
      return makeYuvDecompressor(format);
    default:
      return isMotionJpeg(format.compression) ? makeJpegDecompressor(format) : nullptr;
  }
}

bool parsePaletteChange(std::span<const uint8_t> chunk, uint32_t& first,
                        std::vector<uint8_t>& bgrx) {
  if (chunk.size() < 4) return false;
  const uint32_t start = chunk[0];
  // A count byte of 0 means 256, which the next check accepts only with a start of 0. Starting at
  // 250, 6 entries pass and 7 fail.
  const uint32_t count = chunk[1] == 0 ? kMaxColours : chunk[1];
  if (start + count > kMaxColours || chunk.size() - 4 < count * 4) return false;
  // The outputs are first touched here, after every check, so a refused chunk leaves them as they
  // were.
  first = start;
  bgrx.resize(count * 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = chunk.data() + 4 + i * 4;  // red, green, blue, flags
    // Red and blue change places, giving the entry order setColours expects.
    bgrx[i * 4] = e[2];
    bgrx[i * 4 + 1] = e[1];
    bgrx[i * 4 + 2] = e[0];
    bgrx[i * 4 + 3] = 0;
  }
  return true;
}

std::vector<uint8_t> buildPaletteChange(uint32_t first, std::span<const uint8_t> bgrx) {
  const size_t count = std::min(bgrx.size() / 4, kMaxColours - std::min<size_t>(first, 256));
  // The zero fill also supplies the flag bytes, both in the chunk's head and in each entry, which
  // are not written below.
  std::vector<uint8_t> chunk(4 + count * 4, 0);
  chunk[0] = uint8_t(first);
  chunk[1] = uint8_t(count);  // 256 entries are stored as 0
  for (size_t i = 0; i < count; ++i) {
    chunk[4 + i * 4] = bgrx[i * 4 + 2];
    chunk[4 + i * 4 + 1] = bgrx[i * 4 + 1];
    chunk[4 + i * 4 + 2] = bgrx[i * 4];
  }
  return chunk;
}

std::span<const CompressorInfo> listCompressors() {
  return kCompressors;
}

const CompressorInfo* findCompressor(const char* name) {
  if (!name) return nullptr;
  for (const CompressorInfo& c : kCompressors)
    if (strcasecmp(c.name, name) == 0) return &c;
  return nullptr;
}

std::unique_ptr<Compressor> createCompressor(CompressorKind kind, int quality,
                                             const VideoFormat& input) {
  // A negative height is refused as well, since compressors take bottom-up rows only.
  if (input.width <= 0 || input.height <= 0 || input.compression != kBiRgb) return nullptr;
  if (input.bitCount != 8 && input.bitCount != 24 && input.bitCount != 32) return nullptr;
  if (!platform::pictureWithinLimit(uint32_t(input.width), uint32_t(input.height))) return nullptr;
  // sizeImage is a 32-bit field and the compressor multiplies in 32 bits, so the product is tested
  // in 64 bits first.
  if (uint64_t{dibPitch(input.width, input.bitCount)} * uint32_t(input.height) > 0xFFFFFFFF)
    return nullptr;
  if (kind == CompressorKind::kMotionJpeg)
    return makeJpegCompressor(std::clamp(quality, 1, 100), input);
  // Any kind other than Motion-JPEG ends up here, so a new kind needs its own branch above.
  return std::make_unique<FullFrameCompressor>(input);
}

}  // namespace qov::avi
