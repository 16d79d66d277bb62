// Huffman encoder: exact bit streams for hand-worked statistics, exact streams
// against a plain model of the build for larger random data, and every
// stream decoded back by a tree walker that reads the preorder trees from the
// bits, as a decoder of the stored files does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compress/bit_tree_reader.h"
#include "qovutil/huff.h"
#include "qovutil/qovfile.h"
#include "support/tempdir.h"

namespace {

using qovtest::BitReader;
using qovtest::readByteTree;
using qovtest::readShape;
using qovtest::Tree;
using Bytes = std::vector<unsigned char>;
using Symbols = std::vector<uint32_t>;
using BitString = std::string;  // '0'/'1' in stream order

// ---- bit strings -----------------------------------------------------------

// "1 0 101 v:8" style: a group of 0/1 is bits in stream order (a code from
// the root), "value:n" is a field of n bits, lowest first.
BitString bits(const std::string& fields) {
  BitString out;
  std::istringstream in(fields);
  std::string token;
  while (in >> token) {
    const auto colon = token.find(':');
    if (colon == std::string::npos) {
      out += token;
      continue;
    }
    const uint32_t value = std::stoul(token.substr(0, colon), nullptr, 0);
    const int n = std::stoi(token.substr(colon + 1));
    for (int i = 0; i < n; ++i)
      out += (value >> i) & 1 ? '1' : '0';
  }
  return out;
}

BitString field(uint32_t value, int n) {
  return bits(std::to_string(value) + ":" + std::to_string(n));
}

// Packs a bit string into bytes, bit 0 first, zero padded.
Bytes pack(const BitString& s) {
  Bytes out((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') out[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  return out;
}

// ---- running the encoder ---------------------------------------------------

struct Encoded {
  std::vector<int32_t> results;  // HuffStartEncode of each block
  Bytes stream;
  std::vector<uint32_t> symbolBytes, bitCounts;  // after each block's coding
};

// Codes each block with one handle into one file: counts, tree, codes.
Encoded encode(bool byteMode, const std::vector<Symbols>& blocks) {
  qovtest::TempDir dir;
  const std::string name = dir.file("huff");
  Encoded run;
  QOVFile* f = QOVFileCreate(4096, name.c_str());
  EXPECT_NE(f, nullptr);
  Huff* h = HuffOpen(byteMode ? 1 : 0);
  EXPECT_NE(h, nullptr);
  if (!f || !h) return run;
  HuffSetOutput(h, f);
  for (const Symbols& block : blocks) {
    HuffInitStats(h);
    for (uint32_t s : block)
      HuffAddStat(h, s);
    run.results.push_back(HuffStartEncode(h));
    if (run.results.back() < 0) break;
    for (uint32_t s : block)
      HuffEncode(h, s);
    run.symbolBytes.push_back(h->SymbolBytes);
    run.bitCounts.push_back(h->BitCount);
  }
  HuffClose(h);
  QOVFileClose(f);
  run.stream = qovtest::readFile(name);
  return run;
}

// ---- an independent reader: preorder trees and codes from the bits ------

// A value tree with its three recent slots, decoded as the stored files are.
class ValueTree {
 public:
  explicit ValueTree(BitReader& in) {
    low_ = readByteTree(in);
    high_ = readByteTree(in);
    for (uint32_t& m : marks_)
      m = in.field(16);
    shape_ = readShape(in, [&] {
      const uint32_t lo = low_ ? low_->decodeLeaf(in) : 0;
      const uint32_t hi = high_ ? high_->decodeLeaf(in) : 0;
      return lo + 256 * hi;
    });
  }
  const uint32_t* marks() const { return marks_; }
  const Tree& shape() const { return shape_; }

  uint32_t decode(BitReader& in) {
    const uint32_t leaf = shape_.decodeLeaf(in);
    uint32_t v = leaf;
    for (int i = 0; i < 3; ++i)
      if (leaf == marks_[i]) {
        v = slots_[i];
        break;
      }
    if (v != slots_[0]) {
      slots_[2] = slots_[1];
      slots_[1] = slots_[0];
      slots_[0] = v;
    }
    return v;
  }

 private:
  std::optional<Tree> low_, high_;
  uint32_t marks_[3] = {};
  Tree shape_;
  uint32_t slots_[3] = {};
};

// Decodes every block of a run from bit `start` on; a block with nothing
// counted decodes nothing.
void expectDecodesBack(bool byteMode, const std::vector<Symbols>& blocks, const Bytes& stream,
                       size_t start = 0) {
  BitReader in(stream, start);
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    Symbols got;
    if (byteMode) {
      const std::optional<Tree> t = readByteTree(in);
      if (t)
        for (size_t i = 0; i < blocks[b].size(); ++i)
          got.push_back(t->decodeLeaf(in));
    } else if (in.bit() == 1) {
      ValueTree t(in);
      for (size_t i = 0; i < blocks[b].size(); ++i)
        got.push_back(t.decode(in));
    }
    Symbols want = blocks[b];
    for (uint32_t& s : want)
      s &= byteMode ? 0xFF : 0xFFFF;
    EXPECT_EQ(got, want);
  }
  EXPECT_FALSE(in.overrun());
  EXPECT_EQ(stream.size(), (in.pos() + 7) / 8) << "bytes after the last code";
}

// ---- hand-worked streams ---------------------------------------------------

struct ExactCase {
  const char* name;
  bool byteMode;
  Symbols data;
  int32_t result;
  BitString stream;  // tree, then the codes of data
};

Symbols repeat(uint32_t v, int n) {
  return Symbols(n, v);
}
Symbols concat(std::initializer_list<Symbols> parts) {
  Symbols out;
  for (const Symbols& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
BitString repeatBits(const BitString& s, int n) {
  BitString out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

const ExactCase kExactCases[] = {
    {"NothingCounted", true, {}, 12, "0"},
    {"WordNothingCounted", false, {}, 12, "0"},
    // A single symbol codes in no bits at all.
    {"OneByteSymbol", true, repeat(0xA5, 5), 20, bits("1 0 0xA5:8 0")},
    // a < b < c once each: a = 1, b = 00, c = 01.
    {"ThreeEqualBytes",
     true,
     {3, 7, 200},
     32,
     bits("1 1 1 0 7:8 0 200:8 0 3:8 0") + bits("1 00 01")},
    // The heavier of two symbols takes the 0 branch, whichever value is lower.
    {"HeavierFirstBelow",
     true,
     {9, 9, 9, 9, 9, 4, 4, 4},
     24,
     bits("1 1 0 9:8 0 4:8 0") + bits("00000 111")},
    {"HeavierFirstAbove",
     true,
     {4, 4, 4, 9, 9, 9, 9, 9},
     24,
     bits("1 1 0 9:8 0 4:8 0") + bits("111 00000")},
    // Weights 3,1,1,1,1 (symbols 1-5): the node of 4 and 5 (weight 2) meets the
    // run 2, 3 of weight 1, so 2 moves to the end behind 3 and the next node is
    // (3, 2) rather than (2, 3).
    {"EqualRunMovesToEnd",
     true,
     {1, 1, 1, 2, 3, 4, 5},
     48,
     bits("1 1 1 1 0 4:8 0 5:8 1 0 3:8 0 2:8 0 1:8 0") + bits("1 1 1 011 010 000 001")},
    // Symbols outside the byte range count and code by their low byte.
    {"ByteModeTakesLowBits",
     true,
     {0x141, 0x41, 0x42},
     24,
     bits("1 1 0 0x41:8 0 0x42:8 0") + bits("0 0 1")},
    // One word value: low and high trees of one leaf each, escapes 0, 1, 2 (free
    // values, their places met too rarely for a code), the leaf, and no bits
    // per symbol.
    {"OneWordSymbol", false, repeat(0x1234, 3), 20,
     bits("1  1 0 0x34:8 0  1 0 0x12:8 0  0:16 1:16 2:16  0 0")},
    // v counted once and 99 times through escape 0, whose value 0 gets a code;
    // both codes are one bit long, so the repeats keep v's own code.
    {"RepeatsMakeAnEscapeCode", false, repeat(0x1234, 100), 24,
     bits("1  1 1 0 0:8 0 0x34:8 0  1 1 0 0:8 0 0x12:8 0  0:16 1:16 2:16"
          "  1 0 0 0 0 1 1 0") +
         repeatBits("1", 100)},
    // Two more values make v's code 3 bits long, and the repeats take the 1-bit
    // escape. Leaves 0 = 0, 0x600 = 100, 0x1234 = 101, 0x500 = 11; low bytes
    // 0 = 0, 0x34 = 1; high bytes 6 = 00, 0x12 = 01, 5 = 10, 0 = 11.
    {"ShorterEscapeCodesTheRepeats", false, concat({repeat(0x1234, 100), {0x500, 0x600}}), 40,
     bits("1  1 1 0 0:8 0 0x34:8 0  1 1 1 0 6:8 0 0x12:8 1 0 5:8 0 0:8 0  0:16 1:16 2:16"
          "  1 0 0 11 1 1 0 0 00 0 1 01 0 0 10 0") +
         bits("101") + repeatBits("0", 99) + bits("11 100")},
};

class HuffExactTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(HuffExactTest, WritesTheWorkedStream) {
  const ExactCase& c = GetParam();
  const Encoded run = encode(c.byteMode, {c.data});
  EXPECT_EQ(run.results, std::vector<int32_t>{c.result});
  EXPECT_EQ(run.stream, pack(c.stream));
  expectDecodesBack(c.byteMode, {c.data}, run.stream);
}

INSTANTIATE_TEST_SUITE_P(Streams, HuffExactTest, ::testing::ValuesIn(kExactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a plain model of the build, for larger data -------------------------

// The code built from counts by the list rule, kept deliberately simple:
// linear search, vector insertion, recursion.
class ModelCode {
 public:
  // counts: symbol -> weight, only symbols with a weight.
  explicit ModelCode(const std::map<uint32_t, uint64_t>& counts) {
    std::vector<std::pair<uint64_t, int>> list;  // weight, id (>= 0 symbol, < 0 node ~id)
    auto insert = [&](std::pair<uint64_t, int> item) {
      size_t pos = 0;
      while (pos < list.size() && list[pos].first >= item.first)
        ++pos;
      if (pos == list.size()) {
        list.push_back(item);
      } else if (list[pos].first == list.back().first) {
        list.push_back(list[pos]);
        list[pos] = item;
      } else {
        list.insert(list.begin() + static_cast<long>(pos), item);
      }
    };
    for (const auto& [s, w] : counts)
      insert({w, static_cast<int>(s)});
    while (list.size() > 1) {
      const auto right = list.back();
      list.pop_back();
      const auto left = list.back();
      list.pop_back();
      nodes_.push_back({left.second, right.second});
      insert({left.first + right.first, ~static_cast<int>(nodes_.size() - 1)});
    }
    root_ = list.empty() ? 0 : list[0].second;
    assign(root_, "");
  }

  size_t leaves() const { return codes_.size(); }
  int nodes() const { return static_cast<int>(nodes_.size()); }
  const BitString& code(uint32_t s) const { return codes_.at(s); }
  bool tooDeep() const {
    for (const auto& [s, c] : codes_)
      if (c.size() > 30) return true;
    return false;
  }
  // The preorder body below the root, leaves written by leafBits.
  BitString body(const std::function<BitString(uint32_t)>& leafBits) const {
    return childBits(nodes_[~root_].first, leafBits) + childBits(nodes_[~root_].second, leafBits);
  }

 private:
  void assign(int id, const BitString& path) {
    if (id >= 0) {
      codes_[static_cast<uint32_t>(id)] = path;
      return;
    }
    assign(nodes_[~id].first, path + "0");
    assign(nodes_[~id].second, path + "1");
  }
  BitString childBits(int id, const std::function<BitString(uint32_t)>& leafBits) const {
    if (id >= 0) return "0" + leafBits(static_cast<uint32_t>(id));
    return "1" + childBits(nodes_[~id].first, leafBits) + childBits(nodes_[~id].second, leafBits);
  }

  std::vector<std::pair<int, int>> nodes_;
  int root_ = 0;
  std::map<uint32_t, BitString> codes_;
};

// The total cost sum(weight x length) of an optimal prefix code: every
// Huffman code reaches it, whatever its tie-breaks.
uint64_t optimalCost(const std::map<uint32_t, uint64_t>& counts) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
  for (const auto& [s, w] : counts)
    q.push(w);
  uint64_t cost = 0;
  while (q.size() > 1) {
    const uint64_t a = q.top();
    q.pop();
    const uint64_t b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

void expectOptimal(const std::map<uint32_t, uint64_t>& counts, const ModelCode& code) {
  if (counts.size() < 2) return;
  uint64_t cost = 0;
  for (const auto& [s, w] : counts)
    cost += w * code.code(s).size();
  EXPECT_EQ(cost, optimalCost(counts));
}

// A byte tree as the stream holds it (the leading 1: a tree follows).
BitString byteTreeBits(const std::map<uint32_t, uint64_t>& counts, const ModelCode& code) {
  auto raw = [](uint32_t v) { return field(v, 8); };
  if (code.leaves() == 1) return "10" + raw(counts.begin()->first) + "0";
  return "11" + code.body(raw) + "0";
}

struct ModelStream {
  std::vector<int32_t> results;
  BitString stream;
  std::vector<uint32_t> symbolBytes, bitCounts;
};

ModelStream model(bool byteMode, const std::vector<Symbols>& blocks) {
  ModelStream m;
  uint32_t symbolBytes = 0, bitCount = 0;
  for (const Symbols& block : blocks) {
    std::map<uint32_t, uint64_t> counts;
    uint32_t lasts[3] = {}, met[3] = {};
    auto push = [&](uint32_t s) {
      lasts[2] = lasts[1];
      lasts[1] = lasts[0];
      lasts[0] = s;
    };
    for (uint32_t raw : block) {
      const uint32_t s = raw & (byteMode ? 0xFF : 0xFFFF);
      int hit = -1;
      for (int i = 0; i < 3 && hit < 0 && !byteMode; ++i)
        if (s == lasts[i]) hit = i;
      if (hit < 0) {
        if (!byteMode) push(s);
        ++counts[s];
        continue;
      }
      ++met[hit];
      if (!counts.count(s)) counts[s] = 1;
      if (hit) push(s);
    }
    if (counts.empty()) {
      m.results.push_back(12);
      m.stream += "0";
      m.symbolBytes.push_back(symbolBytes);
      m.bitCounts.push_back(bitCount);
      continue;
    }
    m.stream += "1";
    uint32_t marks[3] = {};
    bool markCoded[3] = {};
    std::map<uint32_t, uint64_t> low, high;
    if (!byteMode) {
      uint32_t v = 0;
      for (int j = 0; j < 3; ++j, ++v) {
        while (counts.count(v))
          ++v;
        marks[j] = v;
        markCoded[j] = met[j] >= 32;
        if (markCoded[j]) counts[v] = met[j];
      }
      for (const auto& [s, w] : counts) {
        ++low[s & 0xFF];
        ++high[s >> 8];
      }
    }
    const ModelCode code(counts);
    expectOptimal(counts, code);
    std::optional<ModelCode> lowCode, highCode;
    if (!byteMode) {
      lowCode.emplace(low);
      highCode.emplace(high);
      m.stream += byteTreeBits(low, *lowCode) + byteTreeBits(high, *highCode);
    }
    auto leafBits = [&](uint32_t v) {
      if (byteMode) return field(v, 8);
      return lowCode->code(v & 0xFF) + highCode->code(v >> 8);
    };
    const BitString markBits =
        byteMode ? "" : field(marks[0], 16) + field(marks[1], 16) + field(marks[2], 16);
    if (code.leaves() == 1) {
      m.results.push_back(20);
      m.stream += markBits + "0" + leafBits(counts.begin()->first) + "0";
    } else if (code.tooDeep()) {
      m.results.push_back(-1);
      break;
    } else {
      m.results.push_back(8 * (code.nodes() + 1) + 8);
      m.stream += markBits + "1" + code.body(leafBits) + "0";
      symbolBytes = bitCount = 0;
    }
    const bool one = code.leaves() == 1;
    uint32_t recent[3] = {};
    for (uint32_t raw : block) {
      const uint32_t s = raw & (byteMode ? 0xFF : 0xFFFF);
      uint32_t coded = s;
      for (int i = 0; i < 3 && !byteMode && !one; ++i)
        if (s == recent[i] && markCoded[i] && code.code(marks[i]).size() < code.code(s).size()) {
          coded = marks[i];
          break;
        }
      if (!byteMode && s != recent[0]) {
        recent[2] = recent[1];
        recent[1] = recent[0];
        recent[0] = s;
      }
      const BitString c = one ? "" : code.code(coded);
      m.stream += c;
      symbolBytes += byteMode ? 1 : 2;
      bitCount += static_cast<uint32_t>(c.size());
    }
    m.symbolBytes.push_back(symbolBytes);
    m.bitCounts.push_back(bitCount);
  }
  return m;
}

// ---- larger data -----------------------------------------------------------

// A sound-like signal: two sines plus noise, differenced.
Symbols soundDeltas(size_t n, uint32_t seed, bool bytes) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, bytes ? 1.5 : 300.0);
  const double scale = bytes ? 40.0 : 9000.0;
  Symbols out;
  long prev = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    const long x =
        std::lround(scale * (std::sin(t * 0.031) + 0.5 * std::sin(t * 0.173)) + noise(rng));
    out.push_back(static_cast<uint32_t>(x - prev) & (bytes ? 0xFFu : 0xFFFFu));
    prev = x;
  }
  return out;
}

// Runs, pairs and triples of a few values, so that all three recent places
// are met often; plus scattered other values.
Symbols recentHeavy(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t pool[] = {0, 7, 0x100, 0x8001, 0xFFFF, 42};
  Symbols out;
  while (out.size() < n) {
    const uint32_t a = pool[rng() % 6], b = pool[rng() % 6], c = pool[rng() % 6];
    switch (rng() % 4) {
      case 0:
        out.insert(out.end(), 1 + rng() % 9, a);
        break;
      case 1:
        for (int i = 0; i < 5; ++i)
          out.insert(out.end(), {a, b});
        break;
      case 2:
        for (int i = 0; i < 4; ++i)
          out.insert(out.end(), {a, b, c});
        break;
      default:
        out.push_back(rng() & 0xFFFF);
    }
  }
  return out;
}

Symbols uniform(size_t n, uint32_t seed, uint32_t mask) {
  std::mt19937 rng(seed);
  Symbols out(n);
  for (uint32_t& s : out)
    s = rng() & mask;
  return out;
}

Symbols skewed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<uint32_t> g(0.3);
  Symbols out(n);
  for (uint32_t& s : out)
    s = std::min<uint32_t>(g(rng), 255);
  return out;
}

struct RandomCase {
  const char* name;
  bool byteMode;
  std::vector<Symbols> blocks;  // coded one after the other with one handle
};

std::vector<RandomCase> randomCases() {
  return {
      {"ByteUniform", true, {uniform(4000, 1, 0xFF)}},
      {"ByteSkewed", true, {skewed(3000, 2)}},
      {"ByteSoundDeltas", true, {soundDeltas(6000, 3, true)}},
      // Block after block on one handle: nothing left over from the last one,
      // and empty and one-symbol blocks in between.
      {"ByteBlocks",
       true,
       {skewed(500, 4), {}, repeat(17, 40), uniform(700, 5, 0x0F), soundDeltas(900, 6, true)}},
      {"WordSoundDeltas", false, {soundDeltas(6000, 7, false)}},
      {"WordRecentValues", false, {recentHeavy(5000, 8)}},
      {"WordWide", false, {uniform(20000, 9, 0xFFFF)}},
      {"WordBlocks",
       false,
       {recentHeavy(800, 10),
        {},
        repeat(0x4321, 50),
        soundDeltas(900, 11, false),
        recentHeavy(300, 12)}},
  };
}

class HuffRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(HuffRandomTest, MatchesTheModelAndDecodesBack) {
  const RandomCase& c = GetParam();
  const Encoded run = encode(c.byteMode, c.blocks);
  const ModelStream want = model(c.byteMode, c.blocks);
  EXPECT_EQ(run.results, want.results);
  EXPECT_EQ(run.stream, pack(want.stream));
  EXPECT_EQ(run.symbolBytes, want.symbolBytes);
  EXPECT_EQ(run.bitCounts, want.bitCounts);
  expectDecodesBack(c.byteMode, c.blocks, run.stream);
}

INSTANTIATE_TEST_SUITE_P(Data, HuffRandomTest, ::testing::ValuesIn(randomCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- escapes -----------------------------------------------------------------

// A cycle of `places` values (all above 2) met `met` times in the recent place
// places - 1: a run meets place 0, alternating pairs place 1, triples place 2.
Symbols cycle(int places, int met) {
  const uint32_t values[] = {0x300, 0x4004, 0x55};
  Symbols out;
  for (int i = 0; i < places + met; ++i)
    out.push_back(values[i % places]);
  return out;
}

struct EscapeCase {
  const char* name;
  int place;
  int met;
  bool coded;  // the escape's value is a leaf of the tree
};

const EscapeCase kEscapeCases[] = {
    {"Place0Met31", 0, 31, false}, {"Place0Met32", 0, 32, true},  {"Place1Met31", 1, 31, false},
    {"Place1Met32", 1, 32, true},  {"Place2Met31", 2, 31, false}, {"Place2Met32", 2, 32, true},
};

class HuffEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HuffEscapeTest, CodeFromThirtyTwoMeetings) {
  const EscapeCase& c = GetParam();
  const Symbols data = cycle(c.place + 1, c.met);
  const Encoded run = encode(false, {data});
  BitReader in(run.stream);
  ASSERT_EQ(in.bit(), 1u);
  const ValueTree t(in);
  // Every escape value is written, coded or not: the lowest free values.
  EXPECT_EQ(std::vector<uint32_t>(t.marks(), t.marks() + 3), (std::vector<uint32_t>{0, 1, 2}));
  bool leaf = false;
  for (const Tree::Node& n : t.shape().nodes)
    leaf |= n.leaf && n.value == static_cast<uint32_t>(c.place);
  EXPECT_EQ(leaf, c.coded);
  EXPECT_EQ(run.stream, pack(model(false, {data}).stream));
  expectDecodesBack(false, {data}, run.stream);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, HuffEscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With 65535 values counted only 0 is free: escape 0 takes it, and escapes 1
// and 2, met often enough for codes, repeat it and stay uncoded, so that no
// used value is ever read back as an escape.
TEST(HuffWordRange, EscapesShareTheLastFreeValue) {
  Symbols data;
  for (uint32_t v = 1; v <= 0xFFFF; ++v)
    data.push_back(v);
  data.insert(data.end(), 40, 0xFFFF);
  for (int i = 0; i < 40; ++i)
    data.insert(data.end(), {100, 200});
  for (int i = 0; i < 40; ++i)
    data.insert(data.end(), {300, 400, 500});
  const Encoded run = encode(false, {data});
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_GT(run.results[0], 0);
  BitReader in(run.stream);
  ASSERT_EQ(in.bit(), 1u);
  const ValueTree t(in);
  EXPECT_EQ(std::vector<uint32_t>(t.marks(), t.marks() + 3), (std::vector<uint32_t>{0, 0, 0}));
  expectDecodesBack(false, {data}, run.stream);
}

// ---- refusals ------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  bool byteMode;
  Symbols data;
  uint8_t tooDeep;
};

// Weights growing like the Fibonacci numbers make a chain one level deeper
// per symbol: 32 symbols need a 31-bit code.
Symbols fibonacciCounts(int symbols) {
  Symbols out;
  uint64_t a = 1, b = 1;
  for (int s = 0; s < symbols; ++s) {
    out.insert(out.end(), a, static_cast<uint32_t>(s));
    b += a;
    a = b - a;
  }
  return out;
}

Symbols everyWordValue() {
  Symbols out(65536);
  for (uint32_t v = 0; v < out.size(); ++v)
    out[v] = v;
  return out;
}

class HuffRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The build answers -1 and leaves only its leading bits; the handle then
// builds the next block normally.
TEST_P(HuffRefusalTest, RefusesThenRecovers) {
  const RefusalCase& c = GetParam();
  qovtest::TempDir dir;
  QOVFile* f = QOVFileCreate(4096, dir.file("huff").c_str());
  ASSERT_NE(f, nullptr);
  Huff* h = HuffOpen(c.byteMode);
  ASSERT_NE(h, nullptr);
  HuffSetOutput(h, f);
  HuffInitStats(h);
  for (uint32_t s : c.data)
    HuffAddStat(h, s);
  EXPECT_EQ(HuffStartEncode(h), -1);
  EXPECT_EQ(h->TooDeep, c.tooDeep);
  EXPECT_EQ(QOVFileGetPos(f) * 8 + QOVFileBitPos(f), 1u) << "only the tree-follows bit";

  const Symbols next = {5, 6, 6};
  HuffInitStats(h);
  for (uint32_t s : next)
    HuffAddStat(h, s);
  EXPECT_GT(HuffStartEncode(h), 0);
  EXPECT_EQ(h->TooDeep, 0);
  for (uint32_t s : next)
    HuffEncode(h, s);
  HuffClose(h);
  QOVFileClose(f);
  // The refused block left its tree-follows bit; the next block follows it.
  expectDecodesBack(c.byteMode, {next}, qovtest::readFile(dir.file("huff")), 1);
}

const RefusalCase kRefusalCases[] = {
    {"CodeLongerThan30Bits", true, fibonacciCounts(32), 1},
    {"EveryWordValueCounted", false, everyWordValue(), 0},
};

INSTANTIATE_TEST_SUITE_P(Builds, HuffRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 31 Fibonacci weights still fit: the deepest codes are exactly 30 bits.
TEST(HuffDepth, ThirtyBitCodesAreKept) {
  const Symbols data = fibonacciCounts(31);
  const Encoded run = encode(true, {data});
  EXPECT_EQ(run.results, std::vector<int32_t>{8 * 31 + 8});
  expectDecodesBack(true, {data}, run.stream);
}

}  // namespace
