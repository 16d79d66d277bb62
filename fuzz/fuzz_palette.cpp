// Palette quantiser and placement, fed directly: the input describes a
// palette range, the palette on screen with its slot usage, and a histogram
// of colour keys, which quantiseIntoPalette reduces into the range; the same
// slots then take a list of new colours through both slot assignments.
//
// Layout: byte 0 the range's first entry, byte 1 its entry count less one,
// byte 2 options (bit 0 the static colours' share of the range, bit 1 a
// progress callback, bit 2 that callback cancels the splitting after byte 3
// splits), byte 4 the number of slot records, then those records (red, green,
// blue of the slot's colour on screen, its usage code), then histogram
// records of 4 bytes: a little-endian word whose low 18 bits are the key and
// whose high 14 bits are the count less one. The first records, as colours,
// are also the new colours offered to the assignments.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ginput/gfile_convert.h"
#include "ginput/palette/palette_order.h"
#include "ginput/palette/palette_quantise.h"

namespace {

using qov::ginput::Rgb;

// A placement of c colours into s slots compares up to every colour with
// every slot in each of min(c, s) rounds: work up to s x c x c. Inputs past
// this bound (a full palette of hundreds of distinct colours) are left
// alone, as they only make a run slow; the list offered to the assignments
// is cut to it.
constexpr uint64_t kMaxPlacementWork = uint64_t{1} << 18;

uint64_t placementWork(uint64_t slots, uint64_t colours) {
  return slots * colours * std::min(colours, slots);
}
// Entries outside the range hold this before the call, and must after it.
constexpr uint8_t kUntouched = 0x5A;

uint32_t splitsLeft = 0;
bool cancels = false;

uint8_t progress(const char* text, int32_t) {
  if (!cancels || std::strncmp(text, "Reducing", 8) != 0) return 0;
  if (splitsLeft == 0) return 1;
  --splitsLeft;
  return 0;
}

// Small usages, and large ones whose products with a distance need 64 bits.
uint32_t usageOf(uint8_t code) {
  return uint32_t{code & 0x7Fu} << ((code >> 7) * 24);
}

// A slot assignment's contract: one choice a colour, each a distinct slot or
// none, and as many colours placed as there are slots or colours.
void checkChoice(const qov::ginput::SlotChoice& choice, size_t colours, size_t slots) {
  if (choice.size() != colours) std::abort();
  std::vector<bool> taken(slots, false);
  size_t placed = 0;
  for (int32_t s : choice) {
    if (s == -1) continue;
    if (s < 0 || static_cast<size_t>(s) >= slots || taken[static_cast<size_t>(s)]) std::abort();
    taken[static_cast<size_t>(s)] = true;
    ++placed;
  }
  if (placed != std::min(colours, slots)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  qov::ginput::PaletteRange range;
  range.first = data[0];
  range.end = std::min<uint32_t>(uint32_t{data[0]} + data[1] + 1, 256);
  const bool withStatic = data[2] & 1;
  const bool withCallback = data[2] & 2;
  cancels = data[2] & 4;
  splitsLeft = data[3];
  const size_t slotRecords = std::min<size_t>(data[4], (size - 5) / 4);
  const uint8_t* at = data + 5;

  uint8_t palette[768];
  std::memset(palette, kUntouched, sizeof palette);
  uint32_t usage[256] = {};
  const uint32_t slots = range.end - range.first;
  for (uint32_t i = 0; i < slots; ++i) {
    uint8_t* entry = palette + 3 * size_t{range.first + i};
    if (i < slotRecords) {
      std::memcpy(entry, at + 4 * size_t{i}, 3);
      usage[range.first + i] = usageOf(at[4 * size_t{i} + 3]);
    } else {
      std::memset(entry, 0, 3);
    }
  }
  at += 4 * slotRecords;

  // One histogram for the process; only the keys an input sets are cleared.
  static std::vector<uint32_t> histogram(qov::ginput::kHistogramEntries, 0);
  std::vector<uint32_t> keys;
  std::vector<Rgb> offered;
  for (; at + 4 <= data + size; at += 4) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    const uint32_t key = word & (qov::ginput::kHistogramEntries - 1);
    if (histogram[key] == 0) keys.push_back(key);
    histogram[key] += (word >> 18) + 1;
    if (placementWork(slots, offered.size() + 1) <= kMaxPlacementWork)
      offered.push_back(Rgb{at[0], at[1], at[2]});
  }
  auto clearHistogram = [&] {
    for (uint32_t key : keys)
      histogram[key] = 0;
  };
  // The quantiser makes at most one colour a distinct key.
  if (placementWork(slots, keys.size()) > kMaxPlacementWork) {
    clearHistogram();
    return 0;
  }

  const qov::ginput::StaticShare share =
      withStatic ? qov::ginput::staticShare(range) : qov::ginput::StaticShare{};
  std::vector<Rgb> before(slots);
  std::memcpy(before.data(), palette + 3 * size_t{range.first}, 3 * size_t{slots});
  qov::ginput::quantiseIntoPalette(palette, histogram.data(), range, share, usage,
                                   withCallback ? progress : nullptr);
  // The static colours' counters are cleared by the call itself.
  clearHistogram();

  // Entries outside the range (and the static ones inside it) keep what they
  // had; each entry the quantiser owns holds its old colour or a box mean,
  // whose channels are means of 6-bit values times 4, so at most 252.
  for (uint32_t e = 0; e < 256; ++e) {
    const uint8_t* c = palette + 3 * e;
    const bool owned = e >= range.first + share.lo && e + share.hi < range.end;
    if (e < range.first || e >= range.end) {
      if (c[0] != kUntouched || c[1] != kUntouched || c[2] != kUntouched) std::abort();
      continue;
    }
    const bool kept = before[e - range.first] == Rgb{c[0], c[1], c[2]};
    if (!kept && (!owned || std::max({c[0], c[1], c[2]}) > 252)) std::abort();
  }

  // The assignments, on the slots as they were, with a list of colours that
  // may be longer than the range.
  const std::span<const uint32_t> slotUsage(usage + range.first, slots);
  checkChoice(qov::ginput::assignColoursFirst(before, range.first, slotUsage, offered),
              offered.size(), slots);
  checkChoice(qov::ginput::assignSlotsFirst(before, range.first, slotUsage, offered),
              offered.size(), slots);
  return 0;
}
