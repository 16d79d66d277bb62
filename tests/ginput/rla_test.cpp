#include "rla/rla_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/rla_writer.h"
#include "support/tempdir.h"
#include "util/file_probe.h"

namespace {

using qov::ginput::RlaClose;
using qov::ginput::RlaOpen;
using qov::ginput::RlaRead;
using qov::ginput::RlaReader;
using qov::ginput::RlaResult;
using qovtest::RlaImage;
using qovtest::RlaRuns;

// A decoded frame: 4 bytes per pixel (blue, green, red, alpha), top row first.
struct Frame {
  bool opened = false;
  RlaResult result = RlaResult::kNoImage;
  uint32_t totalWidth = 0, width = 0, height = 0;
  std::vector<uint8_t> bytes;

  uint8_t at(uint32_t panel, uint32_t x, uint32_t y, uint32_t byte) const {
    return bytes.at((static_cast<size_t>(y) * totalWidth + panel * width + x) * 4 + byte);
  }
};

class RlaTest : public ::testing::Test {
 protected:
  std::string save(const std::vector<uint8_t>& file, const std::string& name = "t.rla") {
    const std::string path = dir_.file(name);
    qovtest::writeFile(path, file);
    return path;
  }

  Frame decode(const std::vector<uint8_t>& file) {
    Frame f;
    RlaReader* r = RlaOpen(save(file).c_str());
    if (!r) return f;
    f.opened = true;
    f.totalWidth = r->totalWidth;
    f.width = r->width;
    f.height = r->height;
    f.bytes.assign(static_cast<size_t>(r->totalWidth) * r->height * 4, 0xCD);
    f.result = RlaRead(r, f.bytes.data(), static_cast<int32_t>(r->totalWidth * 4));
    RlaClose(r);
    return f;
  }

  qovtest::TempDir dir_;
};

// The documented mappings, written out once for the whole-frame comparisons;
// the exact values are pinned separately by hand-computed tables below.
uint8_t depthByte(float d) {
  if (!(d < 0)) return 0;
  if (d <= -1000) return 255;
  return static_cast<uint8_t>(std::nearbyint(-static_cast<double>(d) * 255 / 1000 + 0.5));
}
uint8_t unitByte(float t) {
  if (!(t > 0)) return 0;
  if (t >= 1) return 255;
  return static_cast<uint8_t>(std::nearbyint(static_cast<double>(t) * 255 + 0.5));
}

// The frame an image description should decode to.
std::vector<uint8_t> expectedFrame(const RlaImage& im, uint32_t panels) {
  const uint32_t w = im.width, tw = w * (panels + 1);
  const uint32_t bits = qovtest::rlaChannelBits(im.program);
  const bool z = bits & 1, u = bits & 8, n = bits & 16;
  std::vector<uint8_t> out(static_cast<size_t>(tw) * im.height * 4, 0);
  for (uint32_t y = 0; y < im.height; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      auto px = [&](uint32_t panel) {
        return &out[(static_cast<size_t>(y) * tw + panel * w + x) * 4];
      };
      px(0)[0] = im.blue[i];
      px(0)[1] = im.green[i];
      px(0)[2] = im.red[i];
      px(0)[3] = im.matte ? im.alpha[i] : 0;
      if (z) px(1)[3] = depthByte(im.depth[i]);
      if (u) {
        px(z ? 3 : 2)[3] = unitByte(im.u[i]);
        px(z ? 2 : 1)[3] = unitByte(im.v[i]);
      }
      if (n) {
        px(1)[0] = static_cast<uint8_t>((im.normal[i] >> 22) >> 2);
        px(2)[0] = static_cast<uint8_t>(((im.normal[i] >> 12) & 0x3FF) >> 2);
        px(3)[0] = static_cast<uint8_t>(((im.normal[i] >> 2) & 0x3FF) >> 2);
      }
    }
  }
  return out;
}

