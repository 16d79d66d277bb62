// Image descriptors and the conversions between 8-bit and true-colour images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "support/image_fixtures.h"

namespace {

using namespace qovtest;

TEST(AllocImage, LaysOutABottomUpImageWithPaddedRows) {
  struct Case {
    int width, height, bits, pitch, colours;
  };
  for (const Case& c : {Case{1, 1, 8, 4, 256}, Case{5, 3, 8, 8, 256}, Case{5, 3, 24, 16, 0},
                        Case{5, 3, 32, 20, 0}, Case{9, 2, 4, 8, 16}, Case{33, 2, 1, 8, 2}}) {
    ScopedImage image(c.width, c.height, c.bits);
    ASSERT_EQ(image.rc(), QOV_IMG_OK);
    EXPECT_EQ(image->Pitch, c.pitch) << c.width << "x" << c.bits;
    EXPECT_EQ(image->Colours, c.colours);
    EXPECT_EQ(image->Bits, c.bits);
    EXPECT_EQ(image->Bitmap, nullptr);
    ASSERT_NE(image->Header, nullptr);
    EXPECT_EQ(image->Header->Width, c.width);
    EXPECT_EQ(image->Header->BitCount, c.bits);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->Pixels) % 4, 0u);
    if (c.bits <= 8) {
      ASSERT_NE(image->Palette, nullptr);
      EXPECT_EQ(image->Palette[c.colours - 1].Red, 255);  // grey ramp to white
      EXPECT_EQ(image->Palette[0].Green, 0);
    } else {
      EXPECT_EQ(image->Palette, nullptr);
    }
    // Every byte of every row is writable.
    std::memset(image->Pixels, 0x33, static_cast<size_t>(image->Pitch) * image->Height);
  }
}

TEST(AllocImage, RefusesBadSizesAndReleasesCleanly) {
  ImageDesc d;
  for (auto [w, h, bits] : {std::tuple{0, 4, 8}, std::tuple{4, 0, 8}, std::tuple{-1, 4, 24},
                            std::tuple{4, 4, 0}, std::tuple{4, 4, 33}, std::tuple{70000, 4, 8}}) {
    std::memset(&d, 0x7F, sizeof(d));
    EXPECT_EQ(allocimage(&d, w, h, bits), QOV_IMG_BADARG) << w << "x" << h << "x" << bits;
    EXPECT_EQ(d.Pixels, nullptr);
  }
  EXPECT_EQ(allocimage(nullptr, 4, 4, 8), QOV_IMG_BADARG);
  ASSERT_EQ(allocimage(&d, 4, 4, 8), QOV_IMG_OK);
  freeimage(&d);
  EXPECT_EQ(d.Pixels, nullptr);
  EXPECT_EQ(d.Palette, nullptr);
  freeimage(&d);  // a cleared descriptor is fine
  freeimage(nullptr);
}

// Sizes are 64-bit: a picture of more than 4 GiB gets a whole block, and one
// that cannot be had gives QOV_IMG_NOMEM. Run in a child, whose memory can
// be capped.
TEST(AllocImage, LargeImagesAreWholeOrRefused) {
  constexpr int kMachineCannot = 1;
  const ChildRun over4GiB = runInChild(
      [] {
        ImageDesc d{};
        const int rc = allocimage(&d, 65535, 16400, 32);
        if (rc != QOV_IMG_OK) {
          // Only a machine without that much memory may refuse it.
          void* p = std::malloc(size_t{65535} * 4 * 16400 + 4096);
          std::free(p);
          return p ? rc : kMachineCannot;
        }
        if (d.Pitch != 65535 * 4) return -100;
        // The first and the last byte of the pixels are there.
        d.Pixels[0] = 1;
        d.Pixels[static_cast<size_t>(d.Height) * d.Pitch - 1] = 1;
        freeimage(&d);
        return QOV_IMG_OK;
      },
      0, 60);
  ASSERT_TRUE(over4GiB.finished) << "the block was short";
  if (over4GiB.status == kMachineCannot) GTEST_SKIP() << "this machine cannot give 4 GiB";
  EXPECT_EQ(over4GiB.status, QOV_IMG_OK);

  if (builtWithAddressSanitizer()) return;  // its address space cannot be capped
  // 65535 x 65535 x 32 bits is 16 GiB, beyond a child capped at 1 GiB.
  const ChildRun capped = runInChild(
      [] {
        ImageDesc d{};
        const int rc = allocimage(&d, 65535, 65535, 32);
        return rc == QOV_IMG_NOMEM && !d.Pixels && !d.Header ? rc : -100;
      },
      uint64_t{1} << 30, 60);
  ASSERT_TRUE(capped.finished);
  EXPECT_EQ(capped.status, QOV_IMG_NOMEM);
}

