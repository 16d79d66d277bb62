#include "ginput/palette/palette_quantise.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qov::ginput {

namespace {

constexpr int64_t kWeight[3] = {30, 58, 12};  // red, green, blue

inline uint32_t channelOf(uint32_t key, int c) {
  return (key >> (12 - 6 * c)) & 63;
}

// Sum over the set of count x (x - m)^2 for one channel with m = floor(mean).
// Every term is a square, so the exact value is never negative; the
// unsigned arithmetic may wrap on the way but not in the result.
inline uint64_t channelError(uint64_t n, uint64_t s, uint64_t ss) {
  const uint64_t m = s / n;
  return ss - 2 * m * s + m * m * n;
}

// The moments as one row of 8 words (count, three sums, three sums of
// squares, number of keys), so that adding rows vectorises.
constexpr int kRow = 8;
constexpr int kKeys = 7;

ColourSums sumsOf(const uint64_t* row) {
  ColourSums out;
  out.n = row[0];
  for (int c = 0; c < 3; ++c) {
    out.s[c] = row[1 + c];
    out.ss[c] = row[4 + c];
  }
  return out;
}

}  // namespace

void ColourSums::add(uint32_t key, uint32_t count) {
  n += count;
  for (int c = 0; c < 3; ++c) {
    const uint64_t x = channelOf(key, c);
    s[c] += count * x;
    ss[c] += count * x * x;
  }
}

Rgb weightedMean(const ColourSums& sums) {
  uint8_t v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = static_cast<uint8_t>(static_cast<int64_t>(sums.s[c]) * 4 / static_cast<int64_t>(sums.n));
  return Rgb{v[0], v[1], v[2]};
}

int64_t colourError(const ColourSums& sums) {
  int64_t e = 0;
  for (int c = 0; c < 3; ++c)
    e += kWeight[c] * static_cast<int64_t>(channelError(sums.n, sums.s[c], sums.ss[c]));
  return e;
}

bool onLowSide(uint32_t key, int32_t candidate) {
  const uint32_t t = static_cast<uint32_t>(candidate) & 63;
  const uint32_t limit[3] = {(candidate & 64) ? 63 : t, (candidate & 128) ? 63 : t,
                             (candidate & 256) ? 63 : t};
  for (int c = 0; c < 3; ++c) {
    if (channelOf(key, c) > limit[c]) return false;
  }
  return true;
}

Split bestSplit(std::span<const KeyCount> keys) {
  Split out;
  if (keys.size() < 2) return out;
  out.possible = true;
  if (keys.size() == 2) {
    // Two keys: one each side, each its own colour.
    ColourSums a, b;
    a.add(keys[0].key, 1);
    b.add(keys[1].key, 1);
    out.lowKeys = 1;
    out.low = weightedMean(a);
    out.high = weightedMean(b);
    return out;
  }

  // Bits 6-8 of a candidate (its "pattern") lift the limits of red, green
  // and blue; the remaining channels share the limit t. So a key is on the
  // low side of candidate (pattern, t) exactly when the largest of its
  // limited channels is at most t. Bucketing every key by that largest
  // channel, per pattern, and summing the buckets up to t gives the low
  // side of every candidate; the high side is the rest. Pattern 7 limits
  // nothing: its high side is always empty.
  constexpr int kPatterns = 7;
  uint64_t bucket[kPatterns][64][kRow] = {};
  for (const KeyCount& kc : keys) {
    const uint64_t r = channelOf(kc.key, 0), g = channelOf(kc.key, 1), b = channelOf(kc.key, 2);
    const uint64_t c = kc.count;
    const uint64_t row[kRow] = {c, c * r, c * g, c * b, c * r * r, c * g * g, c * b * b, 1};
    const uint64_t gb = std::max(g, b), rb = std::max(r, b), rg = std::max(r, g);
    const uint64_t largest[kPatterns] = {std::max(rg, b), gb, rb, b, rg, g, r};
    for (int p = 0; p < kPatterns; ++p) {
      uint64_t* into = bucket[p][largest[p]];
      for (int j = 0; j < kRow; ++j)
        into[j] += row[j];
    }
  }
  uint64_t total[kRow] = {};
  for (int t = 0; t < 64; ++t) {
    for (int j = 0; j < kRow; ++j)
      total[j] += bucket[0][t][j];
  }

  // Candidates in increasing order c = pattern * 64 + t; the first of equal
  // sums stays.
  bool found = false;
  int64_t bestSum = 0;
  uint64_t bestLow[kRow] = {};
  for (int p = 0; p < kPatterns; ++p) {
    uint64_t low[kRow] = {};
    for (int t = 0; t < 64; ++t) {
      for (int j = 0; j < kRow; ++j)
        low[j] += bucket[p][t][j];
      if (low[kKeys] == 0) continue;
      if (low[kKeys] == total[kKeys]) break;  // the high side is empty from here on
      uint64_t high[kRow];
      for (int j = 0; j < kRow; ++j)
        high[j] = total[j] - low[j];
      const int64_t sum = colourError(sumsOf(low)) + colourError(sumsOf(high));
      if (!found || sum < bestSum) {
        found = true;
        bestSum = sum;
        out.candidate = p * 64 + t;
        std::memcpy(bestLow, low, sizeof low);
      }
    }
  }
  // Distinct keys always differ in some channel, so limiting only that
  // channel separates them: a run of distinct keys always finds one.
  if (!found) {
    out.possible = false;
    return out;
  }
  uint64_t bestHigh[kRow];
  for (int j = 0; j < kRow; ++j)
    bestHigh[j] = total[j] - bestLow[j];
  const ColourSums lowSums = sumsOf(bestLow), highSums = sumsOf(bestHigh);
  out.low = weightedMean(lowSums);
  out.high = weightedMean(highSums);
  out.lowError = colourError(lowSums);
  out.highError = colourError(highSums);
  out.lowKeys = static_cast<uint32_t>(bestLow[kKeys]);
  return out;
}

