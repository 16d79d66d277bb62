// The Zelk video writer on its own, without the decoder: its bit streams
// read back field by field with a small reader here, its code descriptions,
// bundle refills and layouts, and its model's transform and block painting.
#include "support/zelk_video_writer.h"
#include "zelk_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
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

// The width of a refill's count field for a bound of n values.
unsigned widthOf(uint32_t n) {
  return static_cast<unsigned>(std::bit_width(n));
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

// ---- a plain reading of whole planes --------------------------------------

// Decodes a plane's stream the way the format reads it, step by step, so
// that what the writer codes can be held against what its model paints.
class PlaneReader {
 public:
  PlaneReader(const Bytes& data, size_t at, bool old, ZelkPlanePixels& plane,
              const ZelkPlanePixels& prev)
      : r_(data, at), old_(old), out_(plane), prev_(prev) {}

  // Returns the byte offset of the first word not loaded.
  size_t run() {
    d_ = std::make_unique<PlaneDescriptions>(r_);
    const uint32_t w = out_.width, b = w / 8;
    const uint32_t limits[9] = {b + 511, w / 16 + 511, 64 * b + 511, w + 511,     b + 511,
                                b + 511, b + 511,      b + 511,      48 * b + 511};
    for (uint32_t band = 0; band < out_.height / 8; ++band) {
      for (int k = 0; k < 9; ++k)
        if (pos_[k] == bundles_[k].size() && !ended_[k]) refill(k, widthOf(limits[k]));
      for (uint32_t c = 0; c < b; ++c)
        c += block(take(0), c * 8, band * 8, band % 2) - 1;
    }
    return (r_.bits() + 31) / 32 * 4;
  }

 private:
  int take(int k) {
    EXPECT_LT(pos_[k], bundles_[k].size()) << "bundle " << k << " ran dry";
    return pos_[k] < bundles_[k].size() ? bundles_[k][pos_[k]++] : 0;
  }
  int colourValue() {
    last_ = d_->high[last_].decode(r_);
    const unsigned v = 16 * last_ + d_->colours.decode(r_);
    if (!old_) return static_cast<int>(v);
    return v & 0x80 ? 128 - static_cast<int>(v & 0x7F) : 128 + static_cast<int>(v & 0x7F);
  }
  int offset(const ReadDescription* d) {
    int v = static_cast<int>(d ? d->decode(r_) : r_.get(4));
    return v && r_.get(1) ? -v : v;
  }
  void refill(int k, unsigned width) {
    const unsigned count = r_.get(width);
    std::vector<int>& v = bundles_[k];
    v.clear();
    pos_[k] = 0;
    if (count == 0) {
      ended_[k] = true;
      return;
    }
    const ReadDescription* descs[9] = {&d_->types, &d_->subTypes, nullptr, &d_->patterns, &d_->x,
                                       &d_->y,     nullptr,       nullptr, &d_->runs};
    switch (k) {
      case 0:
      case 1:
        if (r_.get(1)) {
          v.assign(count, static_cast<int>(r_.get(4)));
        } else {
          int last = 0;
          while (v.size() < count) {
            const unsigned s = descs[k]->decode(r_);
            static const unsigned kRepeat[4] = {4, 8, 12, 32};
            if (s < 12)
              v.push_back(last = static_cast<int>(s));
            else
              v.insert(v.end(), kRepeat[s - 12], last);
          }
          EXPECT_EQ(v.size(), count);
        }
        break;
      case 2:
        if (r_.get(1))
          v.assign(count, colourValue());
        else
          while (v.size() < count)
            v.push_back(colourValue());
        break;
      case 3:
        while (v.size() < count) {
          const int low = static_cast<int>(d_->patterns.decode(r_));
          v.push_back(low + 16 * static_cast<int>(d_->patterns.decode(r_)));
        }
        break;
      case 4:
      case 5:
        if (r_.get(1))
          v.assign(count, offset(nullptr));
        else
          while (v.size() < count)
            v.push_back(offset(descs[k]));
        break;
      case 6:
      case 7: {
        int first = static_cast<int>(r_.get(k == 6 ? 11 : 10));
        if (k == 7 && first && r_.get(1)) first = -first;
        v.push_back(first);
        while (v.size() < count) {
          const unsigned s = r_.get(4);
          for (unsigned i = 0; i < 8 && v.size() < count; ++i) {
            int d = 0;
            if (s) {
              d = static_cast<int>(r_.get(s));
              if (d && r_.get(1)) d = -d;
            }
            v.push_back(static_cast<int16_t>(v.back() + d));
          }
        }
        break;
      }
      default:
        if (r_.get(1))
          v.assign(count, static_cast<int>(r_.get(4)));
        else
          while (v.size() < count)
            v.push_back(static_cast<int>(d_->runs.decode(r_)));
        break;
    }
  }

  // The entry-list walk of coefficients and residues; `value(p)` gives a
  // position its value and returns false once the block is done.
  template <typename Value>
  bool walk(std::vector<std::pair<int, int>>& list, Value value) {
    size_t i = 0;
    auto four = [&](int p) {
      for (int k = p; k < p + 4; ++k)
        if (r_.get(1)) {
          list.insert(list.begin(), {k, 3});
          ++i;
        } else if (!value(k)) {
          return false;
        }
      return true;
    };
    while (i < list.size()) {
      const auto [p, mode] = list[i];
      if ((p == 0 && mode == 0) || !r_.get(1)) {
        ++i;
        continue;
      }
      if (mode == 0) {
        list[i] = {p + 4, 1};
        if (!four(p)) return false;
      } else if (mode == 1) {
        list[i] = {p, 2};
        for (int o : {4, 8, 12})
          list.push_back({p + o, 2});
      } else if (mode == 2) {
        list[i++] = {0, 0};
        if (!four(p)) return false;
      } else {
        list[i++] = {0, 0};
        if (!value(p)) return false;
      }
    }
    return true;
  }

  std::array<int16_t, 64> coefficients(int dc) {
    std::array<int16_t, 64> c{};
    c[0] = static_cast<int16_t>(dc);
    std::vector<std::pair<int, int>> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
    for (int b = static_cast<int>(r_.get(4)) - 1; b >= 0; --b)
      walk(list, [&](int p) {
        int v = b > 0 ? static_cast<int>(r_.get(static_cast<unsigned>(b))) + (1 << b) : 1;
        c[kZelkScan[p]] = static_cast<int16_t>(r_.get(1) ? -v : v);
        return true;
      });
    return c;
  }

  std::array<uint8_t, 64> residue() {
    const unsigned m = r_.get(7);
    std::array<uint8_t, 64> v{};
    std::vector<int> nonzero;
    std::vector<std::pair<int, int>> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
    unsigned changes = 0;
    const unsigned e = r_.get(3);
    for (int mask = 1 << e; mask >= 1; mask >>= 1) {
      const std::vector<int> before = nonzero;
      for (int p : before)
        if (r_.get(1)) {
          v[p] = static_cast<uint8_t>(v[p] & 0x80 ? v[p] - mask : v[p] + mask);
          if (++changes == m + 1) return v;
        }
      if (!walk(list, [&](int p) {
            v[p] = static_cast<uint8_t>(r_.get(1) ? -mask : mask);
            nonzero.push_back(p);
            return ++changes != m + 1;
          }))
        return v;
    }
    return v;
  }

  void paint(const std::array<uint8_t, 64>& px, uint32_t x, uint32_t y, unsigned scale) {
    for (unsigned i = 0; i < 64 * scale * scale; ++i) {
      const unsigned r = i / (8 * scale), c = i % (8 * scale);
      out_.pixels[(y + r) * out_.width + x + c] = px[(r / scale) * 8 + c / scale];
    }
  }

  // The 8x8 of a kind that paints by itself; false for the others.
  bool alone(int type, std::array<uint8_t, 64>& px) {
    switch (type) {
      case kZelkRun: {
        const auto& path = kZelkRunPaths[r_.get(4)];
        unsigned i = 0;
        while (i < 63) {
          const bool one = r_.get(1);
          const unsigned n = static_cast<unsigned>(take(8)) + 1;
          const int c = one ? take(2) : 0;
          for (unsigned k = 0; k < n && i < 64; ++k)
            px[path[i++]] = static_cast<uint8_t>(one ? c : take(2));
        }
        if (i == 63) px[path[63]] = static_cast<uint8_t>(take(2));
        return true;
      }
      case kZelkIntra: {
        const auto c = coefficients(take(6));
        const auto t = zelkInverseTransform(c, false, r_.get(4));
        for (int i = 0; i < 64; ++i)
          px[i] = static_cast<uint8_t>(t[i]);
        return true;
      }
      case kZelkFill:
        px.fill(static_cast<uint8_t>(take(2)));
        return true;
      case kZelkPattern: {
        const int c0 = take(2), c1 = take(2);
        for (int r = 0; r < 8; ++r) {
          const int p = take(3);
          for (int x = 0; x < 8; ++x)
            px[r * 8 + x] = static_cast<uint8_t>(p >> x & 1 ? c1 : c0);
        }
        return true;
      }
      case kZelkRaw:
        for (auto& p : px)
          p = static_cast<uint8_t>(take(2));
        return true;
      default:
        return false;
    }
  }

  unsigned block(int type, uint32_t x, uint32_t y, bool odd) {
    std::array<uint8_t, 64> px{};
    auto predict = [&](int dx, int dy) {
      for (int i = 0; i < 64; ++i)
        px[i] = prev_.at(static_cast<uint32_t>(static_cast<int>(x) + dx + i % 8),
                         static_cast<uint32_t>(static_cast<int>(y) + dy + i / 8));
    };
    switch (type) {
      case kZelkSkip:
        predict(0, 0);
        break;
      case kZelkScaled:
        if (!odd && alone(take(1), px)) paint(px, x, y, 2);
        return 2;
      case kZelkMotion:
      case kZelkResidue:
      case kZelkInter: {
        const int dx = take(4);
        predict(dx, take(5));
        if (type == kZelkResidue) {
          const auto res = residue();
          for (int k = 0; k < 64; ++k)
            px[kZelkScan[k]] = static_cast<uint8_t>(px[kZelkScan[k]] + res[k]);
        } else if (type == kZelkInter) {
          const auto c = coefficients(take(7));
          const auto t = zelkInverseTransform(c, true, r_.get(4));
          for (int i = 0; i < 64; ++i)
            px[i] = static_cast<uint8_t>(px[i] + t[i]);
        }
        break;
      }
      default:
        if (!alone(type, px)) return 1;
    }
    paint(px, x, y, 1);
    return 1;
  }

  Reader r_;
  bool old_;
  ZelkPlanePixels& out_;
  const ZelkPlanePixels& prev_;
  std::unique_ptr<PlaneDescriptions> d_;
  std::array<std::vector<int>, 9> bundles_;
  std::array<size_t, 9> pos_{};
  std::array<bool, 9> ended_{};
  unsigned last_ = 0;
};

// Reads a frame's video data plane by plane in its version's layout.
ZelkPicture readFrame(const ZelkVideoFormat& f, const Bytes& data, ZelkPicture& set,
                      const ZelkPicture& prev) {
  const bool old = f.version != 'i';
  auto u32 = [&](size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
  };
  size_t at = 0;
  if (f.alpha) {
    PlaneReader(data, at + 4, old, set.alpha, prev.alpha).run();
    at += u32(at);
  }
  size_t chroma;
  if (!old) {
    const size_t loaded = PlaneReader(data, at + 4, old, set.luma, prev.luma).run();
    chroma = at + u32(at);
    EXPECT_LE(loaded, chroma);
  } else {
    chroma = PlaneReader(data, at, old, set.luma, prev.luma).run();
  }
  if (!f.grey) {
    const size_t second = PlaneReader(data, chroma, old, set.chroma1, prev.chroma1).run();
    EXPECT_EQ(PlaneReader(data, second, old, set.chroma2, prev.chroma2).run(), data.size());
  } else {
    EXPECT_EQ(chroma, data.size());
  }
  return set;
}

// Every ready-made fixture, read back plane by plane, shows the pictures of
// the writer's model.
TEST(ZelkVideoWriter, FixturesReadBackAsTheirModel) {
  for (const ZelkVideoFixture& fx : zelkVideoFixtures()) {
    SCOPED_TRACE(std::string(fx.name) + " version " + fx.format.version);
    const std::vector<ZelkPicture> want = zelkExpectedPictures(fx.format, fx.frames);
    ASSERT_EQ(want.size(), fx.frames.size());
    const bool allKeys =
        std::all_of(fx.frames.begin(), fx.frames.end(), [](auto& f) { return f.key; });
    // Start from blank sets as the open leaves them, in the first picture's
    // geometry.
    ZelkPicture blank = want[0];
    for (ZelkPlanePixels* p : {&blank.luma, &blank.alpha})
      std::fill(p->pixels.begin(), p->pixels.end(), 0);
    for (ZelkPlanePixels* p : {&blank.chroma1, &blank.chroma2})
      std::fill(p->pixels.begin(), p->pixels.end(), 128);
    std::vector<ZelkPicture> sets(allKeys ? 1 : 2, blank);
    size_t current = 0;
    for (size_t n = 0; n < fx.frames.size(); ++n) {
      const size_t next = (current + 1) % sets.size();
      const ZelkPicture prev = sets[current];
      const ZelkPicture got = readFrame(fx.format, zelkVideoData(fx.format, fx.frames[n]),
                                        sets[next], sets.size() == 1 ? sets[next] : prev);
      current = next;
      EXPECT_EQ(got.luma.pixels, want[n].luma.pixels) << "frame " << n + 1;
      EXPECT_EQ(got.chroma1.pixels, want[n].chroma1.pixels) << "frame " << n + 1;
      EXPECT_EQ(got.chroma2.pixels, want[n].chroma2.pixels) << "frame " << n + 1;
      EXPECT_EQ(got.alpha.pixels, want[n].alpha.pixels) << "frame " << n + 1;
    }
  }
}

// The transform reference: known outputs, both tables' rows and the rule
// they follow.
TEST(ZelkVideoWriter, InverseTransformReference) {
  std::array<int16_t, 64> c{};
  c[0] = 800;
  for (int32_t v : zelkInverseTransform(c, false, 0))
    EXPECT_EQ(v, 100);  // ((800 x 0x10000 >> 11) + 127) >> 8
  c[0] = 0;
  for (int32_t v : zelkInverseTransform(c, true, 9))
    EXPECT_EQ(v, 0);
  // One AC in row 1 leaves the column shortcut: column 0 varies by row,
  // the other columns follow the row step alone.
  c[8] = 16;
  const auto t = zelkInverseTransform(c, false, 0);
  EXPECT_NE(t[0], t[56]);
  EXPECT_EQ(t[0], -t[56]);
  // Large coefficients wrap instead of overflowing.
  c.fill(32767);
  const auto big = zelkInverseTransform(c, false, 15);
  EXPECT_EQ(big, zelkInverseTransform(c, false, 15));
  const uint32_t first[16] = {0x10000,  0x15555,  0x1AAAB,  0x20000, 0x2AAAB, 0x38000,
                              0x40000,  0x50000,  0x60000,  0x80000, 0xC0000, 0x110000,
                              0x160000, 0x1C0000, 0x220000, 0x2C0000};
  for (unsigned q = 0; q < 16; ++q)
    for (bool inter : {false, true})
      EXPECT_EQ(static_cast<uint32_t>(zelkDequant(inter, q, 0)), first[q]) << q;
  EXPECT_EQ(zelkDequant(false, 0, 63), 0x6517);
  EXPECT_EQ(zelkDequant(true, 0, 1), 0x17946);
  // Rows above 0 scale with S: row 3 (S = 2) is about twice row 0.
  for (unsigned i = 0; i < 64; ++i)
    for (bool inter : {false, true})
      EXPECT_NEAR(zelkDequant(inter, 3, i), 2 * zelkDequant(inter, 0, i), 3) << i;
}

// What the model paints for the blocks whose pictures the format spells out.
TEST(ZelkVideoWriter, ModelPaintsTheDescribedBlocks) {
  ZelkPlanePixels plane{32, 16, std::vector<uint8_t>(32 * 16, 7)};
  const ZelkPlanePixels before = plane;
  ZelkPlaneDesc d(4, 2);
  ZelkBlock& pattern = d.at(0, 0);
  pattern.type = kZelkPattern;
  pattern.colours = {10, 20};
  pattern.pattern.fill(0x01);
  ZelkBlock& run = d.at(1, 0);
  run = ZelkBlock{};
  run.type = kZelkRun;
  run.path = 5;
  run.runs = {{16, true, {1}}, {16, true, {2}}, {16, true, {3}}, {15, true, {4}}};
  run.lastColour = 99;
  d.at(2, 0).type = kZelkScaled;
  d.at(2, 0).subType = kZelkFill;
  d.at(2, 0).colour = 55;
  d.at(2, 1).type = kZelkScaled;  // the odd band passes over the lower half
  d.at(0, 1).type = 12;           // keeps what the plane held
  d.at(1, 1).type = kZelkMotion;  // offsets (0, -8): the block above as it was
  d.at(1, 1).dy = -8;
  zelkModelPlane(d, plane, before);
  EXPECT_EQ(plane.at(0, 3), 20);
  EXPECT_EQ(plane.at(1, 3), 10);
  EXPECT_EQ(plane.at(8 + 7, 7), 99);  // path 5 ends at pixel 63
  EXPECT_EQ(plane.at(8 + 0, 4), 2);   // path 5: columns 0-3 of rows 0-3, of rows 4-7,
  EXPECT_EQ(plane.at(8 + 4, 0), 3);   // then columns 4-7
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 16; x < 32; ++x)
      EXPECT_EQ(plane.at(x, y), 55);
  EXPECT_EQ(plane.at(3, 12), 7);
  EXPECT_EQ(plane.at(9, 9), 7);
}

