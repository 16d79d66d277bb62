// Placing new palette colours into the slots on screen: the tie rules of the
// two assignments, the choice between them, and the guarantee that matters
// to a viewer: a palette that only reorders the colours on screen changes
// no pixel that is shown.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "ginput/palette/palette_order.h"

using namespace qov::ginput;

namespace {

std::vector<Rgb> greys(uint32_t n, uint32_t step) {
  std::vector<Rgb> out;
  for (uint32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint8_t>(i * step);
    out.push_back(Rgb{v, v, v});
  }
  return out;
}

TEST(PaletteOrder, Distances) {
  EXPECT_EQ(colourDistance(Rgb{0, 0, 0}, Rgb{0, 0, 0}), 0);
  EXPECT_EQ(colourDistance(Rgb{0, 0, 0}, Rgb{3, 4, 0}), 500);
  EXPECT_EQ(colourDistance(Rgb{0, 0, 0}, Rgb{1, 1, 0}), 141);          // 141.42
  EXPECT_EQ(colourDistance(Rgb{0, 0, 0}, Rgb{255, 255, 255}), 44167);  // the largest
}

TEST(PaletteOrder, AReorderedPaletteKeepsEveryShownColour) {
  // 236 distinct colours in entries 10-245, about half of them shown, and
  // the same colours again in a shuffled order.
  std::mt19937 rng(7);
  std::set<std::tuple<int, int, int>> seen;
  std::vector<Rgb> old;
  while (old.size() < 236) {
    const Rgb c{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                static_cast<uint8_t>(rng())};
    if (seen.insert({c.r, c.g, c.b}).second) old.push_back(c);
  }
  std::vector<uint32_t> usage(236);
  for (uint32_t& u : usage)
    u = (rng() & 1) ? rng() % 5000 + 1 : 0;
  std::vector<Rgb> fresh = old;
  for (size_t i = fresh.size() - 1; i > 0; --i)
    std::swap(fresh[i], fresh[rng() % (i + 1)]);

  const std::vector<Rgb> placed = reorderPalette(old, 10, usage, fresh);
  EXPECT_EQ(changeCost(old, usage, placed), 0u);
  for (size_t s = 0; s < old.size(); ++s) {
    if (usage[s]) {
      EXPECT_EQ(placed[s], old[s]) << "slot " << s;
    }
  }
  // Every new colour is placed once.
  std::multiset<std::tuple<int, int, int>> a, b;
  for (const Rgb& c : placed)
    a.insert({c.r, c.g, c.b});
  for (const Rgb& c : fresh)
    b.insert({c.r, c.g, c.b});
  EXPECT_EQ(a, b);
}

TEST(PaletteOrder, FewerColoursThanSlotsLeaveTheOtherSlotsAlone) {
  // One new colour near grey 96 (slot 3 of greys 0, 32, 64, ...).
  const std::vector<Rgb> old = greys(8, 32);
  const std::vector<uint32_t> usage(8, 0);
  const std::vector<Rgb> placed = reorderPalette(old, 0, usage, std::vector<Rgb>{{100, 96, 90}});
  for (size_t s = 0; s < old.size(); ++s)
    EXPECT_EQ(placed[s], s == 3 ? (Rgb{100, 96, 90}) : old[s]) << s;
}

// One assignment of new colours to slots, as both walks make it.
struct TieCase {
  const char* what;
  std::vector<Rgb> old;
  uint32_t firstEntry;
  std::vector<uint32_t> usage;
  std::vector<Rgb> fresh;
  SlotChoice coloursFirst;  // the slot of each new colour
  SlotChoice slotsFirst;
};

TEST(PaletteOrder, TieRules) {
  const Rgb black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128};
  const TieCase cases[] = {
      // Walking the slots, the used slot is the most urgent to fill and,
      // with no other colour to compare, takes the colour.
      {"an unused slot is cheaper than a used one that is nearer",
       {Rgb{0, 0, 10}, white},
       0,
       {10, 0},
       {black},
       {1},
       {0}},
      {"on equal cost the more used slot wins", {grey, grey}, 0, {0, 7}, {grey}, {1}, {1}},
      {"on equal cost and use the nearer slot wins",
       {Rgb{10, 10, 10}, Rgb{5, 5, 5}},
       0,
       {0, 0},
       {black},
       {1},
       {1}},
      // Colours 4 and 5 match entries 4 and 5 exactly; the last slot
      // (entry 6) goes to the nearest index left, 3.
      {"on a full tie the entry number nearest the colour index wins",
       {grey, grey, grey},
       4,
       {0, 0, 0},
       {grey, grey, grey, grey, grey, grey},
       {-1, -1, -1, 2, 0, 1},
       {-1, -1, -1, 2, 0, 1}},
      // Colour 1 (index 1) sits nearer entry 1 than colour 0 does, so it
      // is placed first and takes it.
      {"colour index against entry number decides which colour is placed first",
       {grey, grey},
       1,
       {0, 0},
       {grey, grey},
       {1, 0},
       {1, 0}},
      // Both colours are placed nearest to their own old colours; the pair
      // with the smaller distance is the more urgent, but the runner-up with
      // the larger distance wins the regret test, so the first colour placed
      // takes the runner-up's slot.
      {"in the regret test the larger distance wins",
       {black, white},
       0,
       {0, 0},
       {Rgb{0, 0, 10}, Rgb{255, 255, 200}},
       {1, 0},
       {1, 0}},
  };
  for (const TieCase& c : cases) {
    EXPECT_EQ(assignColoursFirst(c.old, c.firstEntry, c.usage, c.fresh), c.coloursFirst) << c.what;
    EXPECT_EQ(assignSlotsFirst(c.old, c.firstEntry, c.usage, c.fresh), c.slotsFirst) << c.what;
  }
}

