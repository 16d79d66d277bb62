// Frame video: runs, block types and full-block modes from streams coded by
// the test writer, recent slots and odd trees from streams written by hand,
// picture sequences through the writer's picture encoder in every row mode,
// and cut or scrambled data that must stay inside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quintor/quint_codec_helpers.h"

namespace {

using namespace quinttest;
using qovtest::QuintBitWriter;
using qovtest::QuintBlock;
using qovtest::QuintFrameRuns;
using qovtest::QuintFullMode;
using qovtest::QuintHandTree;
using qovtest::QuintRun;
using qovtest::quintRunIndexes;
using qovtest::quintRunLength;
using qovtest::QuintVideo;
using qovtest::quintVideoFromPictures;
using qovtest::quintVideoFromRuns;

QuintRun solid(uint32_t index, uint8_t colour) {
  return {QuintBlock::Solid, index, colour};
}
QuintRun skip(uint32_t index) {
  return {QuintBlock::Skip, index};
}

// Solid runs of one colour over n blocks.
void fill(QuintFrameRuns& runs, uint32_t n, uint8_t colour) {
  for (uint32_t index : quintRunIndexes(n))
    runs.push_back(solid(index, colour));
}

// Codes the frames and decodes them one after another on one canvas without
// margins; returns the picture after each frame.
std::vector<Bytes> decodeRuns(const std::vector<QuintFrameRuns>& frames, uint32_t width,
                              uint32_t height, bool version4) {
  const QuintVideo v = quintVideoFromRuns(frames, version4);
  const TreesPtr trees = unpack(v.treeData, v.reserved);
  EXPECT_TRUE(trees);
  std::vector<Bytes> out;
  if (!trees) return out;
  Canvas c = plainCanvas(width, height);
  for (const Bytes& frame : v.frames) {
    decode(trees.get(), frame, width, height, version4, QuintRows::Normal, c);
    out.push_back(c.pixels);
  }
  return out;
}

// The colour of block b's top-left pixel.
uint8_t blockColour(const Bytes& picture, uint32_t width, uint32_t b) {
  const uint32_t columns = width / 4;
  return picture[size_t{b / columns} * 4 * width + (b % columns) * 4];
}

TEST(QuintVideo, RunIndexesGiveTheirBlockCounts) {
  // 64 x 40 blocks: room for the longest run.
  const uint32_t width = 256, height = 160, blocks = 64 * 40;
  const struct {
    uint32_t index, blocks;
  } cases[] = {{0, 1}, {57, 58}, {58, 59}, {59, 128}, {60, 256}, {61, 512}, {63, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    QuintFrameRuns runs{solid(c.index, 7)};
    fill(runs, blocks - c.blocks, 9);
    const auto pictures = decodeRuns({runs}, width, height, false);
    ASSERT_EQ(pictures.size(), 1u);
    const Bytes& p = pictures[0];
    EXPECT_EQ(std::count(p.begin(), p.end(), 7), c.blocks * 16);
    for (uint32_t b = 0; b < blocks; ++b)
      ASSERT_EQ(blockColour(p, width, b), b < c.blocks ? 7 : 9) << "block " << b;
  }
}

TEST(QuintVideo, RunsCrossRowsAndEndWithTheGrid) {
  // 6 x 2 blocks. Frame 0: one run of 128 covers the grid and ends the frame.
  // Frame 1: a run starting in the last block of row 0 goes on in row 1.
  // Frame 2: a run of 59 starting at block 10 is cut after two blocks; the
  // skipped blocks keep frame 1's picture.
  const uint32_t width = 24, height = 8;
  const std::vector<QuintFrameRuns> frames = {
      {solid(59, 3)},
      {skip(4), solid(1, 8), skip(4)},
      {skip(9), solid(58, 5)},
  };
  const auto pictures = decodeRuns(frames, width, height, false);
  ASSERT_EQ(pictures.size(), 3u);
  const std::string expected[] = {"333333333333", "333338833333", "333338833355"};
  for (size_t f = 0; f < 3; ++f) {
    std::string got;
    for (uint32_t b = 0; b < 12; ++b)
      got += static_cast<char>('0' + blockColour(pictures[f], width, b));
    EXPECT_EQ(got, expected[f]) << "frame " << f;
  }
}

TEST(QuintVideo, SolidWordFillsFourBlocksAndNothingPastTheGrid) {
  // The type tree is the single leaf 0x2B0F (run index 3, solid, colour
  // 0x2B), read in no bits: two words cover the 3 x 2 grid, the second cut.
  // A width and height that are not multiples of 4 leave the partial
  // columns and rows alone.
  QuintBitWriter w;
  const QuintHandTree type{{0x2B0F}};
  putHandTree(w, nullptr);
  putHandTree(w, nullptr);
  putHandTree(w, nullptr);
  putHandTree(w, &type);
  const TreesPtr trees = unpack(w.bytes(), {12, 12, 12, type.reserved()});
  ASSERT_TRUE(trees);
  Canvas c(2, 1, 20, 13);
  decode(trees.get(), {}, 14, 10, false, QuintRows::Normal, c);
  for (uint32_t y = 0; y < c.rows; ++y) {
    for (uint32_t x = 0; x < c.pitch; ++x) {
      const bool inGrid = x >= 2 && x < 14 && y >= 1 && y < 9;
      ASSERT_EQ(c.at(x, y), inGrid ? 0x2B : kGuard) << x << "," << y;
    }
  }
}

TEST(QuintVideo, TwoColourMaskBitsSelectTheHighByte) {
  const uint16_t masks[] = {0x0001, 0x8421, 0xF000, 0x1248, 0x0000, 0xFFFF};
  QuintRun run{QuintBlock::TwoColour, static_cast<uint32_t>(std::size(masks) - 1)};
  for (uint16_t m : masks)
    run.values.insert(run.values.end(), {0x1234, m});
  const uint32_t width = 4 * std::size(masks);
  const auto pictures = decodeRuns({{run}}, width, 4, false);
  ASSERT_EQ(pictures.size(), 1u);
  for (size_t b = 0; b < std::size(masks); ++b) {
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        const uint8_t want = (masks[b] >> (4 * y + x)) & 1 ? 0x12 : 0x34;
        EXPECT_EQ(pictures[0][y * width + b * 4 + x], want) << "mask " << masks[b];
      }
    }
  }
  // The first example by itself: top-left 0x12, the other fifteen 0x34.
  EXPECT_EQ(pictures[0][0], 0x12);
  EXPECT_EQ(pictures[0][1], 0x34);
}