// There is no display: nothing is shown, and the image (descriptor, header,
// colour table and pixels) is left as it was.
TEST(ViewImage, ShowsNothingAndLeavesTheImageAlone) {
  EXPECT_EQ(viewimage(nullptr), QOV_IMG_UNSUPPORTED);
  ScopedImage image(5, 3, 8);
  for (int i = 0; i < image->Pitch * 3; ++i)
    image->Pixels[i] = static_cast<uint8_t>(i * 11);
  const ImageDesc before = *image;
  const auto* start = reinterpret_cast<const uint8_t*>(image->Header);
  const std::vector<uint8_t> block(start, start + (image->Pixels - start) + image->Pitch * 3);
  EXPECT_EQ(viewimage(image.get()), QOV_IMG_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(&before, image.get(), sizeof before), 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), start));
}

// An 8-bit image with a colourful table and every index in use.
void fillIndexed(ImageDesc& image) {
  for (int i = 0; i < 256; ++i)
    image.Palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                        static_cast<uint8_t>(i * 7), 0};
  image.Colours = 256;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      image.Pixels[y * image.Pitch + x] = static_cast<uint8_t>(x * 13 + y * 5);
}

TEST(ConvertPalToRgb, ExpandsThroughTheColourTable) {
  ScopedImage src(19, 7, 8);
  fillIndexed(*src);
  for (int bits : {24, 32}) {
    ScopedImage dest(19, 7, bits);
    ASSERT_EQ(convertpaltorgb(dest.get(), src.get()), QOV_IMG_OK);
    EXPECT_EQ(diffRgba(rgbaOf(*src, 19, 7), rgbaOf(*dest, 19, 7), true), "") << bits;
  }
  ScopedImage other(18, 7, 24);
  EXPECT_EQ(convertpaltorgb(other.get(), src.get()), QOV_IMG_BADARG);
  ScopedImage rgb(19, 7, 24);
  EXPECT_EQ(convertpaltorgb(rgb.get(), rgb.get()), QOV_IMG_BADARG);
  EXPECT_EQ(convertpaltorgb(nullptr, src.get()), QOV_IMG_BADARG);
}

// Squared colour distance between a true-colour and an 8-bit picture.
double meanSquaredError(const Rgba& a, const Rgba& b) {
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.px[i]) - b.px[i];
    sum += d * d;
  }
  return sum / (a.px.size() / 4);
}

std::set<uint32_t> coloursOf(const Rgba& p) {
  std::set<uint32_t> s;
  for (size_t i = 0; i < p.px.size(); i += 4)
    s.insert(p.px[i] << 16 | p.px[i + 1] << 8 | p.px[i + 2]);
  return s;
}

// A smooth picture with many colours plus two flat patches.
Rgba gradientPicture(int w, int h) {
  Rgba p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.px.data() + 4 * (static_cast<size_t>(y) * w + x);
      o[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      o[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      o[2] = static_cast<uint8_t>((x + y) * 255 / (w + h - 2));
      o[3] = 255;
      if (x < 8 && y < 8) o[0] = o[1] = o[2] = 0;                 // black patch
      if (x >= w - 6 && y >= h - 6) o[0] = 255, o[1] = o[2] = 0;  // red patch
    }
  }
  return p;
}

