// AVI files as a graphics input: GStreamer's raw BGR and YUY2 files read through
// GFileGet with GStreamer's own pictures; on files written by hand, the
// record's AVI fields, palette changes and a damaged frame survived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qovutil/gfile.h"
#include "support/avi_riff_writer.h"
#include "support/gfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

using qovtest::AviBytes;
using qovtest::GFilePtr;

GFilePtr open32(const std::string& path, MessageCallback callback = nullptr) {
  return GFilePtr(GFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                            nullptr, nullptr, callback));
}

uint32_t pixel(const GFile& g, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, g.OutBuffer + y * g.OutPitch + 4 * x, 4);
  return v & 0xFFFFFF;
}

// Raw BGR exactly; YUY2 within a small tolerance away from vertical colour
// edges: both convert with the BT.601 matrix at video range but round it
// differently (up to 4 levels), and GStreamer interpolates the shared chroma
// of each pixel pair across an edge where we give both pixels the pair's own.
TEST(GFileAvi, GStreamerFramesReadBack) {
  struct Case {
    const char* format;
    int tolerance;  // per channel
  };
  const Case cases[] = {{"BGR", 0}, {"YUY2", 5}};
  qovtest::TempDir dir;
  const std::string path = dir.file("g.avi"), raw = dir.file("raw.bin");
  const uint32_t w = 144, h = 16, frames = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(qovtest::runCommand("timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=4 "
                                  "pattern=smpte ! video/x-raw,format=" +
                                  std::string(c.format) +
                                  ",width=144,height=16,framerate=15/1 ! avimux ! filesink "
                                  "location=" +
                                  path + " > /dev/null 2>&1"),
              0);
    ASSERT_EQ(qovtest::runCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + path +
                                  " ! avidemux ! videoconvert ! video/x-raw,format=BGRx ! "
                                  "filesink location=" +
                                  raw + " > /dev/null 2>&1"),
              0);
    const AviBytes expected = qovtest::readFile(raw);
    ASSERT_EQ(expected.size(), size_t(w) * h * 4 * frames);
    GFilePtr g = open32(path);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_AVI));
    EXPECT_STREQ(g->TypeName, "AVI");
    EXPECT_EQ(g->Frames, frames);
    EXPECT_EQ(g->SourceWidth, w);
    EXPECT_EQ(g->SourceHeight, h);
    EXPECT_EQ(g->SourceRateNum * 1u, 15u * g->SourceRateDen);
    int worst = 0;
    size_t compared = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << f;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = expected.data() + ((size_t(f) * h + y) * w + x) * 4;
          const uint8_t* left = x ? p - 4 : p;
          const uint8_t* right = x + 1 < w ? p + 4 : p;
          bool edge = false;  // no pixel is skipped for an exact comparison
          for (int k = 0; k < 3; ++k)
            edge = edge || (c.tolerance && (std::abs(left[k] - p[k]) > c.tolerance ||
                                            std::abs(right[k] - p[k]) > c.tolerance));
          if (edge) continue;
          ++compared;
          const uint32_t got = pixel(*g, x, y);
          for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(int(got >> 8 * k & 0xFF) - int(p[k])));
        }
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_GT(compared, size_t(w) * h * frames / 2);
  }
}

TEST(GFileAvi, PaletteChangesAndSound) {
  qovtest::TempDir dir;
  const std::string path = dir.file("p.avi");
  qovtest::writeFile(path, qovtest::buildAvi(qovtest::paletteChangeAvi()));
  GFilePtr g = open32(path);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 3u);
  EXPECT_EQ(g->HasSound, 1u);
  EXPECT_EQ(g->AviSoundBytes, 200u);  // 600 bytes over 3 frames
  const uint32_t white = 0xFFFFFF, red = 0xFF0000, black = 0;
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  // Bottom-up: the first stored row is the bottom one.
  EXPECT_EQ(pixel(*g, 1, 1), white);
  EXPECT_EQ(pixel(*g, 0, 1), black);
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(pixel(*g, 1, 1), red);
  EXPECT_EQ(pixel(*g, 0, 1), black);
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(pixel(*g, 0, 1), red);
  EXPECT_EQ(pixel(*g, 0, 0), black);
}

TEST(GFileAvi, ADamagedFrameRepeatsThePictureWithAWarning) {
  qovtest::AviTestFile f;
  qovtest::AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 24);
  v.chunks = {AviBytes(24, 0x40), AviBytes(5, 0x80), AviBytes(24, 0xC0)};
  f.streams = {v};
  qovtest::TempDir dir;
  const std::string path = dir.file("d.avi");
  qovtest::writeFile(path, qovtest::buildAvi(f));
  GFilePtr g = open32(path, qovtest::recordMessage);
  ASSERT_TRUE(g);
  std::vector<uint32_t> seen;
  qovtest::messages.clear();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    seen.push_back(pixel(*g, 0, 0));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x404040, 0x404040, 0xC0C0C0}));
  bool warned = false;
  for (const auto& m : qovtest::messages)
    warned |=
        m.code == 4 && m.text.find("crashed while reading this AVI file") != std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace
