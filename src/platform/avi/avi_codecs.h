// The AVI codec registry: decompressors that turn the stored bytes of one
// video frame into a bottom-up DIB, and compressors that turn one bottom-up
// DIB into the bytes of a frame. It knows nothing of containers: the RIFF
// reader hands it a stream's format block and each frame's bytes, the writer
// hands it the format of the DIB it fills and takes the compressed bytes.
//
// What a decompressor delivers (the frame getter's bitmap): one block holding
// a 40-byte bitmap information header, its colour table and the pixels,
// bottom-up, each row padded to a multiple of 4 bytes:
//   - palette sources (1, 4 and 8 bits uncompressed, RLE4, RLE8): 8 bits per
//     pixel, palette indexes; the colour table has 256 entries (blue, green,
//     red, 0), the source's table followed by black entries; colours used 256.
//   - every other source: 32 bits per pixel, blue, green, red and a fourth
//     byte that carries no meaning (0 or 255; a 32-bit uncompressed source
//     keeps its own); no colour table, colours used 0.
// The header has size 40, the frame's width, a positive height, planes 1, the
// bit count above, compression 0, image size = pitch x height, and zeros for
// the resolutions and colours important.
//
// Every decode is bounded by its input and by the output bitmap: hostile
// bytes never make it read or write outside either buffer, and the work per
// frame is bounded by the size of the bitmap plus the size of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qov::avi {

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Compression values of the bitmap header.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kFourccMjpg = makeFourcc('M', 'J', 'P', 'G');
constexpr uint32_t kFourccI420 = makeFourcc('I', '4', '2', '0');
constexpr uint32_t kFourccIyuv = makeFourcc('I', 'Y', 'U', 'V');
constexpr uint32_t kFourccYv12 = makeFourcc('Y', 'V', '1', '2');
constexpr uint32_t kFourccYuy2 = makeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFourccYuyv = makeFourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kFourccUyvy = makeFourcc('U', 'Y', 'V', 'Y');

constexpr size_t kBitmapHeaderSize = 40;

// A video stream's format: the fields of the bitmap information header, the
// bit-field masks of 16- and 32-bit BI_BITFIELDS formats, and the colour
// table. Height is as stored: negative for a top-down uncompressed DIB.
struct VideoFormat {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = kBiRgb;  // kBi* or a FOURCC
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
  // Red, green and blue masks; meaningful with kBiBitfields only.
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  // 4 bytes per entry: blue, green, red, reserved.
  std::vector<uint8_t> colourTable;
};

// Reads a format block (a stream's "strf" chunk, or a bitmap information
// header followed by its masks or colour table). A header of more than 40
// bytes (the later header versions) is accepted; its masks are taken from
// the header itself. A colour table shorter than the header announces is
// kept as far as it goes. False when the block is shorter than 40 bytes or
// its header size is below 40 or past the block.
bool parseVideoFormat(std::span<const uint8_t> block, VideoFormat& out);

// The format block for a stream: the 40-byte header, then the three masks
// (kBiBitfields) or the colour table (clrUsed entries, taken from
// colourTable and padded with zeros).
std::vector<uint8_t> serializeVideoFormat(const VideoFormat& format);

// Bytes per row of an uncompressed DIB: ((bits x width + 31) / 32) x 4.
// 0 when width or bits is not above 0 or the row would not fit 31 bits.
uint32_t dibPitch(int32_t width, uint32_t bits);

// One decompressor for one stream format. Not thread-safe; one per stream.
class Decompressor {
 public:
  virtual ~Decompressor() = default;

