// Unpacking the four value trees of a Quintor file's tree data.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "qovutil/memory.h"
#include "quintor/quint_trees.h"

namespace qov::quintor {

namespace {

// Empty trees share this table of one entry: leaf 0, no bits.
uint32_t gEmptyEntry = 0;

struct Marks {
  uint16_t mark[3];
};

// Reads one present value-tree record after its presence bit into t.
bool readValueTree(QuintBits& in, CodeTree& code, unsigned tableBits) {
  ByteTreeStore low, high;
  const bool hasLow = in.bit();
  if (hasLow && !readByteTree(in, low.tree)) return false;
  const bool hasHigh = in.bit();
  if (hasHigh && !readByteTree(in, high.tree)) return false;
  Marks m;
  for (uint16_t& mark : m.mark)
    mark = static_cast<uint16_t>(in.bits(16));

  // The last leaf in preorder equal to mark 0 becomes slot 0; of the others
  // the last equal to mark 1 slot 1, then mark 2 slot 2.
  uint32_t slotLeaf[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  const bool ok = readShape(in, code, [&]() -> uint32_t {
    // An absent byte tree gives the byte 0 and reads nothing.
    uint32_t lo = 0, hi = 0;
    if (hasLow) {
      in.ensure(kMaxCodeBits);
      lo = decodeLeaf(low.tree, in) & 0xFF;
    }
    if (hasHigh) {
      in.ensure(kMaxCodeBits);
      hi = decodeLeaf(high.tree, in) & 0xFF;
    }
    const uint32_t v = lo | hi << 8;
    for (unsigned s = 0; s < 3; ++s) {
      if (v == m.mark[s]) {
        slotLeaf[s] = code.count - 1;
        break;
      }
    }
    return v;
  });
  if (!ok) return false;
  for (unsigned s = 0; s < 3; ++s)
    if (slotLeaf[s] != UINT32_MAX) {
      code.nodes[slotLeaf[s]] |= (s + 1) << kSlotShift;
      code.slotUse = s == 0 && code.slotUse == SlotUse::None ? SlotUse::Latest : SlotUse::Any;
    }
  buildTable(code, tableBits);
  return true;
}

}  // namespace

void makeEmpty(CodeTree& t) {
  t.nodes = &gEmptyEntry;
  t.count = 1;
  t.capacity = 0;
  t.table = &gEmptyEntry;
  t.tableBits = 0;
  t.tableMask = 0;
  t.longest = 0;
  t.slotUse = SlotUse::None;
}

void buildPairTable(PairTable& p, const CodeTree& first, const CodeTree& second) {
  const unsigned bits = std::min(kPairBits, first.longest + second.longest);
  p.mask = (1u << bits) - 1;
  uint32_t pairs = 0;
  for (uint32_t i = 0; i <= p.mask; ++i) {
    // The first table is never wider than `bits`.
    const uint32_t a = first.table[i & first.tableMask];
    if (a & kEntryInner) {
      p.entries[i] = kEntryInner;
      continue;
    }
    // Follow the second code through the bits left, if it ends in them.
    const unsigned taken = a & 63;
    uint32_t node = 0;
    unsigned used = 0;
    while ((second.nodes[node] & kInner) && taken + used < bits) {
      const bool one = (i >> (taken + used++)) & 1;
      node = one ? second.nodes[node] & kIndexMask : node + 1;
    }
    const uint64_t firstLeaf = a & ~63u;
    if (second.nodes[node] & kInner) {
      p.entries[i] = firstLeaf | taken;
    } else {
      p.entries[i] = uint64_t{leafEntry(second.nodes[node], 0)} << 32 | firstLeaf | kEntrySecond |
                     (taken + used);
      ++pairs;
    }
  }
  p.present = 2 * pairs > p.mask;
}

void buildTable(CodeTree& t, unsigned maxBits) {
  const unsigned bits = t.longest < maxBits ? t.longest : maxBits;
  t.tableBits = bits;
  t.tableMask = (1u << bits) - 1;
  // Walk the nodes down to depth `bits`: a leaf fills every entry whose low
  // `depth` bits are its path; an inner node at depth `bits` one entry.
  struct Item {
    uint32_t node, path;
    unsigned depth;
  };
  Item stack[2 * 16 + 2];
  unsigned top = 0;
  stack[top++] = {0, 0, 0};
  while (top) {
    const Item it = stack[--top];
    const uint32_t e = t.nodes[it.node];
    if (!(e & kInner)) {
      const uint32_t entry = leafEntry(e, it.depth);
      for (uint32_t k = it.path; k < (1u << bits); k += 1u << it.depth)
        t.table[k] = entry;
    } else if (it.depth == bits) {
      t.table[it.path] = kEntryInner | it.node << 8 | bits;
    } else {
      stack[top++] = {e & kIndexMask, it.path | 1u << it.depth, it.depth + 1};
      stack[top++] = {it.node + 1, it.path, it.depth + 1};
    }
  }
}

bool readByteTree(QuintBits& in, CodeTree& t) {
  if (!readShape(in, t, [&] { return in.bits(8); })) return false;
  buildTable(t, kByteTableBits);
  return true;
}

QuintTrees* QuintUnpackTrees(const uint8_t* data, const uint8_t* end, const uint32_t reserved[4]) {
  uint32_t capacity[4];
  uint64_t totalNodes = 0;
  for (int i = 0; i < 4; ++i) {
    // Each tree keeps 12 bytes of its reserve for its recent slots.
    capacity[i] = reserved[i] >= 12 ? (reserved[i] - 12) / 4 : 0;
    if (capacity[i] > kMaxValueNodes) capacity[i] = kMaxValueNodes;
    totalNodes += capacity[i];
  }
  const uint64_t bytes = sizeof(QuintTrees) + totalNodes * 4;
  auto* trees = static_cast<QuintTrees*>(utilmalloc(static_cast<uint32_t>(bytes)));
  if (!trees) return nullptr;
  std::memset(static_cast<void*>(trees), 0, offsetof(QuintTrees, fullPairs));
  trees->fullPairs.present = trees->twoColourPairs.present = false;
  uint32_t* nodes = reinterpret_cast<uint32_t*>(trees + 1);
  uint32_t* table = trees->tables;

  QuintBits in(data, end);
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) {
    CodeTree& code = trees->trees[i];
    if (!in.bit()) {
      makeEmpty(code);
      continue;
    }
    code.nodes = nodes;
    code.capacity = capacity[i];
    code.table = table;
    nodes += capacity[i];
    table += 1u << kValueTableBits[i];
    ok = readValueTree(in, code, kValueTableBits[i]);
  }
  if (!ok || in.overrun()) {
    utilfree(trees);
    return nullptr;
  }
  buildPairTable(trees->fullPairs, trees->trees[kFullTree], trees->trees[kFullTree]);
  buildPairTable(trees->twoColourPairs, trees->trees[kColourTree], trees->trees[kMapTree]);
  return trees;
}

void QuintFreeTrees(QuintTrees* trees) {
  if (trees) utilfree(trees);
}

}  // namespace qov::quintor
