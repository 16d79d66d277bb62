// Prefix-code trees of the Quintor streams, as the decoders use them.
//
// A tree is an array of 32-bit nodes in preorder: the 0 child of node i is
// node i + 1; an inner node holds kInner | the index of its 1 child; a leaf
// holds its value in bits 0-15 and, when it stands for a recent slot, the
// slot number + 1 in bits 16-17.
//
// A lookup table indexed by the next tableBits bits gives, per entry, the
// bits taken in bits 0-5 (so that the shift that drops them needs no mask),
// and either the leaf reached (16 x its slot number + 1 in bits 8-13, value
// in bits 16-31) or kEntryInner and, in bits 8-31, the inner node reached
// after tableBits bits. Longer codes continue bit by bit from that node.
#pragma once

#include <cstdint>

#include "quintor/quint_bits.h"
#include "quintor/quint_codec.h"

namespace qov::quintor {

inline constexpr uint32_t kInner = 0x80000000u;
inline constexpr uint32_t kIndexMask = 0x00FFFFFFu;
inline constexpr unsigned kSlotShift = 16;

inline constexpr uint32_t kEntryInner = 0x40;

// The table entry of a leaf node word reached after `bits` bits.
constexpr uint32_t leafEntry(uint32_t node, unsigned bits) {
  return bits | (node >> kSlotShift) << 12 | (node & 0xFFFF) << 16;
}
// The node word (value, slot bits) of a leaf entry.
constexpr uint32_t entryNode(uint32_t e) {
  return e >> 16 | ((e >> 12) & 3) << kSlotShift;
}

// The suite's encoder never writes codes longer than 30 bits. Deeper trees
// are refused, so that one decode reads at most this many bits (one refill
// is enough) and a hostile tree cannot make every value a long walk.
inline constexpr unsigned kMaxCodeBits = 40;

// A value tree of 65536 distinct leaves has 131071 nodes; no real tree has
// more.
inline constexpr uint32_t kMaxValueNodes = 131071;

// A byte tree of 256 distinct leaves has 511 nodes.
inline constexpr uint32_t kMaxByteNodes = 511;
inline constexpr unsigned kByteTableBits = 8;

enum class SlotUse : uint8_t { None, Latest, Any };

struct CodeTree {
  uint32_t* nodes = nullptr;
  uint32_t count = 0;     // nodes in use
  uint32_t capacity = 0;  // nodes that fit
  uint32_t* table = nullptr;
  unsigned tableBits = 0;  // the table's index width: at most the longest code
  uint32_t tableMask = 0;  // (1 << tableBits) - 1
  unsigned longest = 0;    // bits of the longest code
  // Which recent slots leaves stand for: none, slot 0 alone, or others too.
  SlotUse slotUse = SlotUse::None;
};

// Reads a shape in preorder (1: inner node, its 0 then its 1 subtree; 0: a
// leaf, whose value leafValue() reads) and the closing bit. Returns false when
// the tree has more nodes than fit or is deeper than kMaxCodeBits.
template <typename LeafValue>
bool readShape(QuintBits& in, CodeTree& t, LeafValue leafValue) {
  // Inner nodes whose 0 subtree is being read, with their depths.
  uint32_t pending[kMaxCodeBits + 1];
  unsigned pendingDepth[kMaxCodeBits + 1];
  unsigned top = 0;
  unsigned depth = 0;
  t.count = 0;
  t.longest = 0;
  for (;;) {
    if (t.count >= t.capacity) return false;
    const uint32_t index = t.count++;
    if (in.bit()) {
      if (depth >= kMaxCodeBits) return false;
      pending[top] = index;
      pendingDepth[top++] = depth++;
      continue;
    }
    t.nodes[index] = leafValue();
    if (depth > t.longest) t.longest = depth;
    if (top == 0) break;
    const uint32_t parent = pending[--top];
    t.nodes[parent] = kInner | t.count;
    depth = pendingDepth[top] + 1;
  }
  in.bits(1);  // the closing bit
  return true;
}

// Fills the lookup table of t, indexed by maxBits bits or by fewer when no
// code is that long (a small table stays in the cache).
void buildTable(CodeTree& t, unsigned maxBits);

// A tree of one leaf of value 0 read in no bits: what an absent tree decodes.
void makeEmpty(CodeTree& t);

// Finishes a code longer than the table from the inner-node entry e; the
// reader must hold the rest of the code. Returns the leaf's entry.
[[gnu::always_inline]] inline uint32_t walkEntry(const CodeTree& t, QuintBits& in, uint32_t e) {
  uint32_t i = e >> 8;
  for (;;) {
    const uint32_t node = t.nodes[i];
    i = in.peek(1) ? node & kIndexMask : i + 1;
    in.skip(1);
    const uint32_t next = t.nodes[i];
    if (!(next & kInner)) return leafEntry(next, 0);
  }
}

// Decodes one code and returns its leaf entry. The reader must hold
// kMaxCodeBits bits (ensure()).
inline uint32_t decodeEntry(const CodeTree& t, QuintBits& in) {
  const uint32_t e = in.lookup(t.table, t.tableMask);
  return e & kEntryInner ? walkEntry(t, in, e) : e;
}

// Decodes one leaf and returns its node word (value and slot bits). The
// reader must hold kMaxCodeBits bits (ensure()).
inline uint32_t decodeLeaf(const CodeTree& t, QuintBits& in) {
  return entryNode(decodeEntry(t, in));
}

// Reads a byte tree into t (capacity kMaxByteNodes, table of kByteTableBits
// bits). Returns false when it does not fit.
bool readByteTree(QuintBits& in, CodeTree& t);

// Storage for one byte tree.
struct ByteTreeStore {
  uint32_t nodes[kMaxByteNodes];
  uint32_t table[1u << kByteTableBits];
  CodeTree tree;
  ByteTreeStore() {
    tree.nodes = nodes;
    tree.capacity = kMaxByteNodes;
    tree.table = table;
  }
};

enum TreeIndex { kMapTree, kColourTree, kFullTree, kTypeTree };
inline constexpr unsigned kValueTableBits[4] = {12, 12, 12, 10};

}  // namespace qov::quintor

namespace qov::quintor {

// Two codes read back to back (full then full, colour then map) found with
// one lookup, indexed by the next kPairBits bits (fewer when no two codes
// need them). An entry holds the first leaf in bits 8-31 and, with
// kEntrySecond, the second leaf in bits 40-63, as in a table entry; bits 0-5
// are the bits of the codes it holds. An entry whose first code is longer
// than the index has kEntryInner and takes no bits.
inline constexpr unsigned kPairBits = 12;
inline constexpr uint32_t kEntrySecond = 0x80;
struct PairTable {
  uint64_t entries[1u << kPairBits];
  uint32_t mask = 0;
  bool present = false;
};

// Builds p for `first` then `second`. It is left absent when fewer than half
// of its entries hold two codes: with coded bits as good as random, that is
// how often a lookup would find two.
void buildPairTable(PairTable& p, const CodeTree& first, const CodeTree& second);

}  // namespace qov::quintor

struct qov::quintor::QuintTrees {
  CodeTree trees[4];
  uint32_t tables[3 * 4096 + 1024];
  PairTable fullPairs;       // full, full
  PairTable twoColourPairs;  // colour, map
};
