// The Zelk video writer on its own, without the decoder: its bit streams
// read back field by field with a small reader here, its code descriptions,
// bundle refills and layouts, and its model's transform and block painting.
#include "support/zelk_video_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace qovtest;

// Reads the words a writer made: bit 0 of each little-endian word first.
class Reader {
 public:
  explicit Reader(Bytes b, size_t at = 0) : b_(std::move(b)), pos_(at * 8) {}
  uint32_t get(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      EXPECT_LT(pos_ / 8, b_.size());
      if (pos_ / 8 < b_.size()) v |= uint32_t((b_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
    }
    return v;
  }
  // A codeword of prefix code `code`, matched bit by bit: its index.
  unsigned index(unsigned code) {
    std::string seen;
    for (int len = 0; len < 8; ++len) {
      seen += get(1) ? '1' : '0';
      for (unsigned i = 0; i < 16; ++i)
        if (seen == zelkPrefixCodeword(code, i)) return i;
    }
    ADD_FAILURE() << "no codeword of code " << code << " starts " << seen;
    return 0;
  }
  size_t bits() const { return pos_; }

 private:
  Bytes b_;
  size_t pos_;
};

// A code description as a reader builds it.
struct ReadDescription {
  unsigned code = 0;
  std::array<uint8_t, 16> table{};
  unsigned decode(Reader& r) const { return table[r.index(code)]; }
};

ReadDescription readDescription(Reader& r) {
  ReadDescription d;
  d.code = r.get(4);
  for (unsigned i = 0; i < 16; ++i)
    d.table[i] = static_cast<uint8_t>(i);
  if (d.code == 0) return d;
  if (r.get(1)) {
    const unsigned n = r.get(3) + 1;
    bool seen[16] = {};
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i) {
      d.table[k] = static_cast<uint8_t>(r.get(4));
      seen[d.table[k++]] = true;
    }
    for (unsigned s = 0; s < 16; ++s)
      if (!seen[s]) d.table[k++] = static_cast<uint8_t>(s);
    return d;
  }
  const unsigned passes = r.get(2) + 1;
  for (unsigned p = 0, s = 1; p < passes; ++p, s *= 2) {
    std::array<uint8_t, 16> out{};
    unsigned o = 0;
    for (unsigned k = 0; k < 16; k += 2 * s) {
      unsigned a = k, b = k + s;
      while (a < k + s && b < k + 2 * s)
        out[o++] = r.get(1) ? d.table[b++] : d.table[a++];
      while (a < k + s)
        out[o++] = d.table[a++];
      while (b < k + 2 * s)
        out[o++] = d.table[b++];
    }
    d.table = out;
  }
  return d;
}

// The 23 descriptions of a plane, in stream order.
struct PlaneDescriptions {
  ReadDescription types, subTypes, high[16], colours, patterns, x, y, runs;
  explicit PlaneDescriptions(Reader& r) {
    types = readDescription(r);
    subTypes = readDescription(r);
    for (auto& h : high)
      h = readDescription(r);
    colours = readDescription(r);
    patterns = readDescription(r);
    x = readDescription(r);
    y = readDescription(r);
    runs = readDescription(r);
  }
};

unsigned widthOf(uint32_t n) {
  unsigned b = 0;
  while (n) {
    ++b;
    n >>= 1;
  }
  return b;
}

TEST(ZelkVideoWriter, BitsAreTakenLowFirstFromLittleEndianWords) {
  ZelkBitWriter w;
  w.put(0x5, 3);  // 1, 0, 1
  w.put(0x3FF, 10);
  w.putBit(true);
  const Bytes b = w.words();
  ASSERT_EQ(b.size(), 4u);  // one word, zero padded
  EXPECT_EQ(b[0], 0xFDu);   // 101 then seven ones
  EXPECT_EQ(b[1], 0x3Fu);
  EXPECT_EQ(b[2], 0u);
  w.put(0, 32 - 14);
  EXPECT_EQ(w.words().size(), 4u);  // exactly a word loads one word
  w.putBit(true);
  EXPECT_EQ(w.words().size(), 8u);
}

