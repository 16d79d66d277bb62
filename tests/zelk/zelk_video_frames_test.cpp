// Zelk video frames: where each plane's data starts in every version, alpha
// and grey movies, one and two plane sets, and damaged frames, through the
// video decoder and through a movie.
#include <gtest/gtest.h>

#include <vector>

#include "zelk/zelk.h"
#include "zelk/zelk_video.h"
#include "zelk_test_helpers.h"
#include "zelk_video_bits.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

// Plane sets for a 16 x 16 movie, the planes held in vectors.
struct Sets {
  std::vector<uint8_t> bytes[2][4];
  ZelkFrameBuffers fb{};
  std::vector<uint8_t> scratch = std::vector<uint8_t>(ZelkVideoScratchBytes(16));

  explicit Sets(uint32_t count, bool alpha = true) {
    fb.SetCount = count;
    fb.YPitch = fb.YRows = 16;
    fb.ChromaPitch = fb.ChromaRows = 8;
    for (uint32_t s = 0; s < count; ++s)
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t side = k == kZelkCr || k == kZelkCb ? 8 : 16;
        bytes[s][k].assign(side * side, 1);
        fb.Sets[s].planes[k] = {k != kZelkA || alpha, bytes[s][k].data(), side};
      }
  }
  bool decode(const Bytes& v, uint32_t flags, uint32_t headerFlags) {
    return ZelkDecodeVideo(&fb, v.data(), static_cast<uint32_t>(v.size()), true, flags, headerFlags,
                           scratch.data());
  }
  // The first pixel of each current plane (each fill plane is uniform).
  std::vector<int> current() const {
    std::vector<int> out;
    for (uint32_t k = 0; k < 4; ++k)
      out.push_back(bytes[fb.CurrentSet][k][0]);
    return out;
  }
};

const Bytes kY = fillPlane(16, 16, 10), kCr = fillPlane(8, 8, 20), kCb = fillPlane(8, 8, 30),
            kA = fillPlane(16, 16, 40);

