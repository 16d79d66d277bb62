// Processing stages of the frame pipeline: per-pixel filters, deinterlace,
// median and pre-dither, on small frames with hand-computed results and on
// larger ones against straightforward per-pixel references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ginput/dsp/frame_filters.h"

namespace {

// The pre-dither's 64 thresholds, row by row of 16.
constexpr int kDitherThresholds[64] = {
    0, 11, 3, 14, 1, 12, 3, 15, 8,  4, 11, 7, 8,  5, 11, 7,  //
    2, 13, 1, 12, 2, 14, 2, 13, 9,  6, 8,  5, 10, 6, 9,  5,  //
    0, 12, 3, 15, 0, 12, 3, 14, 8,  4, 11, 7, 8,  4, 11, 7,  //
    2, 14, 1, 13, 2, 14, 1, 13, 10, 6, 9,  5, 10, 6, 9,  5,
};

using qov::ginput::Frame32;
using qov::ginput::FrameView;

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// A 32-bit frame held as words, top-down.
struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> px;

  Pixels(uint32_t w, uint32_t h, uint32_t fill = 0)
      : width(w), height(h), px(size_t{w} * h, fill) {}
  uint32_t& at(uint32_t x, uint32_t y) { return px[size_t{y} * width + x]; }
  FrameView view() const {
    FrameView v;
    v.start = reinterpret_cast<const uint8_t*>(px.data());
    v.pitch = static_cast<int32_t>(width * 4);
    v.width = width;
    v.height = height;
    v.depth = 32;
    return v;
  }
  Frame32 frame() {
    return Frame32{reinterpret_cast<uint8_t*>(px.data()), static_cast<int32_t>(width * 4)};
  }
};

Pixels randomPixels(uint32_t w, uint32_t h, uint32_t seed, uint32_t spread) {
  std::mt19937 rng(seed);
  Pixels p(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const uint32_t base = (x * 3 + y * 2 + ch * 50) % 200 + 20;
        v |= std::min<uint32_t>(255, base + rng() % spread) << (8 * ch);
      }
      p.at(x, y) = v;
    }
  }
  return p;
}

// ---- per-pixel filters ------------------------------------------------------------

struct PixelCase {
  const char* what;
  std::function<void(const FrameView&, const Frame32&)> apply;
  uint32_t in, out;
};

TEST(PixelFilters, ArithmeticOnKnownValues) {
  using namespace qov::ginput;
  auto brightness = [](uint32_t p) { return [p](auto& i, auto& o) { brightnessFrame(i, p, o); }; };
  auto contrast = [](uint32_t c) { return [c](auto& i, auto& o) { contrastFrame(i, c, o); }; };
  auto gamma = [](float g) { return [g](auto& i, auto& o) { gammaFrame(i, g, o); }; };
  auto threshold = [](uint32_t t) { return [t](auto& i, auto& o) { thresholdFrame(i, t, o); }; };
  const PixelCase cases[] = {
      // Red overflows alone; green and blue scale as usual; alpha is kept.
      {"brightness 150", brightness(150), argb(0x80, 200, 100, 10), argb(0x80, 255, 150, 15)},
      {"brightness 50 truncates", brightness(50), argb(1, 201, 3, 255), argb(1, 100, 1, 127)},
      {"brightness 0", brightness(0), argb(9, 201, 3, 255), argb(9, 0, 0, 0)},
      // 127 takes the top rule first, so 128 is a threshold at 127.
      {"contrast 128 at 127", contrast(128), argb(7, 127, 126, 128), argb(7, 255, 0, 255)},
      {"contrast 128 ends", contrast(128), argb(7, 0, 255, 1), argb(7, 0, 255, 0)},
      {"contrast above 128 is 128", contrast(300), argb(7, 127, 126, 128), argb(7, 255, 0, 255)},
      // (100 - 64) 255 / 127 = 72.3; 64 is at the low end; 191 = 255 - 64.
      {"contrast 64", contrast(64), argb(0, 100, 64, 191), argb(0, 72, 0, 255)},
      {"contrast 64 middle", contrast(64), argb(0, 190, 65, 128), argb(0, 252, 2, 128)},
      // 255 sqrt(64 / 255) = 127.75; 255 (128 / 255)^2 = 64.25.
      {"gamma 0.5", gamma(0.5f), argb(3, 64, 0, 255), argb(3, 128, 0, 255)},
      {"gamma 2", gamma(2.0f), argb(3, 128, 1, 255), argb(3, 64, 0, 255)},
      {"threshold at the limit", threshold(50), argb(0x44, 50, 50, 50), argb(0x44, 0, 0, 0)},
      {"threshold one channel above", threshold(50), argb(0x44, 51, 0, 0), argb(0x44, 51, 0, 0)},
      {"threshold 255 blackens all", threshold(255), argb(0x44, 255, 255, 255),
       argb(0x44, 0, 0, 0)},
  };
  for (const PixelCase& c : cases) {
    Pixels in(2, 1, c.in);
    Pixels out(2, 1, 0xDEADBEEF);
    c.apply(in.view(), out.frame());
    EXPECT_EQ(out.px[0], c.out) << c.what << std::hex << " got " << out.px[0];
    EXPECT_EQ(out.px[1], c.out) << c.what;
    // In place on the 32-bit frame gives the same.
    c.apply(in.view(), in.frame());
    EXPECT_EQ(in.px[0], c.out) << c.what << " in place";
  }
}

