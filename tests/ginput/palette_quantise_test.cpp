// The box-splitting quantiser on hand-made histograms: weighted means and
// errors, the choice among the 512 split candidates, the order in which
// boxes are split, the static share of a range and the progress texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ginput/palette/palette_quantise.h"
#include "support/tempdir.h"

using namespace qov::ginput;

namespace {

constexpr uint32_t key(uint32_t r6, uint32_t g6, uint32_t b6) {
  return r6 * 4096 + g6 * 64 + b6;
}

// A histogram of kHistogramEntries counters.
struct Histogram {
  std::vector<uint32_t> counts = std::vector<uint32_t>(kHistogramEntries, 0);
  Histogram& add(uint32_t k, uint32_t n) {
    counts[k] += n;
    return *this;
  }
};

std::vector<Rgb> split(const Histogram& h, uint32_t target) {
  return splitIntoBoxes(h.counts.data(), target, nullptr);
}

TEST(PaletteQuantise, MeansAndErrorsAreWeightedByCount) {
  // Three pixels of black and one of (63, 63, 63): the mean is 63 * 4 / 4
  // in each channel, and the error is taken from the 6-bit mean 15.
  ColourSums sums;
  sums.add(key(0, 0, 0), 3);
  sums.add(key(63, 63, 63), 1);
  EXPECT_EQ(weightedMean(sums), (Rgb{63, 63, 63}));
  EXPECT_EQ(colourError(sums), 3 * 100 * 15 * 15 + 1 * 100 * 48 * 48);

  // Channels are weighed 30, 58, 12 and the mean is rounded down.
  ColourSums mixed;
  mixed.add(key(1, 2, 3), 2);
  mixed.add(key(2, 4, 7), 1);
  // Means: red 4 * 4 / 3 = 5, green 8 * 4 / 3 = 10, blue 13 * 4 / 3 = 17;
  // their 6-bit values 1, 2, 4.
  EXPECT_EQ(weightedMean(mixed), (Rgb{5, 10, 17}));
  EXPECT_EQ(colourError(mixed), 2 * (30 * 0 + 58 * 0 + 12 * 1) + (30 * 1 + 58 * 4 + 12 * 9));
}

TEST(PaletteQuantise, OneColourMakesOneBox) {
  Histogram h;
  h.add(key(10, 20, 30), 5);
  EXPECT_EQ(split(h, 236), (std::vector<Rgb>{{40, 80, 120}}));
  EXPECT_TRUE(split(Histogram{}, 236).empty());
  EXPECT_TRUE(split(h, 0).empty());
}

TEST(PaletteQuantise, TwoColoursSplitIntoTheirOwnColours) {
  Histogram h;
  h.add(key(0, 0, 0), 3).add(key(63, 63, 63), 1);
  EXPECT_EQ(split(h, 1), (std::vector<Rgb>{{63, 63, 63}}));
  EXPECT_EQ(split(h, 2), (std::vector<Rgb>{{0, 0, 0}, {252, 252, 252}}));
  // No more boxes than colours.
  EXPECT_EQ(split(h, 10).size(), 2u);

  const std::vector<KeyCount> two = {{key(5, 6, 7), 9}, {key(8, 0, 1), 1}};
  const Split s = bestSplit(two);
  EXPECT_TRUE(s.possible);
  EXPECT_EQ(s.candidate, -1);
  EXPECT_EQ(s.lowKeys, 1u);
  EXPECT_EQ(s.low, (Rgb{20, 24, 28}));
  EXPECT_EQ(s.high, (Rgb{32, 0, 4}));
  EXPECT_EQ(s.lowError + s.highError, 0);
  EXPECT_FALSE(bestSplit(std::vector<KeyCount>{{key(1, 1, 1), 4}}).possible);
}

TEST(PaletteQuantise, ACandidateWithoutARedLimitSeparatesByBlue) {
  // All three keys have red 40, so no candidate that limits red can split
  // them. Limiting green and blue to 0 (candidate 64: bit 6 lifts the red
  // limit) is the first of the best splits; limiting blue alone
  // (candidate 192) splits the same way but comes later.
  const std::vector<KeyCount> keys = {{key(40, 0, 0), 1}, {key(40, 0, 20), 1}, {key(40, 0, 21), 1}};
  const Split s = bestSplit(keys);
  EXPECT_EQ(s.candidate, 64);
  EXPECT_EQ(s.lowKeys, 1u);
  EXPECT_EQ(s.low, (Rgb{160, 0, 0}));
  EXPECT_EQ(s.high, (Rgb{160, 0, 82}));  // blue 41 * 4 / 2
  EXPECT_EQ(s.lowError, 0);
  EXPECT_EQ(s.highError, 12);  // blue 20 and 21 around the mean 20

  EXPECT_TRUE(onLowSide(key(63, 0, 0), 64));
  EXPECT_FALSE(onLowSide(key(0, 0, 1), 64));
  EXPECT_TRUE(onLowSide(key(63, 63, 5), 192 + 5));
  EXPECT_FALSE(onLowSide(key(0, 0, 6), 192 + 5));
  EXPECT_TRUE(onLowSide(key(7, 7, 7), 7));
  EXPECT_FALSE(onLowSide(key(8, 0, 0), 7));
}

TEST(PaletteQuantise, ASplitKeepsBothSidesInKeyOrder) {
  // Green decides (candidate 128 + t lifts green), so the low side gathers
  // keys from all over the run; both sides must stay in increasing order
  // for the next splits to see the same runs.
  Histogram h;
  h.add(key(1, 40, 1), 1).add(key(2, 0, 2), 1).add(key(3, 41, 3), 1).add(key(4, 1, 4), 1);
  const std::vector<Rgb> colours = split(h, 4);
  ASSERT_EQ(colours.size(), 4u);
  // Every key ends in a box of its own, so every colour is a key x 4.
  std::vector<Rgb> expected = {{4, 160, 4}, {8, 0, 8}, {12, 164, 12}, {16, 4, 16}};
  for (const Rgb& c : expected)
    EXPECT_NE(std::find(colours.begin(), colours.end(), c), colours.end());
}

TEST(PaletteQuantise, EqualGainsSplitTheLowestNumberedBoxFirst) {
  // Two pairs far apart. The first split separates the pairs; both boxes
  // then gain 24 from a split, and box 0 goes first, its high side becoming
  // box 2.
  Histogram h;
  h.add(key(0, 0, 0), 1).add(key(0, 0, 2), 1).add(key(60, 0, 0), 1).add(key(60, 0, 2), 1);
  EXPECT_EQ(split(h, 2), (std::vector<Rgb>{{0, 0, 4}, {240, 0, 4}}));
  EXPECT_EQ(split(h, 3), (std::vector<Rgb>{{0, 0, 0}, {240, 0, 4}, {0, 0, 8}}));
  EXPECT_EQ(split(h, 4), (std::vector<Rgb>{{0, 0, 0}, {240, 0, 0}, {0, 0, 8}, {240, 0, 8}}));
}

TEST(PaletteQuantise, TheLargestGainIsSplitFirst) {
  // A tight pair and a wide pair: the wide one is split first although it
  // is the later box.
  Histogram h;
  h.add(key(0, 0, 0), 1).add(key(0, 0, 1), 1).add(key(60, 0, 0), 1).add(key(60, 0, 40), 1);
  const std::vector<Rgb> colours = split(h, 3);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0], (Rgb{0, 0, 2}));  // blue 1 * 4 / 2
  EXPECT_EQ(colours[1], (Rgb{240, 0, 0}));
  EXPECT_EQ(colours[2], (Rgb{240, 0, 160}));
}