// Every fixed code is complete and prefix free; code 0 is a plain 4-bit
// field.
TEST(ZelkVideoWriter, PrefixCodesAreCompleteAndPrefixFree) {
  for (unsigned code = 0; code < 16; ++code) {
    double kraft = 0;
    for (unsigned i = 0; i < 16; ++i) {
      const std::string a = zelkPrefixCodeword(code, i);
      EXPECT_LE(a.size(), 7u);
      kraft += std::ldexp(1.0, -static_cast<int>(a.size()));
      for (unsigned j = 0; j < 16; ++j)
        if (i != j) {
          EXPECT_NE(std::string(zelkPrefixCodeword(code, j)).rfind(a, 0), 0u)
              << code << " " << i << " " << j;
        }
      if (code == 0) {
        ZelkBitWriter w;
        w.put(i, 4);
        Reader r(w.words());
        EXPECT_EQ(r.index(0), i);
      }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << code;
  }
}

TEST(ZelkVideoWriter, CodeDescriptionsReadBack) {
  using Form = ZelkCodeDescription::Form;
  struct Case {
    ZelkCodeDescription d;
    size_t bits;  // what a reader reads
  } cases[] = {
      {{0, Form::List, {3, 4}, 1, {}}, 4},           // code 0: 4 bits, identity
      {{5, Form::List, {9}, 1, {}}, 4 + 1 + 3 + 4},  // one symbol, the rest in order
      {{7, Form::List, {1, 2, 3, 4, 5, 6, 7, 15}, 1, {}}, 4 + 1 + 3 + 32},
      {{3, Form::Merge, {}, 1, {1, 0, 1, 1, 0, 0, 0, 1}}, 4 + 1 + 2 + 8},  // one pass: 8 bits
      {{15, Form::Merge, {}, 4, {1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1}}, 0},
  };
  for (const Case& c : cases) {
    ZelkBitWriter w;
    c.d.write(w);
    if (c.bits) {
      EXPECT_EQ(w.bitCount(), c.bits);
    }
    Reader r(w.words());
    const ReadDescription got = readDescription(r);
    EXPECT_EQ(r.bits(), w.bitCount());
    EXPECT_EQ(got.code, c.d.code);
    EXPECT_EQ(got.table, c.d.table());
    std::array<uint8_t, 16> sorted = got.table;
    std::sort(sorted.begin(), sorted.end());
    for (unsigned i = 0; i < 16; ++i)
      EXPECT_EQ(sorted[i], i);
    for (unsigned s = 0; s < 16; ++s) {
      ZelkBitWriter v;
      c.d.encode(v, s);
      Reader rv(v.words());
      EXPECT_EQ(got.decode(rv), s);
      EXPECT_EQ(rv.bits(), v.bitCount());
    }
  }
  EXPECT_EQ((ZelkCodeDescription{5, Form::List, {9}, 1, {}}.table()),
            (std::array<uint8_t, 16>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
}

// A plane of fill blocks, read back: per band the refills of the bundles
// that ran dry, and a count of 0 ends a bundle for the rest of the plane.
TEST(ZelkVideoWriter, FillPlaneRefillsReadBack) {
  ZelkBlock fill;
  fill.colour = 0xA7;
  ZelkPlaneDesc plane(5, 3, fill);
  plane.at(1, 1).colour = 0x12;
  plane.codingStyle = 3;
  const Bytes data = zelkPlaneData(plane, false);
  Reader r(data);
  PlaneDescriptions d(r);
  const unsigned small = widthOf(5 + 511), colours = widthOf(64 * 5 + 511),
                 patterns = widthOf(40 + 511), sub = widthOf(40 / 16 + 511),
                 runs = widthOf(48 * 5 + 511);
  unsigned last = 0;
  auto colour = [&] {
    last = d.high[last].decode(r);
    return 16 * last + d.colours.decode(r);
  };
  for (int band = 0; band < 3; ++band) {
    EXPECT_EQ(r.get(small), 5u);  // block types
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(4), unsigned{kZelkFill});
    if (band == 0) {
      EXPECT_EQ(r.get(sub), 0u);
    }
    EXPECT_EQ(r.get(colours), 5u);
    if (band == 1) {
      EXPECT_EQ(r.get(1), 0u);
      for (unsigned want : {0xA7u, 0x12u, 0xA7u, 0xA7u, 0xA7u})
        EXPECT_EQ(colour(), want);
    } else {
      EXPECT_EQ(r.get(1), 1u);
      EXPECT_EQ(colour(), 0xA7u);
    }
    if (band == 0) {
      EXPECT_EQ(r.get(patterns), 0u);
      EXPECT_EQ(r.get(small), 0u);  // x
      EXPECT_EQ(r.get(small), 0u);  // y
      EXPECT_EQ(r.get(small), 0u);  // intra DC
      EXPECT_EQ(r.get(small), 0u);  // inter DC
      EXPECT_EQ(r.get(runs), 0u);
    }
  }
  EXPECT_EQ(data.size(), (r.bits() + 31) / 32 * 4);
}

// Raw blocks in versions f-h store their colours in the older form: 0x85 is
// coded for 123, 0x05 for 133.
TEST(ZelkVideoWriter, RawColoursReadBackInBothForms) {
  ZelkBlock raw;
  raw.type = kZelkRaw;
  for (int i = 0; i < 64; ++i)
    raw.raw[i] = static_cast<uint8_t>(i == 0 ? 123 : i == 1 ? 133 : 1 + i * 3);
  for (bool old : {false, true}) {
    const Bytes data = zelkPlaneData(ZelkPlaneDesc(1, 1, raw), old);
    Reader r(data);
    PlaneDescriptions d(r);
    EXPECT_EQ(r.get(widthOf(512)), 1u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(4), unsigned{kZelkRaw});
    EXPECT_EQ(r.get(widthOf(8 / 16 + 511)), 0u);  // sub-block types
    EXPECT_EQ(r.get(widthOf(64 + 511)), 64u);
    EXPECT_EQ(r.get(1), 0u);
    unsigned last = 0;
    for (int i = 0; i < 64; ++i) {
      last = d.high[last].decode(r);
      const unsigned v = 16 * last + d.colours.decode(r);
      unsigned want = raw.raw[i];
      if (old) want = want >= 128 ? want - 128 : 0x80 | (128 - want);
      EXPECT_EQ(v, want) << i;
    }
  }
  ZelkBlock zero;
  zero.colour = 0;
  EXPECT_THROW(zelkPlaneData(ZelkPlaneDesc(1, 1, zero), true), std::invalid_argument);
}

}  // namespace