// A residue of one change codes m = 0 and stops right after it, even in the
// middle of the four positions it belongs to.
TEST(ZelkVideoWriter, ResidueStopsAfterItsLastChange) {
  ZelkBlock one;
  one.type = kZelkResidue;
  one.residue[0] = 4;
  const Bytes data = zelkPlaneData(ZelkPlaneDesc(1, 1, one), false);
  Reader r(data);
  PlaneDescriptions d(r);
  r.get(widthOf(512) + 1 + 4);   // block types
  r.get(widthOf(511));           // sub-block types
  r.get(widthOf(64 + 511));      // colours
  r.get(widthOf(8 + 511));       // patterns
  for (int i = 0; i < 2; ++i) {  // x and y offsets: one value, filled with 0
    EXPECT_EQ(r.get(widthOf(512)), 1u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(4), 0u);
  }
  r.get(2 * widthOf(512) + widthOf(48 + 511));  // both DCs, runs: none
  EXPECT_EQ(r.get(7), 0u);                      // m
  EXPECT_EQ(r.get(3), 2u);                      // e: masks 4, 2, 1
  EXPECT_EQ(r.get(3), 0u);                      // (4,0) (24,0) (44,0) hold nothing
  EXPECT_EQ(r.get(1), 1u);                      // (0,2) does
  EXPECT_EQ(r.get(1), 0u);                      // position 0 gets a value
  EXPECT_EQ(r.get(1), 0u);                      // +4
  EXPECT_EQ((r.bits() + 31) / 32 * 4, data.size());
}

// The every-kind fixture holds each block type and each sub-block kind in
// luma and chroma.
TEST(ZelkVideoWriter, EveryKindFixtureCoversEveryKind) {
  const ZelkVideoFixture fx = zelkEveryKindFixture('i', true);
  for (const ZelkPlaneDesc* p : {&fx.frames[0].luma, &fx.frames[0].chroma1}) {
    std::array<int, 16> types{}, subs{};
    for (uint32_t b = 0; b < p->bands; ++b)
      for (uint32_t c = 0; c < p->columns; ++c) {
        const ZelkBlock& blk = p->at(c, b);
        ++types[blk.type & 15];
        if (blk.type == kZelkScaled) {
          if (b % 2 == 0) ++subs[blk.subType & 15];
          ++c;
        }
      }
    for (unsigned t = 0; t <= 11; ++t)
      EXPECT_GT(types[t], 0) << t;
    for (unsigned t : {3, 5, 6, 8, 9})
      EXPECT_GT(subs[t], 0) << t;
  }
  std::array<int, 16> none{};
  for (const ZelkPlaneDesc* p : {&fx.frames[0].chroma2, &fx.frames[0].alpha})
    for (const ZelkBlock& blk : p->blocks)
      ++none[blk.type & 15];
  for (unsigned t = 12; t < 16; ++t)
    EXPECT_GT(none[t], 0) << t;
}