// The block a full run's values make, by the rules of each mode.
std::array<uint8_t, 16> fullBlock(QuintFullMode mode, const uint16_t* v) {
  std::array<uint8_t, 16> p{};
  auto lo = [](uint16_t x) { return static_cast<uint8_t>(x); };
  auto hi = [](uint16_t x) { return static_cast<uint8_t>(x >> 8); };
  auto row = [&](int y, uint16_t a, uint16_t b) {
    p[4 * y] = lo(b), p[4 * y + 1] = hi(b), p[4 * y + 2] = lo(a), p[4 * y + 3] = hi(a);
  };
  switch (mode) {
    case QuintFullMode::Plain:
      for (int y = 0; y < 4; ++y)
        row(y, v[2 * y], v[2 * y + 1]);
      break;
    case QuintFullMode::Quadrant:
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          p[4 * y + x] = (x < 2 ? lo : hi)(v[y < 2 ? 0 : 1]);
      break;
    case QuintFullMode::RowPair:
      row(0, v[0], v[1]), row(1, v[0], v[1]), row(2, v[2], v[3]), row(3, v[2], v[3]);
      break;
  }
  return p;
}

TEST(QuintVideo, FullBlocksInEachVersionAndMode) {
  // A run of three full blocks, then two of another mode, then a solid
  // block: mode bits read per block, or in version 2 at all, would shift
  // every later value.
  const struct {
    bool version4;
    QuintFullMode first, second;
  } cases[] = {
      {false, QuintFullMode::Plain, QuintFullMode::Plain},
      {true, QuintFullMode::Quadrant, QuintFullMode::Plain},
      {true, QuintFullMode::RowPair, QuintFullMode::Quadrant},
      {true, QuintFullMode::Plain, QuintFullMode::RowPair},
  };
  const size_t perBlock[] = {8, 2, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version4 << " " << int(c.first) << int(c.second));
    std::mt19937 rng(7);
    QuintRun a{QuintBlock::Full, 2, 0, c.first};
    QuintRun b{QuintBlock::Full, 1, 0, c.second};
    for (size_t i = 0; i < 3 * perBlock[int(c.first)]; ++i)
      a.values.push_back(static_cast<uint16_t>(rng()));
    for (size_t i = 0; i < 2 * perBlock[int(c.second)]; ++i)
      b.values.push_back(static_cast<uint16_t>(rng()));
    const uint32_t width = 24;
    const auto pictures = decodeRuns({{a, b, solid(0, 0x77)}}, width, 4, c.version4);
    ASSERT_EQ(pictures.size(), 1u);
    for (int blk = 0; blk < 5; ++blk) {
      const bool first = blk < 3;
      const QuintFullMode mode = first ? c.first : c.second;
      const uint16_t* v =
          first ? &a.values[blk * perBlock[int(mode)]] : &b.values[(blk - 3) * perBlock[int(mode)]];
      const auto want = fullBlock(mode, v);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          ASSERT_EQ(pictures[0][y * width + blk * 4 + x], want[4 * y + x]) << "block " << blk;
    }
    EXPECT_EQ(pictures[0][20], 0x77);
  }
}