// ---- whole images -----------------------------------------------------------

struct LayoutCase {
  const char* name;
  uint32_t width, height;
  const char* program;
  bool matte;
  uint32_t panels;
  bool bottomUp = true;
  RlaRuns runs = RlaRuns::Mixed;
  bool reverseRowData = false;
  int16_t originX = 0, originY = 0;
  // Values in stretches of 8 equal pixels, so that rows of 65536 pixels fit
  // the 16-bit record counts.
  bool stretches = false;
};

void makeStretches(RlaImage& im) {
  auto flatten = [&](auto& values) {
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = values[i - (i % im.width) % 8];
  };
  flatten(im.red);
  flatten(im.green);
  flatten(im.blue);
  flatten(im.alpha);
  flatten(im.depth);
  flatten(im.u);
  flatten(im.v);
  flatten(im.normal);
}

class RlaLayout : public RlaTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(RlaLayout, DecodesEveryPanel) {
  const LayoutCase& c = GetParam();
  RlaImage im = qovtest::rlaSample(c.width, c.height, c.program, c.matte);
  im.bottomUp = c.bottomUp;
  im.runs = c.runs;
  im.reverseRowData = c.reverseRowData;
  im.originX = c.originX;
  im.originY = c.originY;
  if (c.stretches) makeStretches(im);
  const Frame f = decode(qovtest::rlaBuild(im));
  ASSERT_TRUE(f.opened);
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  EXPECT_EQ(f.width, c.width);
  EXPECT_EQ(f.totalWidth, c.width * (c.panels + 1));
  EXPECT_EQ(f.height, c.height);
  EXPECT_EQ(f.bytes, expectedFrame(im, c.panels));
}

const LayoutCase kLayoutCases[] = {
    {"Plain", 7, 5, "", false, 0},
    {"PlainWithMatte", 7, 5, "renderer", true, 0},
    {"TopDownTable", 6, 4, "", true, 0, false},
    {"LiteralRuns", 9, 3, "", true, 0, true, RlaRuns::Literal},
    {"RepeatRuns", 9, 3, "", true, 0, true, RlaRuns::Repeat},
    {"RowsStoredOutOfOrder", 5, 6, "x (ZU)", true, 3, true, RlaRuns::Mixed, true},
    {"WindowAwayFromOrigin", 4, 3, "", true, 0, true, RlaRuns::Mixed, false, -7, 300},
    {"WideRowsLongRuns", 300, 2, "(Z)", true, 1},
    // Every side the signed 16-bit window edges can give, up to 65536.
    {"WiderThan4096", 5000, 3, "(Z)", true, 1},
    {"TallerThan4096", 2, 5000, "", true, 0},
    {"Widest", 65536, 2, "(ZUN)", true, 3, true, RlaRuns::Mixed, false, -32768, 0, true},
    {"Tallest", 1, 65536, "", false, 0, true, RlaRuns::Mixed, false, 0, -32768},
    {"Depth", 6, 4, "scan (Z)", false, 1},
    {"Texture", 6, 4, "scan (U)", true, 2},
    {"DepthAndTexture", 6, 4, "scan (ZU)", true, 3},
    {"Normals", 6, 4, "(N)", false, 3},
    {"TextureAndNormals", 6, 4, "(UN)", false, 3},
    {"AllShown", 5, 3, "(ZUN)", true, 3, false, RlaRuns::Literal},
    // Stepped-over channels between the shown ones.
    {"SkippedBetween", 6, 4, "render (ZEOUN)", true, 3},
    {"SkippedBeforeTexture", 6, 4, "(EOU)", false, 2, true, RlaRuns::Repeat},
    {"EveryChannel", 5, 3, "(ZEOUNRCBIGTVWM)", true, 3},
    {"SkippedOnly", 5, 3, "(RCBIGTVWM)", true, 0},
    // Letters before the '(' do not count; lower case is not a channel.
    {"LettersBeforeParen", 5, 2, "ZUN render (z)", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Rla, RlaLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RlaTest, ReaderRecordDescribesTheFile) {
  const std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(6, 4, "(ZU)", true));
  RlaReader* r = RlaOpen(save(file).c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 6u);
  EXPECT_EQ(r->totalWidth, 24u);
  EXPECT_EQ(r->height, 4u);
  EXPECT_EQ(r->hasMatte, 1);
  EXPECT_EQ(r->channels, 0x9u);
  EXPECT_EQ(r->fileSize, file.size());
  EXPECT_EQ(r->dataStart, 740u + 16u);
  EXPECT_EQ(r->dataSize, file.size() - 756u);
  // Bottom-up table: the top row's data is the last row stored.
  EXPECT_EQ(r->offsets[0] + r->dataStart, qovtest::rlaGet32(file, 740 + 12));
  RlaClose(r);
}

