// Reading lists and numbered sequences through GFileGet: items play one after
// another in order, items of different sizes share the list's window, and a
// first frame inside the list is reached by skipping into the right item.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/raw_writer.h"
#include "support/tempdir.h"

namespace {

using qovtest::GFilePtr;

GFilePtr open32(const std::string& name, uint32_t first = 0) {
  return GFilePtr(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256, 0,
                            0, 2, nullptr, nullptr, nullptr));
}

// A 24-bit TGA of w x h filled with one grey level.
void writeGreyTga(const std::string& path, int w, int h, uint8_t level) {
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, w, h, 24), QOV_IMG_OK);
  std::memset(image.Pixels, level, static_cast<size_t>(image.Pitch) * h);
  ASSERT_EQ(savetga(path.c_str(), &image, 1), QOV_IMG_OK);
  freeimage(&image);
}

// Pixel (x, y) of the delivered 32-bit frame.
uint32_t pixelAt(const GFile& g, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, g.OutBuffer + static_cast<size_t>(y) * g.OutPitch + x * 4, 4);
  return v;
}

uint32_t grey(uint8_t level) {
  return level * 0x010101u;
}

// Plays the whole list and returns the grey level at (0, 0) of each frame.
std::vector<int> playLevels(GFile& g) {
  std::vector<int> levels;
  for (uint32_t i = 0; i < g.OutFrames; ++i) {
    if (!GFileGet(&g, 0, 0, 0, 100, 1.0f, 0)) break;
    levels.push_back(static_cast<int>(pixelAt(g, 0, 0) & 0xFF));
  }
  return levels;
}

class ListReadTest : public testing::Test {
 protected:
  qovtest::TempDir dir;
  std::string file(const std::string& name) const { return dir.file(name); }

  // A list file of grey TGA items, one per line, opened for 32-bit output.
  struct GreyItem {
    const char* name;
    int width, height;
    uint8_t level;
  };
  GFilePtr openGreyList(const char* list, std::initializer_list<GreyItem> items) {
    std::string text;
    for (const GreyItem& item : items) {
      writeGreyTga(file(item.name), item.width, item.height, item.level);
      text += file(item.name) + "\n";
    }
    qovtest::writeFile(file(list), text);
    return open32(file(list));
  }
};

TEST_F(ListReadTest, ItemsOfTwoSizesShareTheWindow) {
  GFilePtr g = openGreyList("two.lst", {{"small.tga", 4, 3, 0x30}, {"large.tga", 8, 6, 0x90}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 2u);
  EXPECT_EQ(g->WindowWidth, 8u);
  EXPECT_EQ(g->WindowHeight, 6u);

  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  // The small item sits at the window origin; the rest of the window is black.
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(pixelAt(*g, x, y) & 0xFFFFFF, x < 4 && y < 3 ? grey(0x30) : 0u) << x << "," << y;

  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(pixelAt(*g, x, y) & 0xFFFFFF, grey(0x90));
  EXPECT_TRUE(g->AtEnd);
}

// An item that is gone by the time it is read leaves no item open: the list
// shows the previous picture again and never reads the closed item's frame
// (the sanitizer build catches a read of freed memory here).
TEST_F(ListReadTest, AnItemRemovedAfterOpenRepeatsThePreviousPicture) {
  GFilePtr g = openGreyList("ab.lst", {{"a.tga", 4, 3, 0x40}, {"b.tga", 4, 3, 0xA0}});
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Frames, 2u);
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(pixelAt(*g, 1, 1) & 0xFFFFFF, grey(0x40));

  std::remove(file("b.tga").c_str());
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(g->ListItem, nullptr);
  EXPECT_EQ(pixelAt(*g, 1, 1) & 0xFFFFFF, grey(0x40));

  // After a reset with the first item gone too, nothing can be shown: the
  // window stays as the reset left it.
  std::remove(file("a.tga").c_str());
  GFileReset(g.get());
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(pixelAt(*g, 1, 1), 0u);
}

TEST_F(ListReadTest, SequencesPlayInTheirOrder) {
  for (int i = 1; i <= 3; ++i)
    writeGreyTga(file("shot000" + std::to_string(i) + ".tga"), 5, 4, static_cast<uint8_t>(16 * i));
  struct Case {
    const char* pattern;
    std::vector<int> levels;
  };
  const Case cases[] = {
      {"shot????.tga*1-3", {16, 32, 48}},
      {"shot????.tga*3-1", {48, 32, 16}},  // descending
      {"shot????.tga*2-3", {32, 48}},
  };
  for (const Case& c : cases) {
    GFilePtr g = open32(file(c.pattern));
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->Frames, c.levels.size()) << c.pattern;
    EXPECT_EQ(playLevels(*g), c.levels) << c.pattern;
    // After a reset the sequence plays again from its start.
    GFileReset(g.get());
    EXPECT_EQ(playLevels(*g), c.levels) << c.pattern << " after reset";
  }
}

TEST_F(ListReadTest, FirstFrameInsideTheSecondItem) {
  // Two 30-frame raw files whose frames carry their number (pixel index =
  // frame number, grey palette), the second counting from 100.
  for (int k = 0; k < 2; ++k) {
    qovtest::RawImage raw;
    raw.width = 4;
    raw.height = 2;
    raw.period = -40;
    for (int f = 0; f < 30; ++f) {
      qovtest::RawFrame frame;
      if (f == 0) frame.palette = qovtest::rawGreyPalette();
      frame.pixels.assign(8, static_cast<uint8_t>(100 * k + f));
      raw.frames.push_back(frame);
    }
    qovtest::rawWrite(file(k ? "b.raw" : "a.raw"), raw);
  }
  qovtest::writeFile(file("two.lst"), file("a.raw") + "\n" + file("b.raw") + "\n");

  GFilePtr g = open32(file("two.lst"), 40);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 21u);
  const std::vector<int> levels = playLevels(*g);
  ASSERT_EQ(levels.size(), 21u);
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(levels[i], 109 + i) << i;

  // From the start, the items follow each other without a gap.
  GFilePtr all = open32(file("two.lst"));
  ASSERT_TRUE(all);
  const std::vector<int> whole = playLevels(*all);
  ASSERT_EQ(whole.size(), 60u);
  EXPECT_EQ(whole[29], 29);
  EXPECT_EQ(whole[30], 100);
  EXPECT_EQ(whole[59], 129);
}

}  // namespace
