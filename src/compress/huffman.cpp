// The Huffman encoder: counts, a code built with fixed tie-breaks (so that
// the same counts always give the same bits), the preorder tree and the codes,
// all into one QOVFile bit stream.
//
// Memory: the record is one block; the code lengths, the count/code words and
// the working list of the build share a second block sized for the whole
// symbol range at open, so a build allocates nothing of its own except the
// process-wide children tables of the outermost build.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "qovutil/huff.h"
#include "qovutil/memory.h"

namespace {

constexpr uint32_t kByteSymbols = 256;
constexpr uint32_t kWordSymbols = 65536;
// A child id at or above this is inner node (id - kNodeBase); below, a symbol.
constexpr uint32_t kNodeBase = 65536;
// Room for the inner nodes of a full word tree (65535), with some spare.
constexpr uint32_t kScratchEntries = 65552;
constexpr uint32_t kMaxLength = 30;
constexpr uint8_t kNoCode = 255;
// An escape whose recent place was met fewer times than this gets no code.
constexpr uint32_t kEscapeMinCount = 32;

constexpr int32_t kResultNothing = 12;
constexpr int32_t kResultOneSymbol = 20;
constexpr int32_t kResultFailed = -1;

struct ListItem {
  uint32_t weight;
  uint32_t id;
};

// A run of the working list: its items of one weight, linked first to last.
struct Run {
  uint32_t weight;
  uint32_t head, tail;
};

bool isWordMode(const Huff* h) {
  return h->LowBytes != nullptr;
}
uint32_t symbolRange(const Huff* h) {
  return isWordMode(h) ? kWordSymbols : kByteSymbols;
}
uint32_t symbolMask(const Huff* h) {
  return symbolRange(h) - 1;
}

// The tables block: lengths, then the words, then the working list's runs
// and its links (next and previous, by symbol and by inner node).
uint32_t tablesBytes(uint32_t symbols) {
  return symbols * (sizeof(uint8_t) + sizeof(uint32_t) + sizeof(Run) + 4 * sizeof(uint32_t));
}

uint32_t saturatingAdd(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s < a ? UINT32_MAX : s;
}

// Children of inner node k: gChildren[k] (left, the 0 branch) and
// gChildren[kScratchEntries + k] (right). Process-wide and unlocked: the
// outermost HuffStartEncode allocates them, the inner builds of its byte-mode
// encoders borrow them (they run before the outer build merges anything), and
// the outermost releases them on every path.
uint32_t* gChildren = nullptr;

class ScratchLease {
 public:
  ScratchLease() {
    if (gChildren) return;
    gChildren = static_cast<uint32_t*>(utilmalloc(2 * kScratchEntries * sizeof(uint32_t)));
    owner_ = gChildren != nullptr;
  }
  ~ScratchLease() {
    if (!owner_) return;
    utilfree(gChildren);
    gChildren = nullptr;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  bool ok() const { return gChildren != nullptr; }
  uint32_t* left() const { return gChildren; }
  uint32_t* right() const { return gChildren + kScratchEntries; }

 private:
  bool owner_ = false;
};

// The working list of a build, heaviest first. Its insertion rule fixes the
// tie-breaks, and with them the exact codes: a new item goes behind every
// item at least as heavy; when everything from there to the end has one
// weight, the first of those moves to the end and the new item takes its
// place, otherwise the lighter items move up one place.
//
// Kept as runs of equal weight, heaviest run first, the rule needs no item to
// move: the new item joins the end of its weight's run, and when exactly one
// run is lighter, that run's first item goes to its end. Weights of the list
// total at most 2^32, so there are fewer than 2^17 runs, and in practice a
// few hundred: the run array shifts little where the item array would shift
// everything lighter.
class WorkingList {
 public:
  WorkingList(Huff* h, uint32_t symbols)
      : symbols_(symbols),
        runs_(reinterpret_cast<Run*>(h->Codes + symbols)),
        next_(reinterpret_cast<uint32_t*>(runs_ + symbols)),
        prev_(next_ + 2 * symbols) {}