// With bottom 0 and top h - 1 the last table row is the top of the frame;
// swapping the two fields (same rows, same table) turns the frame upside down.
TEST_F(RlaTest, WindowOrderDecidesWhichTableRowIsTheTop) {
  const uint32_t w = 3, h = 6;
  std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(w, h, "", true));
  const Frame bottomUp = decode(file);
  qovtest::rlaPut16(file, 12, static_cast<uint16_t>(h - 1));
  qovtest::rlaPut16(file, 14, 0);
  const Frame topDown = decode(file);
  ASSERT_EQ(bottomUp.result, RlaResult::kDecoded);
  ASSERT_EQ(topDown.result, RlaResult::kDecoded);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t b = 0; b < 4; ++b)
        ASSERT_EQ(bottomUp.at(0, x, y, b), topDown.at(0, x, h - 1 - y, b)) << x << "," << y;
  // And the first image row really is the description's top row.
  EXPECT_EQ(bottomUp.at(0, 1, 0, 2), static_cast<uint8_t>(37));
}

// ---- value mappings ------------------------------------------------------------

struct FloatCase {
  float in;
  uint8_t out;
};

TEST_F(RlaTest, DepthMapping) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Round-to-nearest, ties to even: -200 gives 51.5 -> 52, -400 gives 102.5 -> 102.
  const FloatCase cases[] = {
      {5.f, 0},      {0.f, 0},      {-0.f, 0},     {-1e-6f, 1},   {-1.f, 1},     {-200.f, 52},
      {-400.f, 102}, {-500.f, 128}, {-600.f, 154}, {-996.f, 254}, {-998.f, 255}, {-1000.f, 255},
      {-1e9f, 255},  {nan, 0},      {inf, 0},      {-inf, 255},
  };
  const uint32_t n = std::size(cases);
  RlaImage im = qovtest::rlaSample(n, 1, "(Z)", false);
  for (uint32_t i = 0; i < n; ++i)
    im.depth[i] = cases[i].in;
  const Frame f = decode(qovtest::rlaBuild(im));
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  ASSERT_EQ(f.totalWidth, 2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(f.at(1, i, 0, 3), cases[i].out) << "depth " << cases[i].in;
    EXPECT_EQ(f.at(1, i, 0, 0) | f.at(1, i, 0, 1) | f.at(1, i, 0, 2), 0);
  }
}

