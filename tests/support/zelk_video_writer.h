// The coding side of Zelk video, for tests and fixtures: a frame is
// described as planes of 8x8 blocks, each with its kind and hand-chosen
// contents; the writer turns that into the per-plane code descriptions, the
// nine bundles with their refills at band starts, and the bit stream of each
// plane, laid out as the frame's video data for each version. Beside it a
// plain model of what a decoder makes of the description (the walk over
// blocks, run paths, scaled blocks, both dequantisations and the 8x8 integer
// inverse transform with wrapping 32-bit arithmetic), so that each fixture's
// pictures are known without running our decoder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/zelk_file.h"

namespace qovtest {

// ---- the bit stream ------------------------------------------------------

// Little-endian 32-bit words, each word's bits least significant first; a
// field's first bit is its bit 0.
class ZelkBitWriter {
 public:
  void put(uint32_t value, unsigned n);
  void putBit(bool bit) { put(bit ? 1 : 0, 1); }
  // Appends the first `count` bits of `other`.
  void append(const ZelkBitWriter& other, size_t count);
  size_t bitCount() const { return bits_.size(); }
  // Padded with zero bits to a whole number of 32-bit words: exactly the
  // words a reader loads for these bits.
  Bytes words() const;

 private:
  std::vector<bool> bits_;
};

// The sixteen fixed prefix codes: codeword of `index` under code `code`, as
// bits in reading order ('0'/'1').
const char* zelkPrefixCodeword(unsigned code, unsigned index);

// One code description as written: the code number and how its symbol table
// is given (code 0 is always the identity and reads nothing more).
struct ZelkCodeDescription {
  enum class Form : uint8_t { List, Merge };
  uint8_t code = 0;
  Form form = Form::List;
  std::vector<uint8_t> listed;  // List: the first 1-8 entries
  uint8_t passes = 1;           // Merge: 1-4 merge passes
  std::vector<bool> mergeBits;  // Merge: the choices, consumed in order (missing ones are 0)

  // The symbol table a reader builds.
  std::array<uint8_t, 16> table() const;
  void write(ZelkBitWriter& w) const;
  // Writes the codeword that decodes to `symbol`.
  void encode(ZelkBitWriter& w, unsigned symbol) const;
};

// ---- the description of a frame ------------------------------------------

enum ZelkBlockType : uint8_t {
  kZelkSkip = 0,
  kZelkScaled = 1,
  kZelkMotion = 2,
  kZelkRun = 3,
  kZelkResidue = 4,
  kZelkIntra = 5,
  kZelkFill = 6,
  kZelkInter = 7,
  kZelkPattern = 8,
  kZelkRaw = 9,
  // 10-15 read and write nothing
};

// A run of a run block: `length` (1-16) pixels along the path, painted with
// one colour (single) or with a colour each.
struct ZelkRun {
  uint8_t length = 1;
  bool single = true;
  std::vector<uint8_t> colours;  // 1 when single, else length
};

struct ZelkBlock {
  uint8_t type = kZelkFill;
  uint8_t subType = kZelkFill;  // scaled: the kind of the half-resolution block
  // Colours are pixel values as the decoder stores them (versions f, g and h
  // cannot store 0).
  uint8_t colour = 0;                // fill
  std::array<uint8_t, 2> colours{};  // pattern: bit clear, bit set
  std::array<uint8_t, 8> pattern{};  // pattern: one byte per row, bit x for column x
  std::array<uint8_t, 64> raw{};     // raw: row by row
  int dx = 0, dy = 0;                // motion, residue, inter: -15..15
  uint8_t path = 0;                  // run
  std::vector<ZelkRun> runs;         // run: adding up to 63 or 64 pixels
  uint8_t lastColour = 0;            // run: the 64th pixel when the runs add up to 63
  // intra, inter: coefficients at natural positions (row x 8 + column);
  // [0] is the DC, taken from the DC bundle. AC magnitudes up to 32767.
  std::array<int16_t, 64> coefficients{};
  uint8_t quant = 0;                 // 0-15
  std::array<int8_t, 64> residue{};  // residue: -127..127 at natural positions
};

// A plane as a grid of blocks, band by band, W / 8 per band. The column
// after a scaled block is passed over (its entry is ignored), and a scaled
// block in an odd band writes nothing.
struct ZelkPlaneDesc {
  uint32_t columns = 0, bands = 0;
  std::vector<ZelkBlock> blocks;
  // Picks the code numbers and forms of this plane's code descriptions, so
  // that planes exercise every prefix code and both forms.
  uint32_t codingStyle = 0;