TEST(ZelkVideoFrames, PlaneStartsByVersionAlphaAndGrey) {
  struct Case {
    const char* what;
    char version;
    uint32_t flags, headerFlags;
    bool alphaData, grey;
    std::vector<int> want;  // Y, Cr, Cb, alpha
  } cases[] = {
      {"i", 'i', 0, 0, false, false, {10, 20, 30, 1}},
      // Versions f, g and h store a colour c below 128 as 128 + c.
      {"h", 'h', kZelkOldLayout, 0, false, false, {138, 148, 158, 1}},
      {"f with the red/blue bit",
       'f',
       kZelkOldLayout | kZelkSwapRedBlue,
       0,
       false,
       false,
       {138, 148, 158, 1}},
      {"i with alpha decoded", 'i', kZelkAlpha, kZelkHeaderAlpha, true, false, {10, 20, 30, 40}},
      {"h with alpha passed over",
       'h',
       kZelkOldLayout,
       kZelkHeaderAlpha,
       true,
       false,
       {138, 148, 158, 1}},
      {"grey i", 'i', kZelkGrey, kZelkGrey, false, true, {10, 1, 1, 1}},
      {"grey h with alpha",
       'h',
       kZelkOldLayout | kZelkGrey | kZelkAlpha,
       kZelkGrey | kZelkHeaderAlpha,
       true,
       true,
       {138, 1, 1, 168}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets(1);
    const Bytes v = frameOf(c.version, c.alphaData ? kA : Bytes{}, kY, c.grey ? Bytes{} : kCr,
                            c.grey ? Bytes{} : kCb);
    EXPECT_TRUE(sets.decode(v, c.flags, c.headerFlags));
    EXPECT_EQ(sets.current(), c.want);
  }
}

// Version "i" starts the chroma data where the luma length points, past
// bytes the luma decoding never loaded; version "h" at the first word the
// luma decoding did not load (so bytes put there are taken for chroma).
TEST(ZelkVideoFrames, LumaLengthOrFirstUnloadedWord) {
  const Bytes gap = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Sets i(1);
  EXPECT_TRUE(i.decode(frameOf('i', {}, kY, kCr, kCb, gap), 0, 0));
  EXPECT_EQ(i.current(), (std::vector<int>{10, 20, 30, 1}));

  Bytes h;
  append(h, kY);
  append(h, kCr);
  append(h, kCb);
  Sets old(1);
  EXPECT_TRUE(old.decode(h, kZelkOldLayout, 0));
  EXPECT_EQ(old.current(), (std::vector<int>{138, 148, 158, 1}));
  Bytes shifted = kY;
  append(shifted, gap);
  append(shifted, kCr);
  append(shifted, kCb);
  Sets misread(1);
  misread.decode(shifted, kZelkOldLayout, 0);
  EXPECT_EQ(misread.current()[0], 138);
  EXPECT_NE(misread.current()[1], 148);
}

TEST(ZelkVideoFrames, TwoSetsAlternateAndReadThePreviousPicture) {
  Sets sets(2);
  EXPECT_EQ(sets.fb.CurrentSet, 0u);
  ASSERT_TRUE(sets.decode(frameOf('i', {}, kY, kCr, kCb), 0, 0));
  EXPECT_EQ(sets.fb.CurrentSet, 1u);
  // An all-skip frame copies the previous set into the other one.
  ASSERT_TRUE(sets.decode(skipFrame('i', 16, 16, false, false), 0, 0));
  EXPECT_EQ(sets.fb.CurrentSet, 0u);
  EXPECT_EQ(sets.current(), (std::vector<int>{10, 20, 30, 1}));
  for (uint32_t k = 0; k < 3; ++k)
    EXPECT_EQ(sets.bytes[0][k], sets.bytes[1][k]) << k;
}

// Every cut of a frame, and every byte of it flipped, stays inside the
// planes (the sanitizer build checks) and ends; a cut before the last
// plane's last word is a damaged frame (a last word cut short loads with
// zeros for its missing bytes, which this frame does not use).
TEST(ZelkVideoFrames, CutAndCorruptFramesAreDamage) {
  const Bytes whole = frameOf('i', kA, kY, kCr, kCb);
  for (size_t n = 0; n + 4 <= whole.size(); ++n) {
    Sets sets(2);
    const Bytes cut(whole.begin(), whole.begin() + n);
    EXPECT_FALSE(sets.decode(cut, kZelkAlpha, kZelkHeaderAlpha)) << n;
  }
  for (size_t n = 0; n < whole.size(); ++n)
    for (int bit = 0; bit < 8; ++bit) {
      Sets sets(2);
      Bytes v = whole;
      v[n] ^= static_cast<unsigned char>(1 << bit);
      sets.decode(v, kZelkAlpha, kZelkHeaderAlpha);
      sets.decode(v, kZelkAlpha | kZelkOldLayout, kZelkHeaderAlpha);
    }
}

// Through a movie: a damaged frame makes ZelkDecodeFrame return 1 and the
// next good one 0; the pictures are the fixture's.
TEST(ZelkVideoFrames, MovieDecodesAndReportsDamage) {
  qovtest::ZelkMovie m;
  m.frames.push_back({true, {}, frameOf('i', {}, kY, kCr, kCb)});
  m.frames.push_back({false, {}, skipFrame('i', 16, 16, false, false)});
  Bytes cut = frameOf('i', {}, fillPlane(16, 16, 77), kCr, kCb);
  cut.resize(cut.size() - 40);
  m.frames.push_back({false, {}, cut});
  m.frames.push_back({false, {}, frameOf('i', {}, fillPlane(16, 16, 90), kCr, kCb)});
  MovieFiles files;
  ZelkMovie* h = files.open(qovtest::zelkFile(m));
  ASSERT_NE(h, nullptr);
  const uint32_t want[] = {0, 0, 1, 0};
  const int luma[] = {10, 10, 77, 90};
  for (uint32_t f = 0; f < 4; ++f) {
    EXPECT_EQ(ZelkDecodeFrame(h), want[f]) << f;
    const ZelkPlaneSet& s = h->FrameBuffers->Sets[h->FrameBuffers->CurrentSet];
    EXPECT_EQ(s.planes[kZelkY].address[0], luma[f]) << f;
    EXPECT_EQ(s.planes[kZelkCb].address[0], 30) << f;
    ZelkNextFrame(h);
  }
  ZelkClose(h);
}

}  // namespace