TEST(PixelFilters, ReadOtherDepthsThroughTheFetchRules) {
  // 5-5-5: red 31, green 16, blue 1 reads as 248, 128, 8 with alpha 0.
  const uint16_t pixel555 = 31 << 10 | 16 << 5 | 1;
  uint8_t bytes16[2];
  std::memcpy(bytes16, &pixel555, 2);
  FrameView v16{bytes16, 2, 1, 1, 16, nullptr};
  Pixels out(1, 1);
  qov::ginput::brightnessFrame(v16, 200, out.frame());
  EXPECT_EQ(out.px[0], argb(0, 255, 255, 16));

  // 8-bit: the palette's red, green, blue at the index.
  std::vector<uint8_t> palette(768);
  palette[3 * 5 + 0] = 10;
  palette[3 * 5 + 1] = 20;
  palette[3 * 5 + 2] = 30;
  const uint8_t index = 5;
  FrameView v8{&index, 1, 1, 1, 8, palette.data()};
  qov::ginput::brightnessFrame(v8, 100, out.frame());
  EXPECT_EQ(out.px[0], argb(0, 10, 20, 30));

  // 24-bit, bottom-up: the view starts at the top row, last in memory.
  const uint8_t bytes24[6] = {1, 2, 3, 4, 5, 6};
  FrameView v24{bytes24 + 3, -3, 1, 2, 24, nullptr};
  Pixels two(1, 2);
  qov::ginput::thresholdFrame(v24, 0, two.frame());
  EXPECT_EQ(two.px[0], argb(0, 6, 5, 4));
  EXPECT_EQ(two.px[1], argb(0, 3, 2, 1));
}

TEST(PixelFilters, GammaNeutralityTest) {
  EXPECT_FALSE(qov::ginput::gammaActive(1.0f));
  EXPECT_FALSE(qov::ginput::gammaActive(1.00005f));
  EXPECT_TRUE(qov::ginput::gammaActive(1.0002f));
  EXPECT_TRUE(qov::ginput::gammaActive(0.9998f));
}

// ---- deinterlace ------------------------------------------------------------------------

// Row y of the input holds bytes base[y] + channel (alpha is channel 3), so
// every average and blend of two rows is base arithmetic plus the channel.
constexpr uint32_t kRowBase[] = {0, 10, 25, 40, 61, 80, 99};

struct DeinterlaceCase {
  uint32_t mode, height;
  std::vector<uint32_t> bases;
};

TEST(Deinterlace, RowsFromOneField) {
  const DeinterlaceCase cases[] = {
      {1, 4, {0, 12, 25, 25}},      // even height: the last row repeats
      {1, 5, {0, 12, 25, 43, 61}},  // (25 + 61) / 2 = 43
      {1, 2, {0, 0}},
      {2, 4, {10, 25, 40, 40}},
      {2, 5, {10, 25, 40, 40, 40}},  // odd height: two rows repeat
      {2, 2, {10, 10}},
      // Blending, 3 parts kept to 1 part other, truncating: kept row 0 with
      // row 1 gives 2, row 2 with 3 gives 28, the bottom row 4 takes row 3:
      // (183 + 40) / 4 = 55.
      {9, 5, {2, 15, 28, 41, 55}},
      {9, 4, {2, 15, 28, 28}},
      // Second field blends with the row above: (30 + 0) / 4, (120 + 25) / 4.
      {10, 5, {7, 21, 36, 36, 36}},
      {10, 2, {7, 7}},
      // No field: the frame is copied.
      {8, 3, {0, 10, 25}},
      {1, 1, {0}},
  };
  for (const DeinterlaceCase& c : cases) {
    Pixels in(3, c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < 3; ++x)
        in.at(x, y) = 0x03020100u + kRowBase[y] * 0x01010101u;
    }
    Pixels out(3, c.height, 0xDEADBEEF);
    qov::ginput::deinterlaceFrame(in.view(), c.mode, out.frame());
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(out.at(x, y), 0x03020100u + c.bases[y] * 0x01010101u)
            << "mode " << c.mode << " height " << c.height << " row " << y;
      }
    }
  }
}

// ---- median ------------------------------------------------------------------------------

