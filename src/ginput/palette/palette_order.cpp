#include "ginput/palette/palette_order.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qov::ginput {

uint16_t colourDistance(Rgb a, Rgb b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  // At most 100 * sqrt(3 * 255^2) = 44167, so 16 bits hold it.
  return static_cast<uint16_t>(std::lround(100.0 * std::sqrt(double(dr * dr + dg * dg + db * db))));
}

namespace {

// One colour placed in one slot, with what decides between such pairs.
struct Pair {
  uint64_t w = 0;      // usage x distance
  uint32_t u = 0;      // usage of the slot
  uint16_t d = 0;      // distance
  uint32_t apart = 0;  // |colour index - slot's entry number|
};

// Rule of the best partner: the smaller cost, then the more used slot, the
// nearer colour, the index nearer the entry number. Equal pairs: the one met
// first stays, so this is strict.
bool betterPartner(const Pair& a, const Pair& b) {
  if (a.w != b.w) return a.w < b.w;
  if (a.u != b.u) return a.u > b.u;
  if (a.d != b.d) return a.d < b.d;
  return a.apart < b.apart;
}

// Rule of the most urgent pair: the larger cost first, then the more used
// slot, the nearer colour, the index nearer the entry number. Strict too.
bool moreUrgent(const Pair& a, const Pair& b) {
  if (a.w != b.w) return a.w > b.w;
  if (a.u != b.u) return a.u > b.u;
  if (a.d != b.d) return a.d < b.d;
  return a.apart < b.apart;
}

// The regret test: whether the runner-up pair beats the chosen one. Unlike
// the urgency rule, a larger distance wins here.
bool beatsChosen(const Pair& runnerUp, const Pair& chosen) {
  if (runnerUp.w != chosen.w) return runnerUp.w > chosen.w;
  if (runnerUp.u != chosen.u) return runnerUp.u > chosen.u;
  if (runnerUp.d != chosen.d) return runnerUp.d > chosen.d;
  return runnerUp.apart < chosen.apart;
}

// Distances of every colour to every slot, computed once.
class PairTable {
 public:
  PairTable(std::span<const Rgb> old, uint32_t firstEntry, std::span<const uint32_t> usage,
            std::span<const Rgb> fresh)
      : slots_(static_cast<uint32_t>(old.size())),
        colours_(static_cast<uint32_t>(fresh.size())),
        firstEntry_(firstEntry),
        usage_(usage),
        distance_(size_t{slots_} * colours_) {
    for (uint32_t k = 0; k < colours_; ++k) {
      for (uint32_t s = 0; s < slots_; ++s)
        distance_[size_t{k} * slots_ + s] = colourDistance(old[s], fresh[k]);
    }
  }

  uint32_t slots() const { return slots_; }
  uint32_t colours() const { return colours_; }

  Pair pair(uint32_t k, uint32_t s) const {
    Pair p;
    p.u = usage_[s];
    p.d = distance_[size_t{k} * slots_ + s];
    p.w = uint64_t{p.u} * p.d;
    const int64_t entry = int64_t{firstEntry_} + s;
    p.apart = static_cast<uint32_t>(std::llabs(int64_t{k} - entry));
    return p;
  }

 private:
  uint32_t slots_;
  uint32_t colours_;
  uint32_t firstEntry_;
  std::span<const uint32_t> usage_;
  std::vector<uint16_t> distance_;
};

constexpr int32_t kNone = -1;

}  // namespace

SlotChoice assignColoursFirst(std::span<const Rgb> old, uint32_t firstEntry,
                              std::span<const uint32_t> usage, std::span<const Rgb> fresh) {
  const PairTable t(old, firstEntry, usage, fresh);
  const uint32_t colours = t.colours();
  const uint32_t slots = t.slots();
  SlotChoice choice(colours, kNone);
  std::vector<bool> slotTaken(slots, false);
  // Each colour's best free slot. Taking other slots never changes a best
  // slot (the rule is a strict order), so it is searched again only when
  // that very slot is taken.
  std::vector<int32_t> best(colours, kNone);
  auto bestSlotOf = [&](uint32_t k) {
    if (best[k] != kNone && !slotTaken[static_cast<size_t>(best[k])]) return;
    best[k] = kNone;
    Pair bestPair;
    for (uint32_t s = 0; s < slots; ++s) {
      if (slotTaken[s]) continue;
      const Pair p = t.pair(k, s);
      if (best[k] == kNone || betterPartner(p, bestPair)) {
        best[k] = static_cast<int32_t>(s);
        bestPair = p;
      }
    }
  };

  const uint32_t rounds = std::min(colours, slots);
  for (uint32_t round = 0; round < rounds; ++round) {
    int32_t k1 = kNone, k2 = kNone;
    Pair p1, p2;
    for (uint32_t k = 0; k < colours; ++k) {
      if (choice[k] != kNone) continue;
      bestSlotOf(k);
      const Pair p = t.pair(k, static_cast<uint32_t>(best[k]));
      if (k1 == kNone || moreUrgent(p, p1)) {
        // The former leader was the first-met most urgent of all colours
        // seen, so it now leads the others.
        k2 = k1;
        p2 = p1;
        k1 = static_cast<int32_t>(k);
        p1 = p;
      } else if (k2 == kNone || moreUrgent(p, p2)) {
        k2 = static_cast<int32_t>(k);
        p2 = p;
      }
    }
    const int32_t slot = (k2 != kNone && beatsChosen(p2, p1)) ? best[static_cast<size_t>(k2)]
                                                              : best[static_cast<size_t>(k1)];
    choice[static_cast<size_t>(k1)] = slot;
    slotTaken[static_cast<size_t>(slot)] = true;
  }
  return choice;
}