  ZelkPlaneDesc() = default;
  ZelkPlaneDesc(uint32_t columns, uint32_t bands, const ZelkBlock& block = {});
  ZelkBlock& at(uint32_t column, uint32_t band) { return blocks[band * columns + column]; }
  const ZelkBlock& at(uint32_t column, uint32_t band) const {
    return blocks[band * columns + column];
  }
};

struct ZelkVideoFormat {
  char version = 'i';
  uint32_t width = 16, height = 16;  // decoded size
  bool alpha = false;
  bool grey = false;
  // Version i: extra zero words after the luma data that the luma length
  // counts, so that the chroma data starts beyond the last word the luma
  // decoding loaded.
  uint32_t lumaPadWords = 0;
  uint8_t scalingMode = 0;  // header flag bits 28-30: how the picture is stretched when delivered

  uint32_t lumaColumns() const { return (width + 7) / 8; }
  uint32_t lumaBands() const { return (height + 7) / 8; }
  uint32_t chromaColumns() const { return ((width + 1) / 2 + 7) / 8; }
  uint32_t chromaBands() const { return ((height + 1) / 2 + 7) / 8; }
  uint32_t headerFlags() const {
    return (alpha ? 0x100000u : 0u) | (grey ? 0x20000u : 0u) | uint32_t{scalingMode & 7u} << 28;
  }
};

struct ZelkFrameDesc {
  bool key = true;
  ZelkPlaneDesc luma, chroma1, chroma2, alpha;  // chroma1 fills the first chroma slot (Cr)
};

// Planes sized and filled with one block kind, for building descriptions.
ZelkFrameDesc zelkUniformFrame(const ZelkVideoFormat& format, const ZelkBlock& block);

// ---- writing -------------------------------------------------------------

// One plane's bit stream (descriptions, then per band the refills and the
// blocks' own fields), as the words a reader loads. Throws
// std::invalid_argument for a description that cannot be coded.
Bytes zelkPlaneData(const ZelkPlaneDesc& plane, bool oldColours);

// The frame's video data in the layout of the format's version.
Bytes zelkVideoData(const ZelkVideoFormat& format, const ZelkFrameDesc& frame);

// A container movie (no sound tracks) whose frames carry these pictures.
ZelkMovie zelkVideoMovie(const ZelkVideoFormat& format, const std::vector<ZelkFrameDesc>& frames);

// ---- the model -----------------------------------------------------------

// A plane of W x H pixels, row by row (pitch W).
struct ZelkPlanePixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

struct ZelkPicture {
  ZelkPlanePixels luma, chroma1, chroma2, alpha;  // absent planes are empty
};

// Decodes one plane description onto `plane` (which holds the new plane's
// previous contents), with `previous` as the previous picture.
void zelkModelPlane(const ZelkPlaneDesc& desc, ZelkPlanePixels& plane,
                    const ZelkPlanePixels& previous);

// The pictures a decoder makes of the frames decoded in order from the
// first: one plane set when every frame is a key frame, else two used in
// turn; planes start as the open leaves them
// (luma and alpha 0, chroma 128). Alpha planes are included when the format has
// them (decoded with the alpha request).
std::vector<ZelkPicture> zelkExpectedPictures(const ZelkVideoFormat& format,
                                              const std::vector<ZelkFrameDesc>& frames);

// The dequantisation entry of row q, natural position i (intra or inter).
int32_t zelkDequant(bool inter, unsigned q, unsigned i);

// The inverse transform of 64 coefficients (natural order) with row q of a
// table: the 64 outputs before they are stored as pixels.
std::array<int32_t, 64> zelkInverseTransform(const std::array<int16_t, 64>& coefficients,
                                             bool inter, unsigned q);

// Scan position k's natural position, and the 16 run paths.
extern const std::array<uint8_t, 64> kZelkScan;
extern const std::array<std::array<uint8_t, 64>, 16> kZelkRunPaths;

// ---- ready-made fixtures -------------------------------------------------

struct ZelkVideoFixture {
  const char* name;
  ZelkVideoFormat format;
  std::vector<ZelkFrameDesc> frames;
};

// One frame of every block kind and sub-kind in luma, chroma and alpha.
ZelkVideoFixture zelkEveryKindFixture(char version = 'i', bool alpha = false);
// Intra and inter blocks over several quantiser rows.
ZelkVideoFixture zelkTransformFixture(char version = 'i');
// A grey movie (no chroma planes).
ZelkVideoFixture zelkGreyFixture(bool alpha = false);
// Frames with motion, residue, inter and skip blocks on top of the picture
// before; key frames at the given frame numbers (from 1; frame 1 always).
// Key frames hold only blocks that paint every pixel themselves, so that
// decoding from a key frame gives the pictures of a straight read.
ZelkVideoFixture zelkMotionFixture(uint32_t frames = 2, std::vector<uint32_t> keys = {1});
// All of them, in every version.
std::vector<ZelkVideoFixture> zelkVideoFixtures();

}  // namespace qovtest