std::vector<Rgb> splitIntoBoxes(const uint32_t* histogram, uint32_t target,
                                const SplitProgress& progress) {
  std::vector<KeyCount> keys;
  for (uint32_t key = 0; key < kHistogramEntries; ++key) {
    if (histogram[key]) keys.push_back(KeyCount{key, histogram[key]});
  }
  if (keys.empty() || target == 0) return {};

  struct Box {
    uint32_t begin = 0, end = 0;  // run of `keys`
    Rgb colour;
    int64_t error = 0;
    bool splitKnown = false;
    Split split;
  };
  std::vector<Box> boxes;
  boxes.reserve(target);
  {
    ColourSums all;
    for (const KeyCount& kc : keys)
      all.add(kc.key, kc.count);
    Box first;
    first.end = static_cast<uint32_t>(keys.size());
    first.colour = weightedMean(all);
    first.error = colourError(all);
    boxes.push_back(first);
  }

  auto computeSplit = [&](Box& box) {
    if (box.splitKnown) return;
    box.split = bestSplit(std::span<const KeyCount>(keys).subspan(box.begin, box.end - box.begin));
    box.splitKnown = true;
  };

  std::vector<KeyCount> highSide;
  size_t newest = 0;
  bool firstText = true;
  while (boxes.size() < target) {
    const int percent = static_cast<int>(100 * (boxes.size() - 1) / target + 1);
    if (progress && progress(percent, firstText)) break;
    firstText = false;

    computeSplit(boxes[newest]);
    size_t chosen = 0;
    int64_t bestGain = 0;
    bool any = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& box = boxes[i];
      if (!box.splitKnown) continue;
      const int64_t gain =
          box.split.possible ? box.error - (box.split.lowError + box.split.highError) : 0;
      if (!any || gain > bestGain) {
        any = true;
        bestGain = gain;
        chosen = i;
      }
    }
    if (!any || bestGain <= 0) break;

    // The chosen box keeps its low side, both sides in increasing key order.
    Box& box = boxes[chosen];
    const Split split = box.split;
    if (split.candidate >= 0) {
      highSide.clear();
      uint32_t write = box.begin;
      for (uint32_t i = box.begin; i < box.end; ++i) {
        if (onLowSide(keys[i].key, split.candidate)) {
          keys[write++] = keys[i];
        } else {
          highSide.push_back(keys[i]);
        }
      }
      std::copy(highSide.begin(), highSide.end(), keys.begin() + write);
    }
    Box high;
    high.begin = box.begin + split.lowKeys;
    high.end = box.end;
    high.colour = split.high;
    high.error = split.highError;
    box.end = high.begin;
    box.colour = split.low;
    box.error = split.lowError;
    box.splitKnown = false;
    boxes.push_back(high);
    newest = boxes.size() - 1;
    computeSplit(boxes[chosen]);
  }

  std::vector<Rgb> colours;
  colours.reserve(boxes.size());
  for (const Box& box : boxes)
    colours.push_back(box.colour);
  return colours;
}

StaticShare staticShare(PaletteRange range) {
  StaticShare share;
  if (range.end <= range.first) return share;
  // Entries of the range that lie in 0-9, then those in 246-255 (not
  // counting any twice when the range is short).
  share.lo = range.first < 10 ? std::min<uint32_t>(10, range.end) - range.first : 0;
  const uint32_t highStart = std::max<uint32_t>(246, range.first + share.lo);
  share.hi = range.end > highStart ? range.end - highStart : 0;
  return share;
}

void quantiseIntoPalette(uint8_t* palette768, uint32_t* histogram, PaletteRange range,
                         StaticShare share, const uint32_t* usage256, MessageCallback callback) {
  if (range.end <= range.first) return;
  const uint32_t count = range.end - range.first;
  if (share.lo + share.hi >= count) return;

  // The static colours of the share are there already; the quantiser makes
  // the others.
  auto removeStatic = [&](uint32_t entry) {
    const uint8_t* c = kStaticColours[entry < 10 ? entry : entry - 236];
    histogram[colourKey((uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2])] = 0;
  };
  for (uint32_t e = range.first; e < range.first + share.lo; ++e)
    removeStatic(e);
  for (uint32_t e = range.end - share.hi; e < range.end; ++e)
    removeStatic(e);

  const uint32_t first = range.first + share.lo;
  const uint32_t target = count - share.lo - share.hi;
  const std::vector<Rgb> colours =
      splitIntoBoxes(histogram, target, [&](int percent, bool firstText) {
        if (!callback) return false;
        char text[64];
        std::snprintf(text, sizeof text, "Reducing the number of colors (%i%%)...", percent);
        return callback(text, firstText ? 1 : 0) != 0;
      });
  if (colours.empty()) return;

  if (callback) callback("Minimizing palette changes...", 1);
  std::vector<Rgb> old(target);
  std::memcpy(old.data(), palette768 + 3 * size_t{first}, 3 * size_t{target});
  const std::vector<Rgb> placed =
      reorderPalette(old, first, std::span<const uint32_t>(usage256 + first, target), colours);
  std::memcpy(palette768 + 3 * size_t{first}, placed.data(), 3 * size_t{target});
}

}  // namespace qov::ginput