// The fixtures' movies open as containers: the plane sets and their
// geometry are the model's, and each frame carries the written video data.
TEST(ZelkVideoWriter, FixtureMoviesOpen) {
  for (const ZelkVideoFixture& fx : zelkVideoFixtures()) {
    SCOPED_TRACE(std::string(fx.name) + " version " + fx.format.version);
    zelktest::MovieFiles files;
    qov::zelk::ZelkMovie* h = files.open(zelkFile(zelkVideoMovie(fx.format, fx.frames)));
    ASSERT_NE(h, nullptr);
    const std::vector<ZelkPicture> want = zelkExpectedPictures(fx.format, fx.frames);
    const bool allKeys =
        std::all_of(fx.frames.begin(), fx.frames.end(), [](auto& f) { return f.key; });
    EXPECT_EQ(h->FrameBuffers->SetCount, allKeys ? 1u : 2u);
    EXPECT_EQ(h->FrameBuffers->YPitch, want[0].luma.width);
    EXPECT_EQ(h->FrameBuffers->YRows, want[0].luma.height);
    if (!fx.format.grey) {
      EXPECT_EQ(h->FrameBuffers->ChromaPitch, want[0].chroma1.width);
      EXPECT_EQ(h->FrameBuffers->ChromaRows, want[0].chroma1.height);
    }
    const unsigned mode = fx.format.scalingMode;
    EXPECT_EQ(h->Width, fx.format.width * (mode == 3 || mode == 4 || mode == 5 ? 2 : 1));
    EXPECT_EQ(h->Height, fx.format.height * (mode >= 1 && mode <= 5 && mode != 3 ? 2 : 1));
    for (const ZelkFrameDesc& f : fx.frames) {
      EXPECT_EQ(zelktest::loadedVideo(h), zelkVideoData(fx.format, f));
      qov::zelk::ZelkNextFrame(h);
    }
    qov::zelk::ZelkClose(h);
  }
}

// Key frames of the motion fixture stand alone: decoding from the key frame
// at 4 gives the pictures of a straight read from frame 1.
TEST(ZelkVideoWriter, MotionFixtureSeeksToItsKeyFrames) {
  const ZelkVideoFixture fx = zelkMotionFixture(6, {1, 4});
  std::vector<bool> keys;
  for (const ZelkFrameDesc& f : fx.frames)
    keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false}));
  const std::vector<ZelkPicture> straight = zelkExpectedPictures(fx.format, fx.frames);
  const std::vector<ZelkPicture> seeked =
      zelkExpectedPictures(fx.format, {fx.frames.begin() + 3, fx.frames.end()});
  for (size_t i = 0; i < seeked.size(); ++i) {
    EXPECT_EQ(seeked[i].luma.pixels, straight[i + 3].luma.pixels) << i;
    EXPECT_EQ(seeked[i].chroma1.pixels, straight[i + 3].chroma1.pixels) << i;
    EXPECT_EQ(seeked[i].chroma2.pixels, straight[i + 3].chroma2.pixels) << i;
  }
  // The frames after a key frame change the picture they start from.
  EXPECT_NE(straight[1].luma.pixels, straight[0].luma.pixels);
}

}  // namespace