  uint32_t size() const { return size_; }
  uint32_t front() const { return runs_[0].head; }

  void insert(ListItem item) {
    uint32_t lo = 0;
    uint32_t hi = runCount_;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (runs_[mid].weight > item.weight)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == runCount_ || runs_[lo].weight != item.weight) {
      std::memmove(runs_ + lo + 1, runs_ + lo, (runCount_ - lo) * sizeof(Run));
      runs_[lo] = {item.weight, kNone, kNone};
      ++runCount_;
    }
    pushBack(runs_[lo], item.id);
    ++size_;
    if (lo + 2 == runCount_) rotate(runs_[lo + 1]);
  }

  ListItem popLast() {
    Run& run = runs_[runCount_ - 1];
    const uint32_t id = run.tail;
    run.tail = prev(id);
    if (run.tail == kNone)
      --runCount_;
    else
      next(run.tail) = kNone;
    --size_;
    return {run.weight, id};
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Links by symbol, then by inner node.
  uint32_t slot(uint32_t id) const { return id < kNodeBase ? id : symbols_ + (id - kNodeBase); }
  uint32_t& next(uint32_t id) { return next_[slot(id)]; }
  uint32_t& prev(uint32_t id) { return prev_[slot(id)]; }

  void pushBack(Run& run, uint32_t id) {
    prev(id) = run.tail;
    next(id) = kNone;
    if (run.tail == kNone)
      run.head = id;
    else
      next(run.tail) = id;
    run.tail = id;
  }
  void rotate(Run& run) {
    const uint32_t first = run.head;
    if (first == run.tail) return;
    run.head = next(first);
    prev(run.head) = kNone;
    pushBack(run, first);
  }

  uint32_t symbols_;
  Run* runs_;
  uint32_t* next_;
  uint32_t* prev_;
  uint32_t runCount_ = 0;
  uint32_t size_ = 0;
};

void pushRecent(Huff* h, uint32_t s) {
  h->Lasts[2] = h->Lasts[1];
  h->Lasts[1] = h->Lasts[0];
  h->Lasts[0] = s;
}

// Gives each escape a value that no counted symbol uses, searching upwards
// from one past the previous escape's value. When the values run out above
// the previous escape, the escape repeats that value and gets no code: a
// decoder resolves a repeated value to the first escape that has it, and
// HuffEncode never uses a repeat. With all 65536 values counted no escape can
// have a value of its own (a decoder would take that symbol's leaf for the
// escape): returns false.
bool assignEscapes(Huff* h) {
  uint32_t* counts = h->Codes;
  uint32_t start = 0;
  for (int j = 0; j < 3; ++j) {
    uint32_t v = start;
    while (v < kWordSymbols && counts[v] != 0)
      ++v;
    if (v == kWordSymbols) {
      if (j == 0) return false;
      h->Escapes[j] = h->Escapes[j - 1];
      start = kWordSymbols;
      continue;
    }
    if (h->Escapes[j] < kEscapeMinCount)
      h->Lengths[v] = kNoCode;
    else
      counts[v] = h->Escapes[j];
    h->Escapes[j] = v;
    start = v + 1;
  }
  return true;
}

// True when escape i has a value of its own (not a repeat of an earlier one).
bool escapeUsable(const Huff* h, int i) {
  for (int k = 0; k < i; ++k)
    if (h->Escapes[k] == h->Escapes[i]) return false;
  return true;
}

void writeEscapes(const Huff* h) {
  for (uint32_t e : h->Escapes)
    QOVFilePutBits(h->Output, e, 16);
}

void writeLeafValue(Huff* h, uint32_t s) {
  if (isWordMode(h)) {
    HuffEncode(h->LowBytes, s & 0xFF);
    HuffEncode(h->HighBytes, s >> 8);
  } else {
    QOVFilePutBits(h->Output, s, 8);
  }
}

// The walks below keep one pending entry per level plus the current pair, so
// a tree no deeper than kMaxLength fits a fixed stack.
constexpr uint32_t kStackSize = kMaxLength + 3;

// Stores every leaf's path from the root (first branch in bit 0) and depth.
// Returns false as soon as a leaf would lie deeper than kMaxLength.
bool assignCodes(Huff* h, const ScratchLease& scratch, uint32_t root) {
  struct Pending {
    uint32_t id, code, depth;
  };
  Pending stack[kStackSize];
  uint32_t top = 0;
  stack[top++] = {kNodeBase + root, 0, 0};
  while (top) {
    const Pending p = stack[--top];
    if (p.id < kNodeBase) {
      h->Codes[p.id] = p.code;
      h->Lengths[p.id] = static_cast<uint8_t>(p.depth);
      continue;
    }
    if (p.depth == kMaxLength) return false;  // its children would be too deep
    const uint32_t k = p.id - kNodeBase;
    assert(top + 2 <= kStackSize);
    stack[top++] = {scratch.right()[k], p.code | 1u << p.depth, p.depth + 1};
    stack[top++] = {scratch.left()[k], p.code, p.depth + 1};
  }
  return true;
}

// The preorder body of the root: left child, then right child; a leaf as a 0
// bit and its value, an inner node as a 1 bit and its own body.
void writeBody(Huff* h, const ScratchLease& scratch, uint32_t root) {
  uint32_t stack[kStackSize];
  uint32_t top = 0;
  stack[top++] = scratch.right()[root];
  stack[top++] = scratch.left()[root];
  while (top) {
    const uint32_t id = stack[--top];
    if (id < kNodeBase) {
      QOVFilePutBits(h->Output, 0, 1);
      writeLeafValue(h, id);
      continue;
    }
    QOVFilePutBits(h->Output, 1, 1);
    const uint32_t k = id - kNodeBase;
    assert(top + 2 <= kStackSize);
    stack[top++] = scratch.right()[k];
    stack[top++] = scratch.left()[k];
  }
}

}  // namespace

QOV_API Huff* HuffOpen(uint8_t byteMode) {
  auto* h = static_cast<Huff*>(utilmalloc(sizeof(Huff)));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof(Huff));
  const uint32_t symbols = byteMode ? kByteSymbols : kWordSymbols;
  auto* tables = static_cast<uint8_t*>(utilmalloc(tablesBytes(symbols)));
  if (!tables) {
    utilfree(h);
    return nullptr;
  }
  // Lengths of never-counted symbols stay defined (0) for a caller that codes
  // one by mistake.
  std::memset(tables, 0, symbols * (sizeof(uint8_t) + sizeof(uint32_t)));
  h->Lengths = tables;
  h->Codes = reinterpret_cast<uint32_t*>(tables + symbols);
  if (!byteMode) {
    h->LowBytes = HuffOpen(1);
    h->HighBytes = HuffOpen(1);
    if (!h->LowBytes || !h->HighBytes) {
      HuffClose(h);
      return nullptr;
    }
  }
  return h;
}

