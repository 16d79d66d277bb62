// Placing a new set of palette colours into the slots of the palette on
// screen so that the pixels shown change as little as possible.
//
// Slot i is palette entry firstEntry + i with its present colour old[i] and
// usage[i], the number of pixels of the last delivered frame that show it.
// Colour k of the new set (k = 0 ... fresh.size() - 1) costs, in slot i,
//   D(k, i) = round(100 * euclidean distance of the two colours), 16 bits
//   W(k, i) = usage[i] * D(k, i)
// and ties between pairs are broken by the usage, the distance and how far
// the colour's index lies from the slot's entry number, |k - entry|.
//
// Two greedy assignments are made, one walking the colours and one walking
// the slots; the one whose result moves the used pixels less (the sum of
// W over the slots, a slot without a colour keeping its own) is installed,
// the slot-walking one on equal sums.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qov::ginput {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Palette entries are copied to and from runs of Rgb byte for byte.
static_assert(sizeof(Rgb) == 3);

// round(100 * sqrt(dr^2 + dg^2 + db^2)) between two colours.
uint16_t colourDistance(Rgb a, Rgb b);

// The slot chosen for each colour (an index into the slots), or -1 for a
// colour that got none (there were fewer slots than colours).
using SlotChoice = std::vector<int32_t>;

// The colours-first assignment: each round every colour left finds its best
// free slot, the most urgent of these pairs is taken, and when the runner-up
// pair wins the regret comparison, the chosen colour takes the runner-up's
// slot instead.
SlotChoice assignColoursFirst(std::span<const Rgb> old, uint32_t firstEntry,
                              std::span<const uint32_t> usage, std::span<const Rgb> fresh);

// The slots-first assignment: each round every free slot finds its best
// colour left, the most urgent pair names the colour to place, and the
// slot it goes to is decided against the most urgent pair that does not use
// that colour.
SlotChoice assignSlotsFirst(std::span<const Rgb> old, uint32_t firstEntry,
                            std::span<const uint32_t> usage, std::span<const Rgb> fresh);

// The slot colours after an assignment: old colours, with each assigned slot
// holding its new colour.
std::vector<Rgb> applyChoice(std::span<const Rgb> old, std::span<const Rgb> fresh,
                             const SlotChoice& choice);

// Sum over the slots of usage * D(old colour, colour after the assignment).
uint64_t changeCost(std::span<const Rgb> old, std::span<const uint32_t> usage,
                    std::span<const Rgb> after);

// Both assignments, and the slot colours of the cheaper one (the slots-first
// one on equal costs). `old` and `usage` have one entry a slot.
std::vector<Rgb> reorderPalette(std::span<const Rgb> old, uint32_t firstEntry,
                                std::span<const uint32_t> usage, std::span<const Rgb> fresh);

}  // namespace qov::ginput
