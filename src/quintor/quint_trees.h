// Prefix-code trees of the Quintor streams, as the decoders use them.
//
// A tree is an array of 32-bit nodes in preorder: the 0 child of node i is
// node i + 1; an inner node holds kInner | the index of its 1 child; a leaf
// holds its value in bits 0-15 and, when it stands for a recent slot, the
// slot number + 1 in bits 16-17. A lookup table indexed by the next
// tableBits bits gives, per entry, the leaf reached (its node word) or
// kInner | the inner node reached after tableBits bits, and in bits 24-29 the
// bits taken. Longer codes continue bit by bit from that node.
#pragma once

#include <cstdint>

#include "quintor/quint_bits.h"
#include "quintor/quint_codec.h"

namespace qov::quintor {

inline constexpr uint32_t kInner = 0x80000000u;
inline constexpr uint32_t kIndexMask = 0x00FFFFFFu;
inline constexpr uint32_t kLeafMask = 0x0003FFFFu;
inline constexpr unsigned kLengthShift = 24;
inline constexpr unsigned kSlotShift = 16;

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

struct CodeTree {
  uint32_t* nodes = nullptr;
  uint32_t count = 0;     // nodes in use
  uint32_t capacity = 0;  // nodes that fit
  uint32_t* table = nullptr;
  unsigned tableBits = 0;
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
    if (top == 0) break;
    const uint32_t parent = pending[--top];
    t.nodes[parent] = kInner | t.count;
    depth = pendingDepth[top] + 1;
  }
  in.bits(1);  // the closing bit
  return true;
}

// Fills the lookup table of t (1 << t.tableBits entries).
void buildTable(CodeTree& t);

// A tree of one leaf of value 0 read in no bits: what an absent tree decodes.
void makeEmpty(CodeTree& t);

// Decodes one leaf and returns its node word (value and slot bits). The
// reader must hold kMaxCodeBits bits (ensure()).
inline uint32_t decodeLeaf(const CodeTree& t, QuintBits& in) {
  uint32_t e = t.table[in.peek(t.tableBits)];
  in.skip((e >> kLengthShift) & 63);
  if (e & kInner) {
    uint32_t i = e & kIndexMask;
    for (;;) {
      const uint32_t node = t.nodes[i];
      i = in.peek(1) ? node & kIndexMask : i + 1;
      in.skip(1);
      e = t.nodes[i];
      if (!(e & kInner)) break;
    }
  }
  return e & kLeafMask;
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
    tree.tableBits = kByteTableBits;
  }
};

// A value tree with its three recent slots.
struct ValueTree {
  CodeTree code;
  uint16_t slots[3];
};

// Decodes a value: the leaf's value, or a recent slot's; then the slots move
// down when the value differs from slot 0. The reader must hold
// kMaxCodeBits bits.
inline uint32_t decodeValue(ValueTree& t, QuintBits& in) {
  const uint32_t e = decodeLeaf(t.code, in);
  const uint32_t slot = e >> kSlotShift;
  const uint16_t v = slot ? t.slots[slot - 1] : static_cast<uint16_t>(e);
  if (v != t.slots[0]) {
    t.slots[2] = t.slots[1];
    t.slots[1] = t.slots[0];
    t.slots[0] = v;
  }
  return v;
}

enum TreeIndex { kMapTree, kColourTree, kFullTree, kTypeTree };
inline constexpr unsigned kValueTableBits[4] = {12, 12, 12, 10};

}  // namespace qov::quintor

struct qov::quintor::QuintTrees {
  ValueTree trees[4];
  uint32_t tables[3 * 4096 + 1024];
};