Pixels medianReference(const Pixels& in) {
  Pixels out = in;
  for (uint32_t y = 1; y + 1 < in.height; ++y) {
    for (uint32_t x = 1; x + 1 < in.width; ++x) {
      uint32_t v = 0;
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t n[9];
        int k = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx)
            n[k++] = in.px[(y + dy) * in.width + (x + dx)] >> (8 * ch);
        }
        std::nth_element(n, n + 4, n + 9);
        v |= uint32_t{n[4]} << (8 * ch);
      }
      out.at(x, y) = v;
    }
  }
  return out;
}

TEST(Median, KnownPattern) {
  // Blue bytes 1..9 scrambled: the centre becomes 5; an isolated bright red
  // dot disappears; the border keeps its values.
  const uint8_t blue[9] = {9, 1, 7, 3, 8, 2, 6, 4, 5};
  Pixels in(3, 3);
  for (int i = 0; i < 9; ++i)
    in.px[i] = blue[i];
  in.at(1, 1) |= argb(0, 200, 0, 0);
  Pixels out(3, 3, 0xDEADBEEF);
  qov::ginput::medianFrame(in.view(), out.frame());
  EXPECT_EQ(out.at(1, 1), 5u);
  for (int i = 0; i < 9; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(out.px[i], in.px[i]) << i;
  }
}

TEST(Median, MatchesBruteForce) {
  struct Size {
    uint32_t w, h;
  };
  // Widths across the row segments the filter works in, and frames too small
  // to have an inside, which are copied.
  for (Size s :
       {Size{300, 6}, Size{258, 4}, Size{3, 3}, Size{5, 9}, Size{2, 7}, Size{7, 2}, Size{1, 1}}) {
    const Pixels in = randomPixels(s.w, s.h, s.w * s.h, 120);
    Pixels out(s.w, s.h, 0xDEADBEEF);
    qov::ginput::medianFrame(in.view(), out.frame());
    EXPECT_EQ(out.px, medianReference(in).px) << s.w << "x" << s.h;
  }
}

// ---- pre-dither ----------------------------------------------------------------------

// A 24-bit packed frame as blue, green, red triples.
std::vector<uint8_t> packed24(const Pixels& p) {
  std::vector<uint8_t> out;
  for (uint32_t v : p.px) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
  }
  return out;
}

std::vector<uint8_t> preDither(const Pixels& in) {
  std::vector<uint8_t> out(size_t{3} * in.width * in.height, 0xEE);
  qov::ginput::preDitherFrame(in.view(), out.data());
  return out;
}

uint32_t bgr(const std::vector<uint8_t>& out, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = &out[(size_t{y} * width + x) * 3];
  return p[2] << 16 | p[1] << 8 | p[0];
}

TEST(PreDither, SmoothAreaOnAHandComputedFrame) {
  // Blue 100 + x + y, green 140 + x, red 60 + 2y: every 3 x 3 range sums to
  // 4 + 2 + 4 = 10, between 5 and 15, so every inner pixel is dithered.
  // Counter: 56 -> 63 at the first inner row, then 55, 47, 39 (thresholds
  // 13, 7, 14); 38 at the second row, then 30, 22, 14 (thresholds 9, 2, 11).
  Pixels in(5, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 5; ++x)
      in.at(x, y) = argb(0x99, 60 + 2 * y, 140 + x, 100 + x + y);
  }
  const auto out = preDither(in);
  // Channel v -> 16 ((v >> 4) + (T < (v & 15))).
  EXPECT_EQ(bgr(out, 5, 1, 1), argb(0, 64, 128, 96));   // T 13: red 62 (14) up
  EXPECT_EQ(bgr(out, 5, 2, 1), argb(0, 64, 144, 96));   // T 7: blue 103 (7) stays
  EXPECT_EQ(bgr(out, 5, 3, 1), argb(0, 48, 144, 96));   // T 14: red 62 (14) down
  EXPECT_EQ(bgr(out, 5, 1, 2), argb(0, 64, 144, 96));   // T 9: red 64 (0) stays
  EXPECT_EQ(bgr(out, 5, 2, 2), argb(0, 64, 144, 112));  // T 2: blue 104 (8) up
  EXPECT_EQ(bgr(out, 5, 3, 2), argb(0, 64, 144, 96));   // T 11: blue 105 (9) down
  // The border is copied, alpha dropped.
  for (uint32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(bgr(out, 5, x, 0), in.at(x, 0) & 0xFFFFFF);
    EXPECT_EQ(bgr(out, 5, x, 3), in.at(x, 3) & 0xFFFFFF);
  }
  for (uint32_t y = 1; y < 3; ++y) {
    EXPECT_EQ(bgr(out, 5, 0, y), in.at(0, y) & 0xFFFFFF);
    EXPECT_EQ(bgr(out, 5, 4, y), in.at(4, y) & 0xFFFFFF);
  }
}