QOV_API void HuffSetOutput(Huff* h, QOVFile* file) {
  if (!h) return;
  h->Output = file;
  if (h->LowBytes) h->LowBytes->Output = file;
  if (h->HighBytes) h->HighBytes->Output = file;
}

QOV_API void HuffInitStats(Huff* h) {
  if (!h) return;
  std::memset(h->Codes, 0, symbolRange(h) * sizeof(uint32_t));
  h->HasStats = 0;
  HuffInitLasts(h);
  std::memset(h->Escapes, 0, sizeof(h->Escapes));
}

QOV_API void HuffInitLasts(Huff* h) {
  if (!h) return;
  std::memset(h->Lasts, 0, sizeof(h->Lasts));
}

QOV_API void HuffAddStat(Huff* h, uint32_t symbol) {
  if (!h) return;
  h->HasStats = 1;
  const uint32_t s = symbol & symbolMask(h);
  uint32_t& count = h->Codes[s];
  if (isWordMode(h)) {
    for (int i = 0; i < 3; ++i) {
      if (s != h->Lasts[i]) continue;
      h->Escapes[i] = saturatingAdd(h->Escapes[i], 1);
      if (count == 0) count = 1;  // the symbol still needs a code of its own
      if (i != 0) pushRecent(h, s);
      return;
    }
    pushRecent(h, s);
  }
  // Saturates: a count that wrapped to 0 would drop a used symbol from the tree.
  count += count != UINT32_MAX;
}