  // The decoded bitmap: header, colour table, bottom-up pixels (see the top
  // of this file). It stays at the same address for the decompressor's life
  // and holds the last decoded frame (black before the first one).
  const uint8_t* dib() const { return dib_.data(); }
  size_t dibSize() const { return dib_.size(); }
  const uint8_t* pixels() const { return dib_.data() + pixelOffset_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t bitCount() const { return bitCount_; }  // 8 or 32
  uint32_t pitch() const { return pitch_; }        // bytes per output row

  // Decodes one frame's stored bytes into the bitmap. RLE frames draw over
  // the previous picture (pixels a delta or an early end skips keep their
  // last value), every other format replaces it whole. False when the bytes
  // are damaged or short: the bitmap then holds whatever was decoded before
  // the fault, over the previous picture, and is still a whole, valid
  // bitmap. An empty input leaves the picture as it was and gives true (a
  // zero-length frame repeats the previous one).
  virtual bool decode(std::span<const uint8_t> data) = 0;

  // Where a frame of storedBytes is read straight into the bitmap instead of
  // being decoded: sources whose stored rows are the bitmap's own rows
  // (uncompressed, bottom-up, of the delivered depth), which need no copy
  // after the read. `take` is the stored bytes to read there (whole rows, at
  // most the picture) and `whole` says whether they fill the picture; a
  // frame that does not is a short one, as decode would say. Null `at` for
  // every other source.
  struct DirectRead {
    uint8_t* at = nullptr;
    size_t take = 0;
    bool whole = false;
  };
  virtual DirectRead directRead(size_t storedBytes) {
    (void)storedBytes;
    return {};
  }

  // Replaces entries first .. first + count - 1 of a palette source's colour
  // table (4 bytes per entry: blue, green, red, reserved); entries past 255
  // are ignored. For a mid-stream format change that keeps the geometry, or
  // a palette-change chunk (see parsePaletteChange). No effect for sources
  // without a palette.
  void setColours(uint32_t first, std::span<const uint8_t> bgrx);

 protected:
  // Lays out the bitmap for a width x height frame of bitCount (8 or 32).
  void allocate(int32_t width, int32_t height, uint32_t bitCount);
  uint8_t* mutablePixels() { return dib_.data() + pixelOffset_; }
  uint8_t* mutableColourTable() { return dib_.data() + kBitmapHeaderSize; }

 private:
  std::vector<uint8_t> dib_;
  size_t pixelOffset_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t bitCount_ = 0;
  uint32_t pitch_ = 0;
};

// The decompressor for a format, or null when the registry has none for it
// (the caller then declines with "no decoder") or the format is unusable:
// a width or height of 0, a picture over the library's picture limit, an
// uncompressed bit count that is not 1, 4, 8, 16, 24 or 32, bit-field masks
// on a depth other than 16 or 32. Formats taken: kBiRgb (1, 4, 8, 16 as
// 5-5-5, 24, 32 bits; bottom-up, or top-down with a negative height),
// kBiBitfields (16 and 32 bits, any contiguous masks, e.g. 5-6-5), kBiRle8,
// kBiRle4, I420/IYUV, YV12, YUY2/YUYV, UYVY, and Motion-JPEG (MJPG in any
// letter case, AVRn, dmb1; frames with no Huffman tables get the standard
// ones).
std::unique_ptr<Decompressor> findDecompressor(const VideoFormat& format);

// A palette-change chunk ("##pc"): first entry, entry count (0 = 256),
// flags, then count entries of red, green, blue, flags. Fills first and the
// entries as blue, green, red, 0. False when the chunk is short or runs
// past entry 255.
bool parsePaletteChange(std::span<const uint8_t> chunk, uint32_t& first,
                        std::vector<uint8_t>& bgrx);
// The chunk that sets entries first .. first + n - 1 from bgrx (n = size / 4,
// 1 to 256 entries, first + n <= 256).
std::vector<uint8_t> buildPaletteChange(uint32_t first, std::span<const uint8_t> bgrx);

// ---- compressors ----------------------------------------------------------

enum class CompressorKind { kFullFrames, kMotionJpeg };

struct CompressorInfo {
  CompressorKind kind;
  const char* name;         // short key: "raw", "mjpeg" (command lines, qov.ini)
  const char* description;  // the text the choice question shows
  bool hasQuality;          // takes a quality 1-100
  uint32_t handler;         // the stream header's handler FOURCC
};

// Every compressor, full frames first (the default choice).
std::span<const CompressorInfo> listCompressors();
// The entry whose name matches (ASCII case ignored), or null.
const CompressorInfo* findCompressor(const char* name);

constexpr int kDefaultJpegQuality = 90;

// One compressed frame.
struct CompressedFrame {
  std::vector<uint8_t> bytes;
  bool keyFrame = true;
};

// Compresses frames of one input format. Not thread-safe; one per stream.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // The stream's format block contents (serializeVideoFormat of it goes into
  // "strf"); for full frames, the input format itself with the colour table
  // of the latest frame.
  const VideoFormat& outputFormat() const { return output_; }
  // Compresses one bottom-up DIB of the input format: bits holds height rows
  // of dibPitch(width, bitCount) bytes; colourTable (256 entries of 4 bytes)
  // is read for 8-bit input. False when bits or the colour table is too
  // short or the compressor fails; out is then unspecified.
  virtual bool compress(std::span<const uint8_t> bits, std::span<const uint8_t> colourTable,
                        CompressedFrame& out) = 0;

 protected:
  VideoFormat output_;
};

// A compressor for bottom-up uncompressed input of 8 (with colour table),
// 24 or 32 bits; quality 1-100 for Motion-JPEG (clamped; other kinds ignore
// it). Null for other input formats or a picture over the picture limit.
// Full frames store the DIB as it is; Motion-JPEG stores baseline JPEG
// frames with their own Huffman tables (FOURCC MJPG, 24 bits). Every frame
// is a key frame.
std::unique_ptr<Compressor> createCompressor(CompressorKind kind, int quality,
                                             const VideoFormat& input);

}  // namespace qov::avi