TEST_F(RlaTest, TextureMappingAndPlacement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FloatCase cases[] = {
      {-0.5f, 0},   {0.f, 0},      {0.001f, 1},   {0.002f, 1}, {0.25f, 64}, {0.5f, 128},
      {0.75f, 192}, {0.996f, 254}, {0.998f, 255}, {1.f, 255},  {2.f, 255},  {nan, 0},
  };
  const uint32_t n = std::size(cases);
  for (const bool withDepth : {false, true}) {
    SCOPED_TRACE(withDepth ? "(ZU)" : "(U)");
    RlaImage im = qovtest::rlaSample(n, 1, withDepth ? "(ZU)" : "(U)", false);
    for (uint32_t i = 0; i < n; ++i) {
      im.u[i] = cases[i].in;
      im.v[i] = cases[n - 1 - i].in;
    }
    const Frame f = decode(qovtest::rlaBuild(im));
    ASSERT_EQ(f.result, RlaResult::kDecoded);
    const uint32_t first = withDepth ? 3 : 2, second = withDepth ? 2 : 1;
    ASSERT_EQ(f.totalWidth, (first + 1) * n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(f.at(first, i, 0, 3), cases[i].out) << "u " << cases[i].in;
      EXPECT_EQ(f.at(second, i, 0, 3), cases[n - 1 - i].out) << "v " << cases[n - 1 - i].in;
    }
  }
}

TEST_F(RlaTest, NormalComponentsGoToTheBlueBytes) {
  struct Case {
    uint32_t a, b, c;  // 10-bit components
    uint8_t outA, outB, outC;
  };
  const Case cases[] = {
      {0x3FF, 0x000, 0x155, 0xFF, 0x00, 0x55},
      {0x000, 0x3FF, 0x000, 0x00, 0xFF, 0x00},
      {0x203, 0x0FC, 0x3FC, 0x80, 0x3F, 0xFF},
      {0x001, 0x002, 0x003, 0x00, 0x00, 0x00},
  };
  const uint32_t n = std::size(cases);
  RlaImage im = qovtest::rlaSample(n, 1, "(N)", true);
  for (uint32_t i = 0; i < n; ++i)  // the two spare low bits set, to be ignored
    im.normal[i] = (cases[i].a << 22) | (cases[i].b << 12) | (cases[i].c << 2) | 3u;
  const Frame f = decode(qovtest::rlaBuild(im));
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(f.at(1, i, 0, 0), cases[i].outA);
    EXPECT_EQ(f.at(2, i, 0, 0), cases[i].outB);
    EXPECT_EQ(f.at(3, i, 0, 0), cases[i].outC);
    for (uint32_t p = 1; p <= 3; ++p)
      EXPECT_EQ(f.at(p, i, 0, 1) | f.at(p, i, 0, 2) | f.at(p, i, 0, 3), 0);
  }
}

// ---- headers this reader does not take -------------------------------------------

struct HeaderCase {
  const char* name;
  void (*change)(RlaImage&);
  bool opens;
};

class RlaHeader : public RlaTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RlaHeader, OpensOnlyWhatItCanRead) {
  RlaImage im = qovtest::rlaSample(3, 2, "", true);
  GetParam().change(im);
  RlaReader* r = RlaOpen(save(qovtest::rlaBuild(im)).c_str());
  EXPECT_EQ(r != nullptr, GetParam().opens);
  RlaClose(r);
}

const HeaderCase kHeaderCases[] = {
    {"Revision0xFFFE", [](RlaImage&) {}, true},
    {"Revision0xFFFD", [](RlaImage& im) { im.revision = 0xFFFD; }, true},
    {"Revision0xFFFC", [](RlaImage& im) { im.revision = 0xFFFC; }, false},
    {"Revision0", [](RlaImage& im) { im.revision = 0; }, false},
    {"SixteenBitColour", [](RlaImage& im) { im.colourBits = 16; }, false},
    {"SixteenBitMatte", [](RlaImage& im) { im.matteBits = 16; }, false},
    {"TwoColourChannels", [](RlaImage& im) { im.colourChannels = 2; }, false},
    {"FourColourChannels", [](RlaImage& im) { im.colourChannels = 4; }, false},
};

INSTANTIATE_TEST_SUITE_P(Rla, RlaHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RlaTest, WindowExtentUsesSignedCoordinates) {
  // left 10, right -5: 16 pixels wide.
  std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(16, 1, "", false));
  qovtest::rlaPut16(file, 8, 10);
  qovtest::rlaPut16(file, 10, static_cast<uint16_t>(-5));
  const Frame f = decode(file);
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  EXPECT_EQ(f.width, 16u);
}