QOV_API int32_t HuffStartEncode(Huff* h) {
  if (!h) return kResultFailed;
  HuffInitLasts(h);
  h->TooDeep = 0;
  if (!h->HasStats) {
    QOVFilePutBits(h->Output, 0, 1);
    return kResultNothing;
  }
  const ScratchLease scratch;
  if (!scratch.ok()) return kResultFailed;
  QOVFilePutBits(h->Output, 1, 1);

  const bool word = isWordMode(h);
  if (word) {
    HuffInitStats(h->LowBytes);
    HuffInitStats(h->HighBytes);
    if (!assignEscapes(h)) return kResultFailed;
  }

  const uint32_t symbols = symbolRange(h);
  WorkingList list(h, symbols);
  for (uint32_t s = 0; s < symbols; ++s) {
    if (h->Codes[s] == 0) continue;
    list.insert({h->Codes[s], s});
    if (word) {
      HuffAddStat(h->LowBytes, s & 0xFF);
      HuffAddStat(h->HighBytes, s >> 8);
    }
  }
  if (word) {
    // Byte trees of at most 256 leaves whose weights total at most 65536
    // cannot be deeper than 30, so these builds always succeed.
    HuffStartEncode(h->LowBytes);
    HuffStartEncode(h->HighBytes);
  }

  if (list.size() == 1) {
    const uint32_t s = list.front();
    h->Lengths[s] = 0;
    h->Codes[s] = 0;
    if (word) writeEscapes(h);
    QOVFilePutBits(h->Output, 0, 1);
    writeLeafValue(h, s);
    QOVFilePutBits(h->Output, 0, 1);
    return kResultOneSymbol;
  }

  uint32_t nodes = 0;
  while (list.size() > 1) {
    const ListItem right = list.popLast();
    const ListItem left = list.popLast();
    scratch.left()[nodes] = left.id;
    scratch.right()[nodes] = right.id;
    list.insert({saturatingAdd(left.weight, right.weight), kNodeBase + nodes});
    ++nodes;
  }
  const uint32_t root = nodes - 1;
  if (!assignCodes(h, scratch, root)) {
    h->TooDeep = 1;
    return kResultFailed;
  }
  if (word) writeEscapes(h);
  QOVFilePutBits(h->Output, 1, 1);
  writeBody(h, scratch, root);
  QOVFilePutBits(h->Output, 0, 1);
  h->SymbolBytes = 0;
  h->BitCount = 0;
  return static_cast<int32_t>(8 * (nodes + 1) + 8);
}

QOV_API void HuffEncode(Huff* h, uint32_t symbol) {
  if (!h) return;
  const uint32_t s = symbol & symbolMask(h);
  uint32_t coded = s;
  if (isWordMode(h)) {
    for (int i = 0; i < 3; ++i) {
      // Masked: before the first build Escapes hold counts, not values.
      const uint32_t e = h->Escapes[i] & 0xFFFF;
      if (s == h->Lasts[i] && h->Lengths[e] < h->Lengths[s] && escapeUsable(h, i)) {
        coded = e;
        break;
      }
    }
    if (s != h->Lasts[0]) pushRecent(h, s);
    h->SymbolBytes += 2;
  } else {
    h->SymbolBytes += 1;
  }
  const uint32_t length = h->Lengths[coded];
  h->BitCount += length;
  QOVFilePutBits(h->Output, h->Codes[coded], length);
}

QOV_API void HuffClose(Huff* h) {
  if (!h) return;
  HuffClose(h->LowBytes);
  HuffClose(h->HighBytes);
  utilfree(h->Lengths);
  utilfree(h);
}
