// Files from the wild as graphics input: sources cut short fail their reads
// and the frame reader recovers (one warning per place, the previous picture
// again); pictures over the picture limit fail the open with a message that
// names the limit; large real pictures open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ginput/gfile_read.h"
#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/raw_writer.h"
#include "support/rla_writer.h"
#include "support/tempdir.h"
#include "util/file_probe.h"

namespace {

using qovtest::GFilePtr;
using qovtest::messages;

constexpr uint32_t kWidth = 6;
constexpr uint32_t kHeight = 4;

GFilePtr open8(const std::string& name) {
  return GFilePtr(GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                            nullptr, nullptr, qovtest::recordMessage));
}

std::vector<uint8_t> pixelsOf(uint32_t frame) {
  std::vector<uint8_t> p(kWidth * kHeight);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>(i + 40 * frame);
  return p;
}

void cutFile(const std::string& path, uint64_t size) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Three FLC frames, the file cut right after the first.
void writeCutFlic(const std::string& path) {
  QOVOFlic* out = QOVOFlicCreate(path.c_str(), kWidth, kHeight, -4000);
  ASSERT_TRUE(out);
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<uint8_t>(i / 3);
  for (uint32_t f = 0; f < 3; ++f)
    ASSERT_EQ(QOVOFlicPutNext(out, pixelsOf(f).data(), f == 0 ? palette.data() : nullptr), 1);
  ASSERT_GT(QOVOFlicClose(out), 0u);
  // The first frame chunk starts where the header says; its size is its
  // first word.
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  const auto le32 = [&](size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
  };
  const uint32_t first = le32(80);
  cutFile(path, first + le32(first));
}

// Three raw frames, the file cut inside the pixels of the second.
void writeCutRaw(const std::string& path) {
  qovtest::RawImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.period = -100;
  for (uint32_t f = 0; f < 3; ++f)
    image.frames.push_back(
        {f == 0 ? qovtest::rawGreyPalette() : std::vector<uint8_t>{}, pixelsOf(f)});
  qovtest::rawWrite(path, image);
  // Header, tag, palette, tag, pixels of frame 0, then tag and half of frame 1.
  cutFile(path, 20 + 4 + 768 + 4 + kWidth * kHeight + 4 + kWidth * kHeight / 2);
}

size_t countCode(int32_t code, const std::string& text) {
  size_t n = 0;
  for (const auto& m : messages)
    n += m.code == code && m.text == text;
  return n;
}

TEST(GFileReadFailure, ACutSourceWarnsOnceAndShowsThePreviousPicture) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const Case cases[] = {{"cut.flc", writeCutFlic}, {"cut.raw", writeCutRaw}};
  const std::string warning =
      "Crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools will "
      "attempt to work around the crash.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qov::ginput::resetCrashWarnings();
    qovtest::TempDir dir;
    const std::string path = dir.file(c.name);
    c.write(path);
    GFilePtr g = open8(path);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Frames, 3u);

    messages.clear();
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    const std::vector<uint8_t> first(g->OutBuffer, g->OutBuffer + g->OutPitch * kHeight);
    EXPECT_EQ(countCode(4, warning), 0u);
    for (uint32_t y = 0; y < kHeight; ++y)
      EXPECT_EQ(
          std::memcmp(g->OutBuffer + y * g->OutPitch, pixelsOf(0).data() + y * kWidth, kWidth), 0);

    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
      EXPECT_EQ(std::vector<uint8_t>(g->OutBuffer, g->OutBuffer + g->OutPitch * kHeight), first);
    }
    EXPECT_EQ(countCode(4, warning), 1u);
    EXPECT_EQ(countCode(0, "Crash while reading input file..."), 2u);
  }
}

// An RLA file cut inside its data: the RLA warning once, the status line,
// and the rows decoded before the cut go on as the picture.
TEST(GFileReadFailure, ACutRlaShowsWhatWasDecoded) {
  qov::ginput::resetCrashWarnings();
  qovtest::TempDir dir;
  std::vector<uint8_t> bytes = qovtest::rlaBuild(qovtest::rlaSample(8, 6, "", true));
  bytes.resize(bytes.size() - 10);
  const std::string path = dir.file("cut.rla");
  qovtest::writeFile(path, bytes);
  const std::string warning =
      "Crashed while reading this RLA file (possibly corrupted)!!\n\nThe QOV Video Tools will "
      "attempt to work around the crash.";
  for (int k = 0; k < 2; ++k) {
    GFilePtr g(GFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                         nullptr, nullptr, qovtest::recordMessage));
    ASSERT_TRUE(g);
    messages.clear();
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(countCode(4, warning), k == 0 ? 1u : 0u);
    EXPECT_EQ(countCode(0, "Crash while reading input file..."), 1u);
    size_t lit = 0;
    for (size_t i = 0; i < size_t{g->OutPitch} * g->WindowHeight; ++i)
      lit += g->OutBuffer[i] != 0;
    EXPECT_GT(lit, 0u);
  }
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBe32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBe32(out, crc32(out.data() + start, out.size() - start));
}

// A PNG of a few dozen bytes that declares width x height 8-bit grey pixels
// and holds none.
std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  putChunk(out, "IHDR", ihdr);
  putChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  putChunk(out, "IEND", {});
  return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