// The offset table is read at open, and only when the file holds it: a small
// file cannot make the reader take memory for a table it does not have.
TEST_F(RlaTest, OpensOnlyWithTheWholeOffsetTable) {
  std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(3, 1, "", false));
  // Bottom -32768, top 32767: 65536 rows, a table of 262144 bytes.
  qovtest::rlaPut16(file, 12, 0x8000);
  qovtest::rlaPut16(file, 14, 0x7FFF);
  EXPECT_FALSE(decode(file).opened);
  file.resize(740 + 4 * 65536 - 1);
  EXPECT_FALSE(decode(file).opened);
  file.resize(740 + 4 * 65536);
  RlaReader* r = RlaOpen(save(file).c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->height, 65536u);
  EXPECT_EQ(r->dataSize, 0u);
  RlaClose(r);
}

TEST_F(RlaTest, MissingFileAndShortHeader) {
  EXPECT_EQ(RlaOpen(dir_.file("absent.rla").c_str()), nullptr);
  EXPECT_EQ(RlaOpen(nullptr), nullptr);
  std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(2, 2, "", false));
  file.resize(739);
  EXPECT_FALSE(decode(file).opened);
}

// Rows are read as they are decoded: a small picture in a huge file (a
// sparse one here) opens and decodes from the few bytes its rows need.
TEST_F(RlaTest, ReadsOnlyTheBytesTheRowsNeed) {
  const RlaImage im = qovtest::rlaSample(6, 4, "(Z)", true);
  const std::string path = save(qovtest::rlaBuild(im));
  std::filesystem::resize_file(path, uint64_t{1} << 30);
  const uint64_t before = qov::fileBytesRead();
  RlaReader* r = RlaOpen(path.c_str());
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> frame(size_t{r->totalWidth} * r->height * 4);
  EXPECT_EQ(RlaRead(r, frame.data(), static_cast<int32_t>(r->totalWidth * 4)), RlaResult::kDecoded);
  RlaClose(r);
  EXPECT_LT(qov::fileBytesRead() - before, uint64_t{1} << 20);
  EXPECT_EQ(frame, expectedFrame(im, 1));
}

// Rows are decoded in the order their data is stored, whatever order the
// table gives them, so the data is read through once.
TEST_F(RlaTest, ReadsTheDataOnceInAnyRowOrder) {
  for (const bool bottomUp : {true, false}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bottom-up " << bottomUp << " reversed " << reversed);
      RlaImage im = qovtest::rlaSample(300, 200, "(ZEU)", true);
      im.bottomUp = bottomUp;
      im.reverseRowData = reversed;
      const std::vector<uint8_t> file = qovtest::rlaBuild(im);
      ASSERT_GT(file.size(), qov::kProbeHeadBytes * 4);
      const uint64_t before = qov::fileBytesRead();
      const Frame f = decode(file);
      ASSERT_EQ(f.result, RlaResult::kDecoded);
      EXPECT_LE(qov::fileBytesRead() - before, file.size() + qov::kProbeHeadBytes);
      EXPECT_EQ(f.bytes, expectedFrame(im, 3));
    }
  }
}

// ---- damaged data ---------------------------------------------------------------