// ---- trees written by hand -------------------------------------------------

// Trees where every type word is one two-colour block (the single leaf 0,
// read in no bits) and every mask is `mask`; `colour` is the colour tree.
// Each entry of `leaves` codes that leaf of the colour tree for one block of
// a one-row grid. Returns the top-left pixel of each block, per frame.
std::vector<std::string> decodeColourLeaves(const QuintHandTree& colour,
                                            const std::vector<size_t>& leaves, int frames = 2,
                                            uint16_t mask = 0) {
  QuintBitWriter tw;
  const QuintHandTree map{{mask}}, type{{0x0000}};
  putHandTree(tw, &map);
  putHandTree(tw, &colour);
  putHandTree(tw, nullptr);
  putHandTree(tw, &type);
  const TreesPtr trees =
      unpack(tw.bytes(), {map.reserved(), colour.reserved(), 12, type.reserved()});
  EXPECT_TRUE(trees);
  if (!trees) return {};
  QuintBitWriter vw;
  for (size_t leaf : leaves)
    vw.putCode(colour.code(leaf));
  const uint32_t width = static_cast<uint32_t>(4 * leaves.size());
  std::vector<std::string> out;
  Canvas c = plainCanvas(width, 4);
  for (int f = 0; f < frames; ++f) {
    decode(trees.get(), vw.bytes(), width, 4, false, QuintRows::Normal, c);
    std::string s;
    for (size_t b = 0; b < leaves.size(); ++b) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", c.at(static_cast<uint32_t>(4 * b), 0));
      s += hex;
    }
    out.push_back(s);
  }
  return out;
}

constexpr int32_t kInner = qovtest::kQuintInner;

TEST(QuintVideo, MarksMakeRecentSlotsAnewEachFrame) {
  const struct {
    const char* name;
    QuintHandTree colour;
    std::vector<size_t> leaves;
    const char* expected;
  } cases[] = {
      {"no leaf equals a mark",
       {{kInner, 0x0101, 0x0505}, {0x7777, 0x8888, 0x9999}},
       {1, 0, 1, 1},
       "05 01 05 05 "},
      {"leaf equals mark 0: 0 first, then the latest value",
       {{kInner, 0x0101, 0x0505}, {0x0505, 0x8888, 0x9999}},
       {1, 0, 1},
       "00 01 01 "},
      {"leaf equals mark 1 while mark 0 has a slot outside the tree",
       {{kInner, 0x0101, 0x0505}, {0x7777, 0x0505, 0x9999}},
       {0, 1, 1},
       "01 00 01 "},
      {"of two leaves equal to mark 0 the last is the slot",
       {{kInner, 0x0505, 0x0505}, {0x0505, 0x8888, 0x9999}},
       {1, 0, 1},
       "00 05 05 "},
      {"mark 2",
       {{kInner, 0x0101, kInner, 0x0202, 0x0303}, {0x7777, 0x8888, 0x0303}},
       {0, 1, 2, 2},
       "01 02 00 01 "},
      {"a slot repeated keeps the slots as they are",
       {{kInner, 0x0101, 0x0505}, {0x0505, 0x8888, 0x9999}},
       {0, 1, 1, 1},
       "01 01 01 01 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = decodeColourLeaves(c.colour, c.leaves);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], c.expected);
    EXPECT_EQ(frames[1], c.expected) << "the slots start at 0 in every frame";
  }
}

TEST(QuintVideo, AbsentByteTreeGivesZeroBytes) {
  // With the map 0x0001 the top-left pixel shows the colour's high byte, with
  // the map 0 its low byte.
  const struct {
    bool lowTree, highTree;
    const char* topLeft;
    const char* next;
  } cases[] = {{false, true, "02 04 ", "00 00 "}, {true, false, "00 00 ", "03 05 "}};
  for (const auto& c : cases) {
    QuintHandTree colour{{kInner, 0x0203, 0x0405}, {0x7777, 0x8888, 0x9999}};
    colour.lowTree = c.lowTree;
    colour.highTree = c.highTree;
    const auto topLeft = decodeColourLeaves(colour, {0, 1}, 1, 0x0001);
    ASSERT_EQ(topLeft.size(), 1u);
    EXPECT_EQ(topLeft[0], c.topLeft);
    const auto next = decodeColourLeaves(colour, {0, 1}, 1, 0x0000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], c.next);
  }
}