TEST(PreDither, CopiesDarkFlatBusyAndTinyFrames) {
  struct Case {
    const char* what;
    uint32_t w, h;
    uint32_t (*pixel)(uint32_t x, uint32_t y);
  };
  const Case cases[] = {
      {"dark: maxima below 32", 5, 4,
       [](uint32_t x, uint32_t y) { return argb(0, 2 * y, 5 + x, 10 + x + y); }},
      {"flat: ranges sum to 4", 5, 4,
       [](uint32_t x, uint32_t y) { return argb(0, 90, 140 + y, 100 + x); }},
      {"busy: ranges sum to 16", 5, 4,
       [](uint32_t x, uint32_t y) { return argb(0, 90, 140 + 4 * y, 100 + 4 * x); }},
      {"two wide", 2, 6,
       [](uint32_t x, uint32_t y) { return argb(0, 60 + 2 * y, 140 + x, 100 + x + y); }},
      {"two high", 6, 2,
       [](uint32_t x, uint32_t y) { return argb(0, 60 + 2 * y, 140 + x, 100 + x + y); }},
  };
  for (const Case& c : cases) {
    Pixels in(c.w, c.h);
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x)
        in.at(x, y) = c.pixel(x, y);
    }
    EXPECT_EQ(preDither(in), packed24(in)) << c.what;
  }
}

// The rule written out pixel by pixel, with the counter walked as described.
std::vector<uint8_t> preDitherReference(const Pixels& in) {
  std::vector<uint8_t> out = packed24(in);
  if (in.width < 3 || in.height < 3) return out;
  int counter = 56;
  for (uint32_t y = 1; y + 1 < in.height; ++y) {
    if (counter % 8 == 0) counter += 8;
    counter -= 1;
    for (uint32_t x = 1; x + 1 < in.width; ++x) {
      counter -= 8;
      if (counter < 0) counter += 64;
      int mx[3] = {0, 0, 0}, mn[3] = {255, 255, 255};
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const uint32_t p = in.px[(y + dy) * in.width + (x + dx)];
          for (int ch = 0; ch < 3; ++ch) {
            const int v = (p >> (8 * ch)) & 255;
            mx[ch] = std::max(mx[ch], v);
            mn[ch] = std::min(mn[ch], v);
          }
        }
      }
      const int ranges = mx[0] - mn[0] + mx[1] - mn[1] + mx[2] - mn[2];
      if ((mx[0] < 32 && mx[1] < 32 && mx[2] < 32) || ranges <= 4 || ranges >= 16) continue;
      const int t = kDitherThresholds[counter];
      const uint32_t p = in.px[y * in.width + x];
      for (int ch = 0; ch < 3; ++ch) {
        const int v = (p >> (8 * ch)) & 255;
        out[(size_t{y} * in.width + x) * 3 + ch] =
            static_cast<uint8_t>(std::min(255, 16 * ((v >> 4) + (t < (v & 15) ? 1 : 0))));
      }
    }
  }
  return out;
}

TEST(PreDither, MatchesThePerPixelRuleOnLargerFrames) {
  // Heights above 9 take the counter through the rows that start on a
  // multiple of 8; widths above 256 cross the row segments.
  for (uint32_t w : {300u, 257u, 17u}) {
    // Gentle slopes with a little noise, dark at the left: a mix of dithered
    // pixels and all three reasons to copy.
    std::mt19937 rng(w);
    Pixels in(w, 21);
    for (uint32_t y = 0; y < in.height; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t v = 0;
        for (uint32_t ch = 0; ch < 3; ++ch) {
          uint32_t c = 40 + x / 3 + y / 2 + ch * 30 + rng() % 2 + (rng() % 29 == 0 ? 20 : 0);
          if (x < 12) c /= 8;
          v |= c << (8 * ch);
        }
        in.at(x, y) = v | rng() << 24;
      }
    }
    const auto got = preDither(in);
    EXPECT_EQ(got, preDitherReference(in)) << w;
    EXPECT_NE(got, packed24(in)) << "nothing was dithered at width " << w;
  }
}

TEST(PreDither, ThreeByteFetchNeedsNoSlack) {
  // A 24-bit visible part that ends exactly at its buffer's end.
  const Pixels ref = randomPixels(4, 3, 5, 4);
  const auto bytes = packed24(ref);
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  FrameView v{exact.data(), 12, 4, 3, 24, nullptr};
  std::vector<uint8_t> out(exact.size());
  qov::ginput::preDitherFrame(v, out.data());
  Pixels noAlpha = ref;
  for (auto& p : noAlpha.px)
    p &= 0xFFFFFF;
  EXPECT_EQ(out, preDitherReference(noAlpha));
}

}  // namespace