TEST_F(RlaTest, TruncatedFiles) {
  const uint32_t h = 4;
  RlaImage im = qovtest::rlaSample(5, h, "(ZEOUN)", true);
  const std::vector<uint8_t> whole = qovtest::rlaBuild(im);
  const size_t dataStart = 740 + 4 * h;
  const std::vector<uint8_t> full = expectedFrame(im, 3);
  const size_t rowBytes = full.size() / h;
  // Rows are stored in table order, bottom row first; frame row y is table
  // entry h - 1 - y and ends where the next entry starts.
  auto rowStart = [&](uint32_t y) {
    return size_t{qovtest::rlaGet32(whole, 740 + 4 * (h - 1 - y))};
  };
  auto rowEnd = [&](uint32_t y) { return y == 0 ? whole.size() : rowStart(y - 1); };
  for (size_t len = 0; len <= whole.size(); ++len) {
    SCOPED_TRACE(len);
    const Frame f = decode(std::vector<uint8_t>(whole.begin(), whole.begin() + len));
    ASSERT_EQ(f.opened, len >= dataStart);
    if (!f.opened) continue;
    // Every cut leaves some record, or some row, without its bytes.
    ASSERT_EQ(f.result, len == whole.size() ? RlaResult::kDecoded : RlaResult::kReadFailed);
    for (uint32_t y = 0; y < h; ++y) {
      const auto got = f.bytes.begin() + y * rowBytes;
      if (len >= rowEnd(y)) {
        EXPECT_TRUE(std::equal(got, got + rowBytes, full.begin() + y * rowBytes)) << "row " << y;
      } else if (len <= rowStart(y)) {
        EXPECT_EQ(std::vector<uint8_t>(got, got + rowBytes), std::vector<uint8_t>(rowBytes, 0))
            << "row " << y;
      }
    }
  }
}

// A row offset into the header or the table is damage: the row stays clear
// and the picture still counts as decoded. One at or past the end of the
// file names bytes the file does not have: it was cut.
TEST_F(RlaTest, RowOffsetsOutsideTheData) {
  const uint32_t w = 4, h = 5;
  RlaImage im = qovtest::rlaSample(w, h, "(Z)", true);
  im.bottomUp = false;
  const std::vector<uint8_t> file = qovtest::rlaBuild(im);
  const std::vector<uint8_t> good = expectedFrame(im, 1);
  const auto size = static_cast<uint32_t>(file.size());
  struct Case {
    const char* name;
    uint32_t offset;
    RlaResult result;
  };
  const Case cases[] = {
      {"in the header", 12, RlaResult::kDecoded},
      {"in the table", 740 + 4 * h - 1, RlaResult::kDecoded},
      {"at the end", size, RlaResult::kReadFailed},
      {"on the last byte", size - 1, RlaResult::kReadFailed},
      {"far beyond", 0xFFFFFFF0u, RlaResult::kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = file;
    qovtest::rlaPut32(damaged, 740 + 4 * 2, c.offset);
    const Frame f = decode(damaged);
    EXPECT_EQ(f.result, c.result);
    const size_t rowBytes = size_t{f.totalWidth} * 4;
    for (uint32_t y = 0; y < h; ++y) {
      const auto got = f.bytes.begin() + y * rowBytes;
      if (y == 2) {
        EXPECT_TRUE(std::all_of(got, got + rowBytes, [](uint8_t b) { return b == 0; }));
      } else {
        EXPECT_TRUE(std::equal(got, got + rowBytes, good.begin() + y * rowBytes)) << "row " << y;
      }
    }
  }
}

// A file that shrinks after it was opened: the reads come back short.
TEST_F(RlaTest, ShortReadsAfterOpenFail) {
  // The first bytes were read at open and stay as they were; the shrink
  // cuts the rows stored past them.
  const std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(3000, 8, "(U)", true));
  ASSERT_GT(file.size(), qov::kProbeHeadBytes + 1024);
  const std::string path = save(file);
  RlaReader* r = RlaOpen(path.c_str());
  ASSERT_NE(r, nullptr);
  std::filesystem::resize_file(path, qov::kProbeHeadBytes + 512);
  std::vector<uint8_t> frame(size_t{r->totalWidth} * r->height * 4, 0xCD);
  EXPECT_EQ(RlaRead(r, frame.data(), static_cast<int32_t>(r->totalWidth * 4)),
            RlaResult::kReadFailed);
  RlaClose(r);
}