TEST(PaletteQuantise, SplittingReportsProgressAndStopsWhenAsked) {
  Histogram h;
  h.add(key(0, 0, 0), 1).add(key(0, 0, 2), 1).add(key(60, 0, 0), 1).add(key(60, 0, 2), 1);
  struct Text {
    int percent;
    bool first;
  };
  std::vector<Text> texts;
  auto record = [&](int stopAfter) {
    texts.clear();
    return [&texts, stopAfter](int percent, bool first) {
      texts.push_back({percent, first});
      return static_cast<int>(texts.size()) > stopAfter;
    };
  };
  EXPECT_EQ(splitIntoBoxes(h.counts.data(), 3, record(100)).size(), 3u);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].percent, 1);
  EXPECT_TRUE(texts[0].first);
  EXPECT_EQ(texts[1].percent, 34);  // 100 * 1 / 3 + 1
  EXPECT_FALSE(texts[1].first);

  // Stopped at the second text: the boxes of the first split remain.
  EXPECT_EQ(splitIntoBoxes(h.counts.data(), 3, record(1)),
            (std::vector<Rgb>{{0, 0, 4}, {240, 0, 4}}));
  // Stopped at once: the mean of everything.
  EXPECT_EQ(splitIntoBoxes(h.counts.data(), 3, record(0)), (std::vector<Rgb>{{120, 0, 4}}));
}

