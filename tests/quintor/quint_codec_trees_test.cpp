// Unpacking the tree data: reserved sizes, cut data, and the bounds that keep
// hostile trees small.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quintor/quint_codec_helpers.h"

namespace {

using namespace quinttest;
using qovtest::QuintBitWriter;
using qovtest::QuintHandTree;

// Tree data with all four trees present: full blocks on top, two-colour
// blocks below, then a second picture with one solid block and the rest
// unchanged.
qovtest::QuintVideo sampleVideo() {
  const uint32_t width = 16, height = 8;
  Bytes a(width * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t v = static_cast<uint8_t>((y * width + x) * 7 % 13);
      if (y >= 4) v = x < 8 ? (x + y) % 2 * 5 : ((x * y) % 3 == 0 ? 7 : 8);
      a[y * width + x] = v;
    }
  }
  Bytes b(a);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      b[y * width + x] = 3;
  return qovtest::quintVideoFromPictures({a, b}, width, height, false);
}

TEST(QuintTrees, EachTreeMustFitItsReserve) {
  const qovtest::QuintVideo v = sampleVideo();
  for (uint32_t r : v.reserved)
    ASSERT_GT(r, 20u) << "every tree holds several values";
  EXPECT_TRUE(unpack(v.treeData, v.reserved));
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    auto reserved = v.reserved;
    reserved[t] -= 4;
    EXPECT_FALSE(unpack(v.treeData, reserved)) << "one node short";
    reserved[t] = 0;
    EXPECT_FALSE(unpack(v.treeData, reserved));
    reserved[t] = 0xFFFFFFFF;
    EXPECT_TRUE(unpack(v.treeData, reserved)) << "a large reserve is bounded, not refused";
  }
}

TEST(QuintTrees, CutTreeDataIsRefused) {
  const qovtest::QuintVideo v = sampleVideo();
  for (size_t n = 0; n < v.treeData.size(); ++n)
    EXPECT_FALSE(unpack(Bytes(v.treeData.begin(), v.treeData.begin() + n), v.reserved))
        << n << " of " << v.treeData.size() << " bytes";
}

// A record whose low-byte tree is the full tree of the given depth, every
// leaf 0; the rest small and well formed.
Bytes recordWithFullByteTree(int depth) {
  QuintBitWriter w;
  w.put(1, 1);  // map tree present
  w.put(1, 1);  // low-byte tree present
  std::function<void(int)> node = [&](int d) {
    if (d == depth) {
      w.put(0, 1);
      w.put(0, 8);
      return;
    }
    w.put(1, 1);
    node(d + 1);
    node(d + 1);
  };
  node(0);
  w.put(0, 1);  // closing bit
  w.put(0, 1);  // no high-byte tree
  w.put(0xFFFF, 16);
  w.put(0xFFFF, 16);
  w.put(0xFFFF, 16);
  w.put(0, 1);  // a single leaf, its low byte coded in `depth` bits
  w.put(0, depth);
  w.put(0, 1);
  w.put(0, 3);  // no colour, full or type tree
  return w.bytes();
}

TEST(QuintTrees, ByteTreesHoldAtMost511Nodes) {
  EXPECT_TRUE(unpack(recordWithFullByteTree(8), {16, 12, 12, 12}));
  EXPECT_FALSE(unpack(recordWithFullByteTree(9), {16, 12, 12, 12}));
}

// A map tree shaped as a comb whose deepest leaves are `depth` bits down.
Bytes combRecord(int depth) {
  QuintHandTree comb{{}, {0xFFFF, 0xFFFF, 0xFFFF}};
  for (int k = 0; k < depth; ++k)
    comb.shape.insert(comb.shape.end(), {qovtest::kQuintInner, k});
  comb.shape.push_back(depth);
  QuintBitWriter w;
  putHandTree(w, &comb);
  for (int t = 0; t < 3; ++t)
    putHandTree(w, nullptr);
  return w.bytes();
}

TEST(QuintTrees, CodesDeeperThan40BitsAreRefused) {
  // 41 leaves need 81 nodes: 336 bytes of reserve.
  EXPECT_TRUE(unpack(combRecord(40), {81 * 4 + 12, 12, 12, 12}));
  EXPECT_FALSE(unpack(combRecord(41), {1024, 12, 12, 12}));
}

TEST(QuintTrees, AllAbsentAndNothingAtAll) {
  EXPECT_TRUE(unpack({0x00}, {0, 0, 0, 0}));
  EXPECT_FALSE(unpack({}, {12, 12, 12, 12})) << "four presence bits past the end";
  qov::quintor::QuintFreeTrees(nullptr);
}

}  // namespace