TEST(QuintVideo, CodesLongerThanTheLookupTable) {
  // A comb of 24 leaves: leaf k has a code of k + 1 bits (the last 23), well
  // past the 12 bits the table resolves.
  QuintHandTree colour{{}, {0x7777, 0x8888, 0x9999}};
  for (int k = 0; k < 23; ++k)
    colour.shape.insert(colour.shape.end(), {kInner, (k + 1) * 0x0101});
  colour.shape.push_back(24 * 0x0101);
  std::vector<size_t> leaves;
  std::string expected;
  for (int k : {23, 0, 11, 12, 13, 22, 5, 23}) {
    leaves.push_back(static_cast<size_t>(k));
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", k + 1);
    expected += hex;
  }
  const auto frames = decodeColourLeaves(colour, leaves, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], expected);
}

// A comb of `leaves` leaves (leaf k has a code of k + 1 bits, the last as
// long as the one before) with the given values; no leaf equals a mark.
QuintHandTree comb(const std::vector<uint16_t>& values) {
  QuintHandTree t{{}, {0x7777, 0x8888, 0x9999}};
  for (size_t k = 0; k + 1 < values.size(); ++k)
    t.shape.insert(t.shape.end(), {kInner, values[k]});
  t.shape.push_back(values.back());
  return t;
}