TEST(PaletteQuantise, StaticShareOfARange) {
  struct Case {
    uint32_t first, count, lo, hi;
  };
  const Case cases[] = {
      {0, 256, 10, 10},  // the whole palette: 236 entries are left
      {20, 200, 0, 0},   // clear of both static blocks
      {10, 236, 0, 0},  {5, 251, 5, 10}, {0, 240, 10, 0},
      {16, 240, 0, 10}, {0, 5, 5, 0},  // a short range is all static, never more
      {250, 6, 0, 6},   {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const StaticShare share = staticShare(PaletteRange{c.first, c.first + c.count});
    EXPECT_EQ(share.lo, c.lo) << c.first << "+" << c.count;
    EXPECT_EQ(share.hi, c.hi) << c.first << "+" << c.count;
  }
}

struct Message {
  std::string text;
  int32_t code;
};
std::vector<Message> messages;
uint8_t recordMessage(const char* text, int32_t code) {
  messages.push_back({text, code});
  return 0;
}

TEST(PaletteQuantise, StaticColoursAreTakenOutAndTheRestPlaced) {
  // Black and white are static colours of entries 0 and 255, so only the
  // red is left to place, into one of the entries 10-245.
  Histogram h;
  h.add(key(0, 0, 0), 50).add(key(63, 63, 63), 50).add(key(50, 0, 0), 3);
  uint8_t palette[768];
  for (int i = 0; i < 256; ++i)
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
  uint8_t before[768];
  std::memcpy(before, palette, sizeof palette);
  const uint32_t usage[256] = {};
  messages.clear();
  quantiseIntoPalette(palette, h.counts.data(), PaletteRange{0, 256}, StaticShare{10, 10}, usage,
                      recordMessage);
  EXPECT_EQ(h.counts[key(0, 0, 0)], 0u);
  EXPECT_EQ(h.counts[key(63, 63, 63)], 0u);

  int changed = 0;
  for (int i = 0; i < 256; ++i) {
    if (std::memcmp(palette + 3 * i, before + 3 * i, 3) == 0) continue;
    ++changed;
    EXPECT_GE(i, 10);
    EXPECT_LT(i, 246);
    EXPECT_EQ(palette[3 * i], 200);
    EXPECT_EQ(palette[3 * i + 1], 0);
  }
  EXPECT_EQ(changed, 1);

  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Reducing the number of colors (1%)...");
  EXPECT_EQ(messages[0].code, 1);
  EXPECT_EQ(messages[1].text, "Minimizing palette changes...");
  EXPECT_EQ(messages[1].code, 1);

  // A histogram of static colours only leaves the palette alone.
  Histogram onlyStatic;
  onlyStatic.add(key(0, 0, 0), 7);
  std::memcpy(palette, before, sizeof palette);
  quantiseIntoPalette(palette, onlyStatic.counts.data(), PaletteRange{0, 256}, StaticShare{10, 10},
                      usage, nullptr);
  EXPECT_EQ(std::memcmp(palette, before, sizeof palette), 0);
}

// Writes the seeds of fuzz_palette (its file comment gives the layout). Run
// after changing that layout:
//   test_ginput --gtest_also_run_disabled_tests --gtest_filter='PaletteFuzzCorpus.*'
TEST(PaletteFuzzCorpus, DISABLED_WriteSeeds) {
  // Colours and counts from a fixed sequence, so the seeds are the same on
  // every run.
  uint32_t state = 19;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  struct Seed {
    const char* name;
    uint8_t first;
    uint32_t entries;
    uint8_t options;  // 1 static share, 2 progress callback, 4 that cancels
    uint8_t cancelAfter;
    uint32_t slots;                                   // slot records
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // key, count
  };
  auto randomKeys = [&](size_t n, uint32_t maxCount) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < n; ++i)
      out.emplace_back(next() % kHistogramEntries, 1 + next() % maxCount);
    return out;
  };
  std::vector<std::pair<uint32_t, uint32_t>> gradient,
      extremes{{key(63, 63, 63), 1000}, {key(0, 0, 0), 5}};
  for (uint32_t i = 0; i < 64; ++i)
    gradient.emplace_back(key(i, i / 2, 63 - i), 1 + i);
  for (const auto& k : randomKeys(8, 9))
    extremes.push_back(k);
  const Seed seeds[] = {
      {"eight_entries.bin", 16, 8, 2, 0, 4, randomKeys(12, 50)},
      {"whole_static.bin", 0, 256, 3, 0, 20, randomKeys(24, 16000)},
      {"cancel_after_3.bin", 100, 64, 6, 3, 64, randomKeys(48, 300)},
      {"top_static.bin", 240, 16, 1, 0, 16, extremes},
      {"one_entry.bin", 5, 1, 0, 0, 1, randomKeys(3, 2)},
      // Neighbouring keys, so boxes split along every channel.
      {"gradient.bin", 10, 32, 2, 0, 8, gradient},
  };
  const std::filesystem::path dir =
      std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_palette";
  std::filesystem::create_directories(dir);
  for (const Seed& s : seeds) {
    std::vector<unsigned char> bytes{s.first, static_cast<uint8_t>(s.entries - 1), s.options,
                                     s.cancelAfter, static_cast<uint8_t>(s.slots)};
    for (uint32_t i = 0; i < s.slots; ++i) {
      const uint32_t v = next();
      for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
    }
    for (const auto& [k, count] : s.keys) {
      const uint32_t word = k | ((count - 1) << 18);
      for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
    }
    qovtest::writeFile((dir / s.name).string(), bytes);
  }
}

}  // namespace