// Hand-made records: runs longer than the row, a count that ends inside a
// literal run, a count past the end of the data.
TEST_F(RlaTest, RecordsAreBoundedByWidthCountAndData) {
  const uint32_t w = 5;
  RlaImage im = qovtest::rlaSample(w, 1, "", true);
  std::vector<uint8_t> file = qovtest::rlaBuild(im);
  const size_t dataStart = 740 + 4;
  file.resize(dataStart);
  const std::vector<uint8_t> rows = {
      0,    4,    127,  0x11, 0xFE, 0x22,              // red: 128 x 0x11 (then more) for 5 pixels
      0,    8,    0xF9, 1,    2,    3,    4, 5, 6, 7,  // green: 7 literals for 5 pixels
      0,    2,    0xFB, 9,     // blue: the count stops the literal after one byte
      0xFF, 0xFF, 0x82, 0x40,  // matte: count runs off the data: 0x40 x 126... cut
  };
  file.insert(file.end(), rows.begin(), rows.end());
  const Frame f = decode(file);
  // The matte's count names bytes the file does not have.
  ASSERT_EQ(f.result, RlaResult::kReadFailed);
  for (uint32_t x = 0; x < w; ++x) {
    EXPECT_EQ(f.at(0, x, 0, 2), 0x11) << x;
    EXPECT_EQ(f.at(0, x, 0, 1), x + 1) << x;
    EXPECT_EQ(f.at(0, x, 0, 0), x == 0 ? 9 : 0) << x;
    // 0x82 = -126: a literal run with only 0x40 left in the data.
    EXPECT_EQ(f.at(0, x, 0, 3), x == 0 ? 0x40 : 0) << x;
  }
}

// Every record of a texture-coordinate row overruns the row: the extra bytes
// must be dropped, not spill past the decoder's scratch planes.
TEST_F(RlaTest, RunsPastTheRowEndAreDropped) {
  const uint32_t w = 5;
  std::vector<uint8_t> file = qovtest::rlaBuild(qovtest::rlaSample(w, 1, "(U)", false));
  file.resize(740 + 4);
  auto repeat = [&](uint8_t value) {
    file.insert(file.end(), {0, 2, 127, value});  // 128 copies
  };
  repeat(0x10);  // red, green, blue
  repeat(0x20);
  repeat(0x30);
  for (uint8_t b : {0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00})
    repeat(b);                                                 // 0.5, then 1.0
  file.insert(file.end(), {0, 8, 0xF9, 0, 0, 0, 0, 0, 0, 0});  // 7 literals
  const Frame f = decode(file);
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  for (uint32_t x = 0; x < w; ++x) {
    EXPECT_EQ(f.at(0, x, 0, 2), 0x10);
    EXPECT_EQ(f.at(0, x, 0, 0), 0x30);
    EXPECT_EQ(f.at(2, x, 0, 3), 128);  // first value 0.5
    EXPECT_EQ(f.at(1, x, 0, 3), 255);  // second value 1.0
  }
}

TEST_F(RlaTest, RepeatRunWithoutItsValueByte) {
  RlaImage im = qovtest::rlaSample(3, 1, "", false);
  std::vector<uint8_t> file = qovtest::rlaBuild(im);
  file.resize(740 + 4);
  const std::vector<uint8_t> rows = {0, 3, 0xFF, 7, 5, 0, 2, 0, 0x33, 0, 0};
  file.insert(file.end(), rows.begin(), rows.end());
  const Frame f = decode(file);
  ASSERT_EQ(f.result, RlaResult::kDecoded);
  // Red: literal 7, then a repeat run whose value byte lies past the count.
  EXPECT_EQ(f.at(0, 0, 0, 2), 7);
  EXPECT_EQ(f.at(0, 1, 0, 2), 0);
  // Green starts after the declared count: a repeat of 0x33 once.
  EXPECT_EQ(f.at(0, 0, 0, 1), 0x33);
  EXPECT_EQ(f.at(0, 1, 0, 1), 0);
  // Blue: an empty record.
  EXPECT_EQ(f.at(0, 0, 0, 0), 0);
}