TEST(PaletteOrder, TheCheaperAssignmentIsInstalled) {
  const Rgb a{180, 60, 0}, b{120, 0, 0}, c{0, 60, 0}, black{0, 0, 0}, red{180, 0, 0};
  // Colours first: black takes the unused slot 2 and red replaces (120, 0,
  // 0), cost 2 x 6000. Slots first: red takes slot 0 and black slot 1,
  // cost 2 x 6000 + 2 x 12000.
  {
    const std::vector<Rgb> old = {a, b, c};
    const std::vector<uint32_t> usage = {2, 2, 0};
    const std::vector<Rgb> fresh = {black, red};
    EXPECT_EQ(assignColoursFirst(old, 0, usage, fresh), (SlotChoice{2, 1}));
    EXPECT_EQ(assignSlotsFirst(old, 0, usage, fresh), (SlotChoice{1, 0}));
    EXPECT_EQ(reorderPalette(old, 0, usage, fresh), (std::vector<Rgb>{a, red, black}));
  }
  // Equal costs (6000 each): the slots-first result is installed.
  {
    const Rgb olive{120, 60, 0};
    const std::vector<Rgb> old = {red, b};
    const std::vector<uint32_t> usage = {0, 1};
    const std::vector<Rgb> fresh = {olive, red};
    const std::vector<Rgb> colours =
        applyChoice(old, fresh, assignColoursFirst(old, 0, usage, fresh));
    const std::vector<Rgb> slots = applyChoice(old, fresh, assignSlotsFirst(old, 0, usage, fresh));
    EXPECT_EQ(colours, (std::vector<Rgb>{red, olive}));
    EXPECT_EQ(slots, (std::vector<Rgb>{olive, red}));
    EXPECT_EQ(changeCost(old, usage, colours), 6000u);
    EXPECT_EQ(changeCost(old, usage, slots), 6000u);
    EXPECT_EQ(reorderPalette(old, 0, usage, fresh), slots);
  }
}

}  // namespace
