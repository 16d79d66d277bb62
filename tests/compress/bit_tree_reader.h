// A reader of LSB-first bit streams and of the preorder Huffman trees the
// encoder writes, independent of the library, as a decoder of the stored
// files reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

class BitReader {
 public:
  explicit BitReader(const Bytes& b, size_t start = 0) : bytes_(b), pos_(start) {}
  uint32_t bit() {
    if (pos_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (bytes_[pos_ / 8] >> (pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t field(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= bit() << i;
    return v;
  }
  bool overrun() const { return overrun_; }
  size_t pos() const { return pos_; }

 private:
  const Bytes& bytes_;
  size_t pos_;
  bool overrun_ = false;
};

struct Tree {
  struct Node {
    bool leaf;
    uint32_t value;
    int child[2];
  };
  std::vector<Node> nodes;  // nodes[0] is the root

  uint32_t decodeLeaf(BitReader& in) const {
    int n = 0;
    while (!nodes[n].leaf)
      n = nodes[n].child[in.bit()];
    return nodes[n].value;
  }
};

// A node (1: inner, its 0 then its 1 subtree; 0: a leaf and its value), then
// the closing 0 bit. Depth is bounded so that a broken stream cannot run away.
inline Tree readShape(BitReader& in, const std::function<uint32_t()>& value) {
  Tree t;
  std::function<int(int)> node = [&](int depth) -> int {
    const int index = static_cast<int>(t.nodes.size());
    t.nodes.push_back({});
    if (depth > 64 || in.overrun()) {
      ADD_FAILURE() << "tree runs away at bit " << in.pos();
      t.nodes[index] = {true, 0, {0, 0}};
      return index;
    }
    if (in.bit() == 0) {
      const uint32_t v = value();
      t.nodes[index] = {true, v, {0, 0}};
      return index;
    }
    const int left = node(depth + 1);
    const int right = node(depth + 1);
    t.nodes[index] = {false, 0, {left, right}};
    return index;
  };
  node(0);
  EXPECT_EQ(in.bit(), 0u) << "closing bit of a tree";
  return t;
}

inline std::optional<Tree> readByteTree(BitReader& in) {
  if (in.bit() == 0) return std::nullopt;
  return readShape(in, [&] { return in.field(8); });
}

}  // namespace qovtest
