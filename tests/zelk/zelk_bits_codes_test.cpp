// The Zelk video's bit reader, its prefix codes and code descriptions, and
// the bundles' refills, on streams written by hand.
#include <gtest/gtest.h>

#include <vector>

#include "support/zelk_video_writer.h"
#include "zelk/zelk_bits.h"
#include "zelk/zelk_bundles.h"
#include "zelk/zelk_codes.h"
#include "zelk/zelk_video.h"
#include "zelk_video_bits.h"

namespace {

using namespace qov::zelk;
using zelktest::BitWriter;

TEST(ZelkBits, WordsLittleEndianLowBitFirstAndBounded) {
  const uint8_t data[] = {0x81, 0x00, 0x00, 0xF0, 0x05, 0xAA};
  ZelkBits b(data, sizeof data);
  EXPECT_EQ(b.bit(), 1u);
  EXPECT_EQ(b.bits(7), 0x40u);
  EXPECT_EQ(b.position(), 4u);  // one word loaded
  EXPECT_EQ(b.bits(16), 0u);
  EXPECT_EQ(b.bits(4), 0u);
  // A field across two words: the high nibble 0xF of word 0, then the low
  // bits of word 1, whose last two bytes are past the end and read as 0.
  EXPECT_EQ(b.bits(6), 0x1Fu);
  EXPECT_EQ(b.position(), 8u);
  EXPECT_EQ(b.peek(3), 1u);
  EXPECT_FALSE(b.out);  // a word cut by the end is not running out
  EXPECT_EQ(b.bits(16), (0xAA05u >> 2) & 0xFFFF);
  EXPECT_EQ(b.bits(14), 0u);
  EXPECT_FALSE(b.out);
  EXPECT_EQ(b.bit(), 0u);  // past every word
  EXPECT_TRUE(b.out);
}

// Every codeword of every code (as the video writer has them) decodes to its
// index, through a description that maps the index to itself.
TEST(ZelkCodes, EveryCodewordDecodesToItsIndex) {
  for (uint32_t c = 0; c < 16; ++c) {
    BitWriter w;
    w.put(c, 4);
    if (c != 0) w.bit(1).put(0, 3).put(0, 4);  // lists 0 first: the identity
    for (uint32_t i = 0; i < 16; ++i)
      w.code(qovtest::zelkPrefixCodeword(c, i));
    w.code(qovtest::zelkPrefixCodeword(c, 15));  // the last codeword straddles or ends a word
    ZelkBits b(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
    ZelkCodeDescription d;
    zelkReadDescription(b, d);
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(zelkDecode(b, d), i) << "code " << c << " index " << i;
    EXPECT_EQ(zelkDecode(b, d), 15u);
    EXPECT_FALSE(b.out);
  }
}

// Reads a description from `w` and returns its symbols and the bits it read.
std::pair<std::vector<int>, uint32_t> describe(const BitWriter& w) {
  ZelkBits b(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
  ZelkCodeDescription d;
  zelkReadDescription(b, d);
  return {std::vector<int>(d.symbols, d.symbols + 16), 32 * b.position() / 4 - b.left};
}

TEST(ZelkCodes, DescriptionForms) {
  std::vector<int> identity(16);
  for (int i = 0; i < 16; ++i)
    identity[i] = i;
  {
    BitWriter w;  // code 0: 4 bits and the identity
    w.put(0, 4).put(0xF, 4);
    EXPECT_EQ(describe(w), std::make_pair(identity, 4u));
  }
  {
    BitWriter w;  // one listed symbol, then the others in order
    w.put(5, 4).bit(1).put(0, 3).put(9, 4);
    std::vector<int> want = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(describe(w), std::make_pair(want, 12u));
  }
  {
    BitWriter w;  // a symbol listed twice still gives 16 entries
    w.put(5, 4).bit(1).put(1, 3).put(3, 4).put(3, 4);
    std::vector<int> want = {3, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(describe(w), std::make_pair(want, 16u));
  }
  {
    BitWriter w;  // one merge pass of runs of 1: exactly 8 bits, one per pair
    w.put(3, 4).bit(0).put(0, 2).put(0b10101010, 8);
    std::vector<int> want = {0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13, 15, 14};
    EXPECT_EQ(describe(w), std::make_pair(want, 15u));
  }
  {
    BitWriter w;  // two passes: the second merges [1 0] with [3 2]
    w.put(3, 4).bit(0).put(1, 2).put(0xFF, 8);
    w.bit(1).bit(1);  // 3, 2, then 1, 0 follow without bits
    for (int p = 0; p < 3; ++p)
      w.bit(0).bit(0);  // the first run, then the second follows
    auto [symbols, bits] = describe(w);
    std::vector<int> want = {3, 2, 1, 0, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
    EXPECT_EQ(symbols, want);
    EXPECT_EQ(bits, 4u + 1 + 2 + 8 + 8);
  }
}

// A plane decoder over hand-made refill bits with identity descriptions, for
// a plane 16 pixels wide.
struct Refill {
  std::vector<unsigned char> scratch = std::vector<unsigned char>(ZelkVideoScratchBytes(16));
  BitWriter w;
  ZelkPlaneDecoder d;
  zelktest::CountBits c = zelktest::countBits(16);

  Refill() { zelktest::identityDescriptions(w); }
  void start(bool oldColours = false) {
    d.bits = ZelkBits(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
    d.width = 16;
    d.oldColours = oldColours;
    d.setUp(scratch.data(), 16);
    d.readDescriptions();
  }
  std::vector<int> take(ZelkBundleKind k) {
    std::vector<int> out;
    ZelkBundle& b = d.bundles[k];
    while (b.pos < b.end)
      out.push_back(k == kIntraDc || k == kInterDc ? d.nextDc(k) : d.next(k));
    return out;
  }
};

TEST(ZelkBundles, TypeRefillsFillRepeatsAndCounts) {
  Refill r;
  r.w.put(9, r.c.types).bit(1).put(6, 4);  // nine 6s
  // Sub-block types: 5 then symbol 13 (eight more 5s), then 12 repeats the
  // last value 4 times, but the count of 11 cuts it to 2.
  r.w.put(11, r.c.subTypes).bit(0).put(5, 4).put(13, 4).put(12, 4);
  zelktest::endOtherBundles(r.w, r.c);  // (their counts, subTypes' one unused)
  r.start();
  r.d.refill();
  EXPECT_EQ(r.take(kBlockTypes), std::vector<int>(9, 6));
  EXPECT_EQ(r.take(kSubTypes), std::vector<int>(11, 5));
  EXPECT_FALSE(r.d.bad);

  Refill first;  // a first symbol of 12 repeats 0 four times
  first.w.put(4, first.c.types).bit(0).put(12, 4);
  first.start();
  first.d.refill();
  EXPECT_EQ(first.take(kBlockTypes), std::vector<int>(4, 0));
}

TEST(ZelkBundles, ColourFormsByVersion) {
  for (bool old : {false, true}) {
    Refill r;
    r.w.put(0, r.c.types).put(0, r.c.subTypes);
    r.w.put(2, r.c.colours).bit(0).put(8, 4).put(5, 4).put(0, 4).put(5, 4);  // 0x85, 0x05
    r.start(old);
    r.d.refill();
    const std::vector<int> want = old ? std::vector<int>{123, 133} : std::vector<int>{0x85, 0x05};
    EXPECT_EQ(r.take(kColours), want);
  }
}

TEST(ZelkBundles, OffsetsPatternsRunsAndDc) {
  Refill r;
  r.w.put(0, r.c.types).put(0, r.c.subTypes).put(0, r.c.colours);
  r.w.put(2, r.c.patterns).put(0x1, 4).put(0xA, 4).put(0xF, 4).put(0x0, 4);  // 0xA1, 0x0F
  r.w.put(3, r.c.offsets).bit(0).put(3, 4).bit(1).put(0, 4).put(15, 4).bit(0);
  r.w.put(2, r.c.offsets).bit(1).put(7, 4).bit(1);  // all -7
  // Intra DC: 2000, then a group of 8 with size 3: +1, -2, 0, ... and one
  // of 1 with size 0 repeating the last.
  r.w.put(10, r.c.dc).put(2000, 11).put(3, 4).put(1, 3).bit(0).put(2, 3).bit(1);
  for (int i = 0; i < 6; ++i)
    r.w.put(0, 3);
  r.w.put(0, 4);
  // Inter DC: a first value of 0 reads no sign bit; a count of 1 nothing more.
  r.w.put(1, r.c.dc).put(0, 10);
  r.w.put(3, r.c.runs).bit(0).put(1, 4).put(14, 4).put(3, 4);
  r.start();
  r.d.refill();
  EXPECT_EQ(r.take(kPatterns), (std::vector<int>{0xA1, 0x0F}));
  EXPECT_EQ(r.take(kXOffsets), (std::vector<int>{0xFD, 0, 15}));
  EXPECT_EQ(r.take(kYOffsets), (std::vector<int>{0xF9, 0xF9}));
  EXPECT_EQ(r.take(kIntraDc),
            (std::vector<int>{2000, 2001, 1999, 1999, 1999, 1999, 1999, 1999, 1999, 1999}));
  EXPECT_EQ(r.take(kInterDc), std::vector<int>{0});
  EXPECT_EQ(r.take(kRuns), (std::vector<int>{1, 14, 3}));
  EXPECT_FALSE(r.d.bits.out);
  EXPECT_FALSE(r.d.bad);
}

// A count of 0 ends a bundle's refilling for the plane while the others go
// on; a bundle with values left reads nothing; a count past N is invalid.
TEST(ZelkBundles, EndedLeftOverAndOversizedBundles) {
  Refill r;
  r.w.put(2, r.c.types).bit(1).put(0, 4);
  zelktest::endOtherBundles(r.w, r.c);
  r.w.put(3, r.c.types).bit(1).put(9, 4);  // band 1: only the types read
  r.start();
  r.d.refill();
  EXPECT_EQ(r.d.next(kBlockTypes), 0u);
  r.d.refill();  // one value left: nothing read
  EXPECT_EQ(r.take(kBlockTypes), std::vector<int>{0});
  r.d.refill();
  EXPECT_EQ(r.take(kBlockTypes), std::vector<int>(3, 9));
  EXPECT_FALSE(r.d.bits.out);
  EXPECT_FALSE(r.d.bad);
  EXPECT_EQ(r.d.next(kColours), 0u);  // ran dry
  EXPECT_TRUE(r.d.bad);

  Refill big;
  big.w.put(2 + 511 + 1, big.c.types);  // N is 16 / 8 + 511
  big.start();
  big.d.refill();
  EXPECT_TRUE(big.d.bad);
  EXPECT_TRUE(big.d.bundles[kBlockTypes].ended);
}

}  // namespace