SlotChoice assignSlotsFirst(std::span<const Rgb> old, uint32_t firstEntry,
                            std::span<const uint32_t> usage, std::span<const Rgb> fresh) {
  const PairTable t(old, firstEntry, usage, fresh);
  const uint32_t colours = t.colours();
  const uint32_t slots = t.slots();
  SlotChoice choice(colours, kNone);
  std::vector<bool> slotTaken(slots, false);

  // The best colour left for slot s, leaving out `excluded`; kNone when
  // there is none.
  auto bestColourFor = [&](uint32_t s, int32_t excluded) {
    int32_t bestK = kNone;
    Pair bestPair;
    for (uint32_t k = 0; k < colours; ++k) {
      if (choice[k] != kNone || static_cast<int32_t>(k) == excluded) continue;
      const Pair p = t.pair(k, s);
      if (bestK == kNone || betterPartner(p, bestPair)) {
        bestK = static_cast<int32_t>(k);
        bestPair = p;
      }
    }
    return bestK;
  };
  // Each slot's best colour left; searched again only when that colour has
  // been placed (placing others never changes it).
  std::vector<int32_t> best(slots, kNone);

  const uint32_t rounds = std::min(colours, slots);
  for (uint32_t round = 0; round < rounds; ++round) {
    int32_t s1 = kNone;
    Pair p1;
    for (uint32_t s = 0; s < slots; ++s) {
      if (slotTaken[s]) continue;
      if (best[s] == kNone || choice[static_cast<size_t>(best[s])] != kNone)
        best[s] = bestColourFor(s, kNone);
      const Pair p = t.pair(static_cast<uint32_t>(best[s]), s);
      if (s1 == kNone || moreUrgent(p, p1)) {
        s1 = static_cast<int32_t>(s);
        p1 = p;
      }
    }
    const int32_t k1 = best[static_cast<size_t>(s1)];

    // The most urgent pair among every free slot's best colour other than k1.
    int32_t s2 = kNone;
    Pair p2;
    for (uint32_t s = 0; s < slots; ++s) {
      if (slotTaken[s]) continue;
      const int32_t k = best[s] != k1 ? best[s] : bestColourFor(s, k1);
      if (k == kNone) break;  // k1 is the only colour left: no runner-up anywhere
      const Pair p = t.pair(static_cast<uint32_t>(k), s);
      if (s2 == kNone || moreUrgent(p, p2)) {
        s2 = static_cast<int32_t>(s);
        p2 = p;
      }
    }
    const int32_t slot = (s2 != kNone && beatsChosen(p2, p1)) ? s2 : s1;
    choice[static_cast<size_t>(k1)] = slot;
    slotTaken[static_cast<size_t>(slot)] = true;
  }
  return choice;
}

std::vector<Rgb> applyChoice(std::span<const Rgb> old, std::span<const Rgb> fresh,
                             const SlotChoice& choice) {
  std::vector<Rgb> after(old.begin(), old.end());
  for (size_t k = 0; k < choice.size() && k < fresh.size(); ++k) {
    if (choice[k] != kNone) after[static_cast<size_t>(choice[k])] = fresh[k];
  }
  return after;
}

uint64_t changeCost(std::span<const Rgb> old, std::span<const uint32_t> usage,
                    std::span<const Rgb> after) {
  uint64_t total = 0;
  for (size_t s = 0; s < old.size(); ++s)
    total += uint64_t{usage[s]} * colourDistance(old[s], after[s]);
  return total;
}

std::vector<Rgb> reorderPalette(std::span<const Rgb> old, uint32_t firstEntry,
                                std::span<const uint32_t> usage, std::span<const Rgb> fresh) {
  std::vector<Rgb> a = applyChoice(old, fresh, assignColoursFirst(old, firstEntry, usage, fresh));
  std::vector<Rgb> b = applyChoice(old, fresh, assignSlotsFirst(old, firstEntry, usage, fresh));
  return changeCost(old, usage, a) < changeCost(old, usage, b) ? a : b;
}

}  // namespace qov::ginput
