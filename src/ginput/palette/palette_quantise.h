// The palette quantiser: the colours of a histogram of 18-bit keys (6 bits a
// channel, r6 * 4096 + g6 * 64 + b6) reduced to at most a target number by
// greedy box splitting, then placed into a palette range.
//
// The distinct keys, in increasing order, start as one box. A box is a
// contiguous run of that list; its colour is the weighted mean of its keys
// and its error the weighted squared distance of its keys from that mean,
// with the weights 30, 58 and 12 for red, green and blue. Each round the box
// whose best split lowers the error most is split in two, until there are
// enough boxes or no split lowers the error any more.
//
// A box's best split is the best of 512 candidates: candidate c puts on the
// low side the keys whose channels all lie within their limits, each limit
// being c & 63, or 63 (no limit) for red when bit 6 of c is set, for green
// when bit 7 is and for blue when bit 8 is. The split whose two sides have
// the smallest sum of errors wins, the first on equal sums. Splits are
// searched through the moments of each side (count, sums of the channels and
// of their squares), so each box costs one pass over its keys whatever the
// number of candidates; means and errors come out exactly as if summed key
// by key.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ginput/gfile_convert.h"
#include "ginput/palette/palette_order.h"
#include "qovutil/api.h"

namespace qov::ginput {

constexpr uint32_t kHistogramEntries = 1u << 18;

// The moments of a set of keys: pixel count, per channel the sums of count x
// channel and count x channel^2 (6-bit channels).
struct ColourSums {
  uint64_t n = 0;
  uint64_t s[3] = {};   // red, green, blue
  uint64_t ss[3] = {};  // red^2, green^2, blue^2

  void add(uint32_t key, uint32_t count);
};

// Per channel (sum of count x channel6) x 4 / count, so 0-252. The set must
// not be empty.
Rgb weightedMean(const ColourSums& sums);
// Sum over the keys of count x (30 dr^2 + 58 dg^2 + 12 db^2), each
// difference taken between the 6-bit channel and the mean's channel >> 2.
int64_t colourError(const ColourSums& sums);

struct KeyCount {
  uint32_t key = 0;
  uint32_t count = 0;
};

// The best split of a run of distinct keys in increasing order.
struct Split {
  bool possible = false;   // false for a single key (or keys that are all equal)
  int32_t candidate = -1;  // 0-511; -1 for the rule of two keys (first key low)
  uint32_t lowKeys = 0;    // keys on the low side
  Rgb low, high;
  int64_t lowError = 0, highError = 0;
};
Split bestSplit(std::span<const KeyCount> keys);

// True when `key` lies on the low side of candidate c.
bool onLowSide(uint32_t key, int32_t candidate);

// Asked before each split with the percentage shown in progress texts and
// whether it is the first; true stops the splitting with the boxes made.
using SplitProgress = std::function<bool(int percent, bool first)>;

// The colours of the boxes, in box order, for the nonzero counters of the
// histogram (kHistogramEntries of them): at most `target` colours, none when
// the histogram is empty or the target 0.
std::vector<Rgb> splitIntoBoxes(const uint32_t* histogram, uint32_t target,
                                const SplitProgress& progress);

// The share of a palette range that the static colours take: `lo` entries
// at its start that lie in 0-9 and `hi` entries at its end that lie in
// 246-255.
struct StaticShare {
  uint32_t lo = 0;
  uint32_t hi = 0;
};
StaticShare staticShare(PaletteRange range);

// Fills palette entries [range.first + lo, range.end - hi) from the
// histogram: the static colours of the share are taken out of the
// histogram (their counters cleared), the rest are split into boxes with
// progress "Reducing the number of colors (n%)..." (a nonzero answer keeps
// the boxes made so far), and the box colours are placed into the entries
// by reorderPalette after "Minimizing palette changes...", weighing each
// entry by usage[entry] (256 counters). Nothing is written when the
// histogram holds no colour.
void quantiseIntoPalette(uint8_t* palette768, uint32_t* histogram, PaletteRange range,
                         StaticShare share, const uint32_t* usage256, MessageCallback callback);

}  // namespace qov::ginput