bool sawLimitMessage(uint64_t limit) {
  for (const auto& m : messages)
    if (m.code == 2 && m.text.find(std::to_string(limit) + " pixels") != std::string::npos &&
        m.text.find("MaxPixels") != std::string::npos)
      return true;
  return false;
}

TEST(GFilePictureLimit, PicturesOverTheLimitFailTheOpenNamingIt) {
  qovtest::TempDir dir;
  qovtest::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());

  // Small files that declare pictures over the default limit.
  qovtest::RawImage raw;
  raw.width = raw.height = 20000;
  raw.frameCountField = 1;
  const std::string huge[] = {dir.file("huge.png"), dir.file("huge.raw")};
  writeBytes(huge[0], pngDeclaring(65535, 65535));
  qovtest::rawWrite(huge[1], raw);
  for (const std::string& name : huge) {
    SCOPED_TRACE(name);
    messages.clear();
    EXPECT_EQ(open8(name), nullptr);
    EXPECT_TRUE(sawLimitMessage(256000000)) << (messages.empty() ? "" : messages.back().text);
  }

  // The limit comes from the profile.
  std::filesystem::create_directories(dir.file("qov"));
  qovtest::writeFile(dir.file("qov/qov.ini"), "[QOV Video Tools]\nMaxPixels=100\n");
  ImageDesc image{};
  for (uint32_t side : {10u, 11u}) {
    SCOPED_TRACE(side);
    ASSERT_EQ(allocimage(&image, static_cast<int32_t>(side), static_cast<int32_t>(side), 24),
              QOV_IMG_OK);
    const std::string name = dir.file("grey" + std::to_string(side) + ".bmp");
    ASSERT_EQ(savebmp(name.c_str(), &image, 0), QOV_IMG_OK);
    freeimage(&image);
    messages.clear();
    GFilePtr g = open8(name);
    EXPECT_EQ(g != nullptr, side * side <= 100);
    EXPECT_EQ(sawLimitMessage(100), side * side > 100);
  }
}

// A camera-sized picture (smooth, so the file stays a small still image).
TEST(GFileLargePicture, A6000By4000JpegOpensAndConverts) {
  constexpr int32_t kW = 6000, kH = 4000;
  qovtest::TempDir dir;
  const std::string name = dir.file("camera.jpg");
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, kW, kH, 24), QOV_IMG_OK);
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* row = image.Pixels + static_cast<size_t>(kH - 1 - y) * image.Pitch;
    for (int32_t x = 0; x < kW; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / (kW - 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / (kH - 1));
      row[3 * x + 2] = 128;
    }
  }
  ASSERT_EQ(savejpg(name.c_str(), &image, 90), QOV_IMG_OK);
  freeimage(&image);

  GFilePtr g(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                       nullptr, nullptr, nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_JPEG));
  EXPECT_EQ(g->SourceWidth, static_cast<uint32_t>(kW));
  EXPECT_EQ(g->SourceHeight, static_cast<uint32_t>(kH));
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  for (int32_t y : {0, kH / 2, kH - 1})
    for (int32_t x : {0, kW / 3, kW - 1}) {
      uint32_t v;
      std::memcpy(&v, g->OutBuffer + static_cast<size_t>(y) * g->OutPitch + 4 * x, 4);
      EXPECT_NEAR(static_cast<int>(v & 0xFF), x * 255 / (kW - 1), 6) << x << "," << y;
      EXPECT_NEAR(static_cast<int>((v >> 8) & 0xFF), y * 255 / (kH - 1), 6) << x << "," << y;
    }
}

}  // namespace

namespace {

// Detection looks at a file's first bytes once; only the kind that takes the
// file reads on. Bytes are counted by the library's own readers.
TEST(GFileOpenCost, DetectionReadsHeadersNotFiles) {
  qovtest::TempDir dir;

  // An unrecognised 100 MB movie: every step of the chain looks at it.
  const std::string movie = dir.file("movie.avi");
  writeBytes(movie, std::vector<uint8_t>(4096, 0x5A));
  std::filesystem::resize_file(movie, 100u << 20);
  uint64_t before = qov::fileBytesRead();
  EXPECT_EQ(open8(movie), nullptr);
  EXPECT_LE(qov::fileBytesRead() - before, 64u << 10);

  // A sequence of 20 large PNG files: opening it opens every item once.
  constexpr int32_t kSide = 1024;
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, kSide, kSide, 24), QOV_IMG_OK);
  uint32_t x = 12345;
  for (int64_t i = 0; i < int64_t{image.Pitch} * kSide; ++i) {
    x = x * 1103515245u + 12345u;
    image.Pixels[i] = static_cast<uint8_t>(x >> 24);
  }
  const std::string first = dir.file("shot01.png");
  ASSERT_EQ(savepng(first.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
  const uint64_t fileBytes = std::filesystem::file_size(first);
  ASSERT_GT(fileBytes, 2u << 20);
  for (int i = 2; i <= 20; ++i)
    std::filesystem::copy_file(first,
                               dir.file((i < 10 ? "shot0" : "shot") + std::to_string(i) + ".png"));
  before = qov::fileBytesRead();
  GFilePtr g = open8(dir.file("shot??.png*1-20"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 20u);
  // Not even one whole file for all twenty.
  EXPECT_LT(qov::fileBytesRead() - before, fileBytes);
}

}  // namespace