TEST(ConvertRgbToPal, KeepsPicturesWithFewColoursExactly) {
  // 12 distinct colours, at 24 and 32 bits.
  Rgba p{40, 30, std::vector<uint8_t>(40 * 30 * 4)};
  for (int i = 0; i < 40 * 30; ++i) {
    const int k = (i / 7) % 12;
    p.px[4 * i] = static_cast<uint8_t>(k * 20);
    p.px[4 * i + 1] = static_cast<uint8_t>(255 - k * 9);
    p.px[4 * i + 2] = static_cast<uint8_t>(k * k);
    p.px[4 * i + 3] = 255;
  }
  for (int bits : {24, 32}) {
    for (int colours : {12, 256}) {
      ScopedImage src(40, 30, bits);
      fillImage(*src, p);
      ScopedImage dest(40, 30, 8);
      ASSERT_EQ(convertrgbtopal(dest.get(), src.get(), colours), QOV_IMG_OK);
      EXPECT_EQ(dest->Colours, 12);
      EXPECT_EQ(diffRgba(p, rgbaOf(*dest, 40, 30), false), "") << bits << " " << colours;
    }
  }
}

TEST(ConvertRgbToPal, ReducesManyColoursFaithfully) {
  const Rgba p = gradientPicture(120, 90);
  ScopedImage src(120, 90, 24);
  fillImage(*src, p);
  // A cut of this two-dimensional colour surface into n cells leaves an
  // error of about 3 x cell^2 / 12 per pixel (cell = 255 / sqrt(n)); the
  // bounds allow half as much again. A broken split or mapping lands far
  // above them.
  struct Case {
    int colours;
    double maxError;
  };
  for (const Case& c : {Case{2, 12000}, Case{16, 1500}, Case{64, 380}, Case{256, 100}}) {
    ScopedImage dest(120, 90, 8);
    ASSERT_EQ(convertrgbtopal(dest.get(), src.get(), c.colours), QOV_IMG_OK);
    EXPECT_LE(dest->Colours, c.colours);
    EXPECT_GE(dest->Colours, c.colours / 2) << "most entries are used";
    const Rgba got = rgbaOf(*dest, 120, 90);
    EXPECT_LE(static_cast<int>(coloursOf(got).size()), c.colours);
    EXPECT_LT(meanSquaredError(p, got), c.maxError) << c.colours << " colours";
    // Every pixel maps to its nearest table entry.
    for (int i = 0; i < 120 * 90; i += 37) {
      const uint8_t* c0 = p.px.data() + 4 * i;
      auto dist = [&](const QOVRgbQuad& q) {
        const int dr = c0[0] - q.Red, dg = c0[1] - q.Green, db = c0[2] - q.Blue;
        return dr * dr + dg * dg + db * db;
      };
      const int chosen = dest->Pixels[(89 - i / 120) * dest->Pitch + i % 120];
      for (int k = 0; k < dest->Colours; ++k)
        ASSERT_LE(dist(dest->Palette[chosen]), dist(dest->Palette[k])) << i;
    }
  }
}

TEST(ConvertRgbToPal, RefusesBadArguments) {
  ScopedImage src(8, 8, 24);
  ScopedImage dest(8, 8, 8);
  EXPECT_EQ(convertrgbtopal(dest.get(), src.get(), 1), QOV_IMG_BADARG);
  EXPECT_EQ(convertrgbtopal(dest.get(), src.get(), 257), QOV_IMG_BADARG);
  ScopedImage small(7, 8, 8);
  EXPECT_EQ(convertrgbtopal(small.get(), src.get(), 16), QOV_IMG_BADARG);
  EXPECT_EQ(convertrgbtopal(dest.get(), dest.get(), 16), QOV_IMG_BADARG);
  ScopedImage rgb(8, 8, 24);
  EXPECT_EQ(convertrgbtopal(rgb.get(), src.get(), 16), QOV_IMG_BADARG);
  EXPECT_EQ(convertrgbtopal(nullptr, src.get(), 16), QOV_IMG_BADARG);
}

}  // namespace
