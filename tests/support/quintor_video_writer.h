// The coding side of the Quintor codec pieces, for tests and fixtures: tree
// data and frame video from explicit runs of blocks or from pictures (coded
// with the library's Huffman encoder in word mode), and bit streams written by
// hand for the cases an encoder never makes. Knows nothing of the container.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

// ---- streams by hand -----------------------------------------------------

// A little-endian bit stream: bit 0 of each byte first, each field lowest
// bit first.
class QuintBitWriter {
 public:
  void put(uint32_t value, unsigned n);
  // A code as '0'/'1' characters in stream order.
  void putCode(const std::string& code);
  const Bytes& bytes() const { return bytes_; }
  size_t bitCount() const { return bits_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

inline constexpr int32_t kQuintInner = -1;

// A value tree written by hand: the shape in preorder (kQuintInner for an
// inner node, else a leaf value) and the three marks. Leaf bytes are coded
// with balanced byte trees over the bytes used; without lowTree (highTree)
// that byte tree is absent and the leaves' low (high) bytes are read as 0.
struct QuintHandTree {
  std::vector<int32_t> shape;
  std::array<uint16_t, 3> marks{0xFFFF, 0xFFFF, 0xFFFF};
  bool lowTree = true, highTree = true;

  // The code of the n-th leaf in preorder, in stream order.
  std::string code(size_t leaf) const;
  // Nodes x 4 + 12: the smallest reserve that holds the tree.
  uint32_t reserved() const;
};

// Writes the presence bit and the record; nullptr writes an absent tree.
void putHandTree(QuintBitWriter& w, const QuintHandTree* tree);
// Writes a byte tree (presence bit, shape, closing bit) balanced over the
// given distinct bytes, and returns each byte's code (indexed by byte).
std::array<std::string, 256> putBalancedByteTree(QuintBitWriter& w, std::vector<uint8_t> bytes);

// ---- video through the Huffman encoder -----------------------------------

enum class QuintBlock : uint8_t { TwoColour = 0, Full = 1, Skip = 2, Solid = 3 };
enum class QuintFullMode : uint8_t { Plain, Quadrant, RowPair };

// One type word and what its blocks code.
struct QuintRun {
  QuintBlock type = QuintBlock::Skip;
  uint32_t runIndex = 0;                      // 0-63: blocks = quintRunLength(runIndex)
  uint8_t colour = 0;                         // solid blocks
  QuintFullMode mode = QuintFullMode::Plain;  // full runs of version 4 frames
  // Two-colour: colour word, then mask, per block. Full: the full-tree values
  // in decoding order (8 a block plain, 2 quadrant, 4 row pair).
  std::vector<uint16_t> values = {};
};
using QuintFrameRuns = std::vector<QuintRun>;

// Blocks of a run index: r + 1 up to 58, then 128, 256, 512, 1024, 2048.
uint32_t quintRunLength(uint32_t runIndex);
// Run indexes whose lengths add up to n (the longest first).
std::vector<uint32_t> quintRunIndexes(uint32_t n);

struct QuintVideo {
  Bytes treeData;                      // the four tree records, byte aligned
  std::array<uint32_t, 4> reserved{};  // node bytes per tree (map, colour, full, type)
  std::vector<Bytes> frames;           // each frame's video bytes, byte aligned
};

// Codes the frames: the trees from all frames' values, then each frame with
// the recent values starting at 0. A word-mode Huffman stream is a tree
// record as the decoder reads it: with no values the single 0 bit of an
// absent tree, with one value a one-leaf record. The encoder's result is the
// tree's reserve: 4 bytes a node and 12 more (one spare word for a one-leaf
// tree). Throws std::runtime_error when a tree cannot be built.
QuintVideo quintVideoFromRuns(const std::vector<QuintFrameRuns>& frames, bool version4);

// The runs of a picture sequence (8-bit, width and height multiples of 4):
// per block skip when unchanged from the previous picture (never in the first
// picture), solid for one colour, two-colour for two, else full (version 4:
// quadrant or row pair when the block allows, else plain).
std::vector<QuintFrameRuns> quintRunsFromPictures(const std::vector<Bytes>& pictures,
                                                  uint32_t width, uint32_t height, bool version4);

inline QuintVideo quintVideoFromPictures(const std::vector<Bytes>& pictures, uint32_t width,
                                         uint32_t height, bool version4) {
  return quintVideoFromRuns(quintRunsFromPictures(pictures, width, height, version4), version4);
}

}  // namespace qovtest