// ---- destination -------------------------------------------------------------------

TEST_F(RlaTest, WritesOnlyTheFrameRowsAtAnyPitch) {
  RlaImage im = qovtest::rlaSample(4, 3, "(U)", true);
  RlaReader* r = RlaOpen(save(qovtest::rlaBuild(im)).c_str());
  ASSERT_NE(r, nullptr);
  const std::vector<uint8_t> frame = expectedFrame(im, 2);
  const size_t rowBytes = static_cast<size_t>(r->totalWidth) * 4;
  const size_t pitch = rowBytes + 12, margin = 16;
  for (const bool bottomUpBuffer : {false, true}) {
    SCOPED_TRACE(bottomUpBuffer ? "negative pitch" : "positive pitch");
    std::vector<uint8_t> buf(margin + pitch * r->height + margin, 0xAB);
    std::vector<uint8_t> want(buf);
    // Memory row of frame row y.
    auto rowAt = [&](std::vector<uint8_t>& b, uint32_t y) {
      return b.data() + margin + pitch * (bottomUpBuffer ? r->height - 1 - y : y);
    };
    for (uint32_t y = 0; y < r->height; ++y)
      std::memcpy(rowAt(want, y), frame.data() + y * rowBytes, rowBytes);
    const int32_t step = static_cast<int32_t>(pitch) * (bottomUpBuffer ? -1 : 1);
    ASSERT_EQ(RlaRead(r, rowAt(buf, 0), step), RlaResult::kDecoded);
    EXPECT_EQ(buf, want);
  }
  // Failures leave the destination alone.
  std::vector<uint8_t> untouched(rowBytes * r->height, 0x5A);
  EXPECT_EQ(RlaRead(nullptr, untouched.data(), static_cast<int32_t>(rowBytes)),
            RlaResult::kNoImage);
  EXPECT_EQ(RlaRead(r, nullptr, static_cast<int32_t>(rowBytes)), RlaResult::kNoImage);
  EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0x5A));
  RlaClose(r);
  RlaClose(nullptr);
}

// Writes the fuzz seeds of the RLA reader. Run after changing the writer:
//   test_ginput --gtest_also_run_disabled_tests --gtest_filter='RlaFuzzCorpus.*'
TEST(RlaFuzzCorpus, DISABLED_Write) {
  struct Seed {
    const char* name;
    RlaImage image;
  };
  auto with = [](RlaImage im, bool bottomUp, RlaRuns runs, bool reversed) {
    im.bottomUp = bottomUp;
    im.runs = runs;
    im.reverseRowData = reversed;
    return im;
  };
  const Seed seeds[] = {
      {"plain_matte.rla", qovtest::rlaSample(8, 6, "", true)},
      {"depth_texture.rla", qovtest::rlaSample(6, 5, "render (ZU)", true)},
      {"normals_skipped.rla",
       with(qovtest::rlaSample(5, 4, "(ZEOUN)", false), false, RlaRuns::Literal, false)},
      {"texture_repeat.rla",
       with(qovtest::rlaSample(6, 3, "(U)", true), true, RlaRuns::Repeat, true)},
      {"every_channel.rla", qovtest::rlaSample(4, 3, "(ZEOUNRCBIGTVWM)", false)},
      {"wider_than_4096.rla", qovtest::rlaSample(4200, 1, "", false)},
  };
  const std::filesystem::path dir = std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_rla";
  std::filesystem::create_directories(dir);
  for (const Seed& s : seeds)
    qovtest::writeFile((dir / s.name).string(), qovtest::rlaBuild(s.image));
}

}  // namespace