TEST(QuintVideo, ValuesReadInTwosWhateverTheirCodeLengths) {
  // Colour then map, and full then full, are read two codes at a time where
  // both fit in the lookup. Pairs of code lengths (bits) cover: both short,
  // exactly 12 together, one past 12 together, a first code past 12 bits,
  // and a second one.
  const std::vector<std::pair<size_t, size_t>> lengths = {
      {1, 1}, {6, 6}, {7, 6}, {2, 13}, {13, 2}, {11, 1}, {12, 1}, {14, 14}, {3, 9}, {1, 12}};
  std::vector<uint16_t> colours, masks, fulls;
  for (uint16_t k = 0; k < 15; ++k) {
    colours.push_back(static_cast<uint16_t>((k + 1) | (0x40 + k) << 8));
    masks.push_back(static_cast<uint16_t>(0x1357 * (k + 1)));
    fulls.push_back(static_cast<uint16_t>(0x0203 * (k + 1) + 0x1000));
  }
  const QuintHandTree colour = comb(colours), map = comb(masks), full = comb(fulls);
  const uint32_t blocks = static_cast<uint32_t>(lengths.size()), width = 4 * blocks;

  struct Case {
    const char* name;
    uint16_t typeWord;  // one block per word
    const QuintHandTree *first, *second;
  } cases[] = {{"two-colour", 0x0000, &colour, &map}, {"full", 0x0001, &full, &full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuintHandTree type{{c.typeWord}};
    QuintBitWriter tw;
    putHandTree(tw, &map);
    putHandTree(tw, &colour);
    putHandTree(tw, &full);
    putHandTree(tw, &type);
    const TreesPtr trees =
        unpack(tw.bytes(), {map.reserved(), colour.reserved(), full.reserved(), type.reserved()});
    ASSERT_TRUE(trees);
    // A full block reads four pairs: the same pair of lengths four times.
    const int pairsPerBlock = c.typeWord == 0 ? 1 : 4;
    QuintBitWriter vw;
    for (const auto& [a, b] : lengths) {
      for (int i = 0; i < pairsPerBlock; ++i) {
        vw.putCode(c.first->code(a - 1));
        vw.putCode(c.second->code(b - 1));
      }
    }
    Canvas canvas = plainCanvas(width, 4);
    decode(trees.get(), vw.bytes(), width, 4, false, QuintRows::Normal, canvas);
    for (uint32_t blk = 0; blk < blocks; ++blk) {
      const size_t a = lengths[blk].first - 1, b = lengths[blk].second - 1;
      std::array<uint8_t, 16> want{};
      if (c.typeWord == 0) {
        for (int i = 0; i < 16; ++i)
          want[i] = static_cast<uint8_t>(masks[b] >> i & 1 ? colours[a] >> 8 : colours[a]);
      } else {
        const uint16_t v[8] = {fulls[a], fulls[b], fulls[a], fulls[b],
                               fulls[a], fulls[b], fulls[a], fulls[b]};
        want = fullBlock(QuintFullMode::Plain, v);
      }
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
          ASSERT_EQ(canvas.at(blk * 4 + x, y), want[4 * y + x])
              << "block " << blk << " (" << a + 1 << ", " << b + 1 << " bits)";
    }
  }
}

// ---- picture sequences ---------------------------------------------------

// Pictures whose blocks are each solid, two-coloured, quadrants, row pairs or
// noise; later pictures keep about half of the blocks of the one before.
std::vector<Bytes> pictureSequence(uint32_t width, uint32_t height, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  for (int f = 0; f < count; ++f) {
    Bytes p = f ? out.back() : Bytes(size_t{width} * height, 0);
    for (uint32_t by = 0; by < height / 4; ++by) {
      for (uint32_t bx = 0; bx < width / 4; ++bx) {
        if (f && rng() % 2) continue;
        const uint32_t kind = rng() % 5;
        uint8_t c[4];
        for (uint8_t& v : c)
          v = static_cast<uint8_t>(rng());
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) {
            uint8_t v = 0;
            switch (kind) {
              case 0:
                v = c[0];
                break;
              case 1:
                v = rng() % 2 ? c[0] : c[1];
                break;
              case 2:
                v = c[(y / 2) * 2 + x / 2];
                break;
              case 3:
                v = static_cast<uint8_t>(c[y / 2] + x * 40);
                break;
              default:
                v = static_cast<uint8_t>(rng());
                break;
            }
            p[size_t{by * 4 + y} * width + bx * 4 + x] = v;
          }
        }
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

TEST(QuintVideo, PictureSequencesDecodeBackInEveryRowMode) {
  const uint32_t width = 64, height = 36, left = 3, top = 2, pitch = 71;
  const auto pictures = pictureSequence(width, height, 5, 99);
  for (bool version4 : {false, true}) {
    const QuintVideo v = quintVideoFromPictures(pictures, width, height, version4);
    // The sequence uses every block type (and in version 4 every mode).
    std::set<std::pair<int, int>> kinds;
    for (const QuintFrameRuns& runs :
         qovtest::quintRunsFromPictures(pictures, width, height, version4))
      for (const QuintRun& r : runs)
        kinds.insert({int(r.type), r.type == QuintBlock::Full ? int(r.mode) : 0});
    EXPECT_EQ(kinds.size(), version4 ? 6u : 4u);
    const TreesPtr trees = unpack(v.treeData, v.reserved);
    ASSERT_TRUE(trees);
    for (QuintRows mode : {QuintRows::Normal, QuintRows::Interlaced, QuintRows::Doubled}) {
      const uint32_t scale = mode == QuintRows::Normal ? 1 : 2;
      // Whole, and cut by the target's height inside the picture.
      for (uint32_t rows : {top + height * scale + 3, top + height * scale / 2 + 1}) {
        SCOPED_TRACE(testing::Message()
                     << "version4 " << version4 << " mode " << int(mode) << " rows " << rows);
        Canvas c(left, top, pitch, rows);
        for (size_t f = 0; f < pictures.size(); ++f) {
          decode(trees.get(), v.frames[f], width, height, version4, mode, c);
          for (uint32_t ty = 0; ty < rows; ++ty) {
            // Which picture row target row ty shows, if any.
            int64_t y = -1;
            if (ty >= top) {
              const uint32_t r = ty - top;
              if (mode == QuintRows::Normal) y = r;
              if (mode == QuintRows::Doubled) y = r / 2;
              if (mode == QuintRows::Interlaced && r % 2 == 0) y = r / 2;
              if (y >= height) y = -1;
            }
            for (uint32_t x = 0; x < pitch; ++x) {
              const bool inside = y >= 0 && x >= left && x < left + width;
              const uint8_t want = inside ? pictures[f][size_t(y) * width + x - left] : kGuard;
              ASSERT_EQ(c.at(x, ty), want) << "frame " << f << " at " << x << "," << ty;
            }
          }
        }
      }
    }
  }
}

TEST(QuintVideo, NoTargetDecodesNothing) {
  const auto pictures = pictureSequence(16, 8, 1, 3);
  const QuintVideo v = quintVideoFromPictures(pictures, 16, 8, true);
  const TreesPtr trees = unpack(v.treeData, v.reserved);
  ASSERT_TRUE(trees);
  qov::quintor::QuintDecodeVideo(trees.get(), v.frames[0].data(),
                                 v.frames[0].data() + v.frames[0].size(), 16, 8, true,
                                 QuintRows::Normal, {nullptr, 0, 0, 16, 8});
  Canvas c = plainCanvas(16, 8);
  qov::quintor::QuintDecodeVideo(nullptr, v.frames[0].data(),
                                 v.frames[0].data() + v.frames[0].size(), 16, 8, true,
                                 QuintRows::Normal, c.target());
  EXPECT_EQ(std::count(c.pixels.begin(), c.pixels.end(), kGuard), 16 * 8);
}

// ---- cut and scrambled data ----------------------------------------------

// Every decode lands in a canvas with margins on all sides, which must keep
// their guard bytes; the data is an exactly sized copy, so that the sanitizer
// sees a read past it.
void expectMarginsKept(const Canvas& c, uint32_t width, uint32_t rowsUsed) {
  for (uint32_t y = 0; y < c.rows; ++y) {
    for (uint32_t x = 0; x < c.pitch; ++x) {
      if (y < c.top || y >= c.top + rowsUsed || x < c.left || x >= c.left + width) {
        ASSERT_EQ(c.at(x, y), kGuard) << x << "," << y;
      }
    }
  }
}

TEST(QuintVideo, CutAndScrambledFramesStayInTheirBuffers) {
  const uint32_t width = 32, height = 16;
  const auto pictures = pictureSequence(width, height, 3, 5);
  std::mt19937 rng(11);
  for (bool version4 : {false, true}) {
    const QuintVideo v = quintVideoFromPictures(pictures, width, height, version4);
    const TreesPtr trees = unpack(v.treeData, v.reserved);
    ASSERT_TRUE(trees);
    for (QuintRows mode : {QuintRows::Normal, QuintRows::Doubled}) {
      const uint32_t used = height * (mode == QuintRows::Normal ? 1 : 2);
      Canvas c(4, 2, width + 8, used + 4);
      for (const Bytes& frame : v.frames) {
        for (size_t n = 0; n <= frame.size(); ++n)
          decode(trees.get(), Bytes(frame.begin(), frame.begin() + n), width, height, version4,
                 mode, c);
        for (int k = 0; k < 50; ++k) {
          Bytes noise(frame);
          for (int flips = 0; flips < 4; ++flips)
            noise[rng() % noise.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          decode(trees.get(), noise, width, height, version4, mode, c);
        }
      }
      expectMarginsKept(c, width, used);
    }
  }
}

TEST(QuintVideo, AbsentTreesDecodeSomePicture) {
  // Four absent trees: every word, colour and mask reads as 0 in no bits.
  const TreesPtr trees = unpack({0x00}, {12, 12, 12, 12});
  ASSERT_TRUE(trees);
  Canvas c(1, 1, 18, 10);
  decode(trees.get(), {0xFF, 0x12, 0x34}, 16, 8, true, QuintRows::Normal, c);
  expectMarginsKept(c, 16, 8);
  EXPECT_EQ(c.at(1, 1), 0);
}

}  // namespace
