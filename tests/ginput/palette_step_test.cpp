// 8-bit output with computed palettes, end to end through GFileGet and
// GFileBestPalette: the frames each palette is made from (interval, runs
// that end at a source palette change, lists of stills), the reserve that
// moves the range, static colours, palette images, window padding, cancel
// while gathering and while splitting, and the quality of a palette for a
// photo-like picture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ginput/gfile_convert.h"
#include "qovutil.h"
#include "support/image_fixtures.h"
#include "support/raw_writer.h"
#include "support/tempdir.h"

namespace {

struct Message {
  std::string text;
  int32_t code;
};
std::vector<Message> messages;
std::string cancelOn;  // texts containing this are answered with 1

uint8_t recordMessage(const char* text, int32_t code) {
  messages.push_back({text ? text : "", code});
  return !cancelOn.empty() && messages.back().text.find(cancelOn) != std::string::npos ? 1 : 0;
}

std::vector<Message> textsStartingWith(const std::string& prefix) {
  std::vector<Message> out;
  for (const Message& m : messages) {
    if (m.text.rfind(prefix, 0) == 0) out.push_back(m);
  }
  return out;
}

struct GFileDeleter {
  void operator()(GFile* g) const { GFileClose(g); }
};
using GFilePtr = std::unique_ptr<GFile, GFileDeleter>;

struct Options {
  uint32_t flags = 2;  // 8-bit output, palette mode 1 (always analyse)
  int32_t x = 0, y = 0;
  uint32_t windowWidth = 0, windowHeight = 0;
  uint32_t interval = 0;
  uint32_t first = 0, count = 256, reserve = 0, statics = 2;
  std::string paletteFile;
};

GFilePtr openWith(const std::string& name, const Options& o) {
  return GFilePtr(GFileOpen(name.c_str(), o.flags, 0, 0, 0, 0, 0, 0, o.x, o.y, o.windowWidth,
                            o.windowHeight, 0, 0, o.interval, o.first, o.count, o.reserve,
                            o.statics, 2, o.paletteFile.empty() ? nullptr : o.paletteFile.c_str(),
                            nullptr, recordMessage));
}

uint8_t get(GFile* g) {
  return GFileGet(g, 0, 0, 0, 100, 1.0f, 0);
}

using Colour = std::tuple<int, int, int>;

Colour entry(const uint8_t* palette, uint32_t i) {
  return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
}

// The colour shown at (x, y) of the delivered frame.
Colour shown(const GFile& g, uint32_t x, uint32_t y) {
  return entry(g.Palette, g.OutBuffer[size_t{y} * g.OutPitch + x]);
}

uint8_t indexAt(const GFile& g, uint32_t x, uint32_t y) {
  return g.OutBuffer[size_t{y} * g.OutPitch + x];
}

std::set<Colour> coloursIn(const uint8_t* palette, uint32_t first, uint32_t end) {
  std::set<Colour> out;
  for (uint32_t i = first; i < end; ++i)
    out.insert(entry(palette, i));
  return out;
}

// Distinct colours, each channel a multiple of 4 so that the 6-bit
// histogram keeps them exactly.
Colour colourOf(uint32_t f) {
  return {static_cast<int>(40 + 8 * f), static_cast<int>(200 - 8 * f), static_cast<int>(4 * f)};
}

void putColour(std::vector<uint8_t>& palette, uint32_t index, Colour c) {
  palette[3 * index] = static_cast<uint8_t>(std::get<0>(c));
  palette[3 * index + 1] = static_cast<uint8_t>(std::get<1>(c));
  palette[3 * index + 2] = static_cast<uint8_t>(std::get<2>(c));
}

// A 24-bit PNG of w x h filled by fn(x, y) -> Colour.
template <typename Fn>
void writePng(const std::string& path, int w, int h, Fn fn) {
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, w, h, 24), QOV_IMG_OK);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.Pixels + static_cast<ptrdiff_t>(h - 1 - y) * image.Pitch;
    for (int x = 0; x < w; ++x) {
      const Colour c = fn(x, y);
      row[3 * x] = static_cast<uint8_t>(std::get<2>(c));
      row[3 * x + 1] = static_cast<uint8_t>(std::get<1>(c));
      row[3 * x + 2] = static_cast<uint8_t>(std::get<0>(c));
    }
  }
  ASSERT_EQ(savepng(path.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
}

class PaletteStepTest : public testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    cancelOn.clear();
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // `frames` raw frames of 4 x 2 pixels; frame f shows colourOf(f) (index f
  // of the one palette record).
  std::string oneColourFrames(uint32_t frames) {
    qovtest::RawImage image;
    image.width = 4;
    image.height = 2;
    image.period = 10000;
    std::vector<uint8_t> palette(768, 0);
    for (uint32_t f = 0; f < frames; ++f)
      putColour(palette, f, colourOf(f));
    for (uint32_t f = 0; f < frames; ++f) {
      qovtest::RawFrame frame;
      if (f == 0) frame.palette = palette;
      frame.pixels.assign(8, static_cast<uint8_t>(f));
      image.frames.push_back(frame);
    }
    return qovtest::rawWrite(file("frames.raw"), image);
  }

  qovtest::TempDir dir_;
};

// ---- which frames a palette is made from ------------------------------------------------

TEST_F(PaletteStepTest, EachPaletteIsMadeFromTheFramesOfItsInterval) {
  // Entries 100-163 start black (outside the source palette's colours), so
  // what a palette holds there is what its analysis found. Every palette
  // mode analyses here: mode 0 too, since the interval is below 32000.
  const std::string name = oneColourFrames(8);
  for (uint32_t flags = 1; flags <= 7; ++flags) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    Options o;
    o.flags = flags;
    o.interval = 3;
    o.first = 100;
    o.count = 64;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);

    for (uint32_t f = 0; f < 8; ++f) {
      g->PaletteUpdated = 0;
      messages.clear();
      ASSERT_EQ(get(g.get()), 1) << f;
      EXPECT_EQ(shown(*g, 1, 1), colourOf(f)) << f;
      const uint8_t index = indexAt(*g, 1, 1);
      EXPECT_GE(index, 100);
      EXPECT_LT(index, 164);
      const bool analysed = f % 3 == 0;
      EXPECT_EQ(g->PaletteUpdated, analysed ? 1u : 0u) << f;
      const std::vector<Message> gathering = textsStartingWith("Analyzing colors in frame ");
      if (!analysed) {
        EXPECT_TRUE(gathering.empty()) << f;
        continue;
      }
      // The run reads ahead over the frames this palette serves.
      const uint32_t runLength = f == 6 ? 2 : 3;
      ASSERT_EQ(gathering.size(), runLength) << f;
      for (uint32_t i = 0; i < runLength; ++i) {
        EXPECT_EQ(gathering[i].text,
                  "Analyzing colors in frame " + std::to_string(f + i + 1) + " of 8...");
        EXPECT_EQ(gathering[i].code, i == 0 ? 1 : 0);
      }
      const std::set<Colour> range = coloursIn(g->Palette, 100, 164);
      for (uint32_t k = f; k < f + runLength; ++k)
        EXPECT_TRUE(range.count(colourOf(k))) << "frame " << f << " colour " << k;
      if (f < 6) {
        EXPECT_FALSE(range.count(colourOf(f + 3))) << f;
      }
      // The last run reached the end of the source, which is then closed.
      EXPECT_EQ(g->PaletteSource == nullptr, f == 6) << f;
    }
  }
}

TEST_F(PaletteStepTest, TheOnScreenEntryKeepsItsColourAcrossPalettes) {
  Options o;
  o.interval = 3;
  o.first = 100;
  o.count = 64;
  GFilePtr g = openWith(oneColourFrames(6), o);
  ASSERT_TRUE(g);
  for (int f = 0; f < 3; ++f)
    ASSERT_EQ(get(g.get()), 1);
  const uint8_t onScreen = indexAt(*g, 0, 0);
  ASSERT_EQ(entry(g->Palette, onScreen), colourOf(2));
  ASSERT_EQ(get(g.get()), 1);  // frame 4: a new palette from frames 4-6
  EXPECT_EQ(entry(g->Palette, onScreen), colourOf(2));
  EXPECT_NE(indexAt(*g, 0, 0), onScreen);
}

TEST_F(PaletteStepTest, PaletteModeTwoEndsARunWhereTheSourcePaletteChanges) {
  // Ten frames of index 0: red in frames 1-6, blue from frame 7 on (a new
  // palette record).
  qovtest::RawImage image;
  image.width = 4;
  image.height = 2;
  image.period = 10000;
  const Colour red{200, 0, 0}, blue{0, 0, 200};
  for (uint32_t f = 0; f < 10; ++f) {
    qovtest::RawFrame frame;
    if (f == 0 || f == 6) {
      frame.palette.assign(768, 0);
      putColour(frame.palette, 0, f == 0 ? red : blue);
    }
    frame.pixels.assign(8, 0);
    image.frames.push_back(frame);
  }
  const std::string name = qovtest::rawWrite(file("change.raw"), image);

  struct Case {
    uint32_t flags;
    bool splitRuns;
  };
  for (const Case c : {Case{3, true}, Case{2, false}}) {
    messages.clear();
    Options o;
    o.flags = c.flags;
    o.interval = 30;
    o.first = 100;
    o.count = 64;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    const std::set<Colour> first = coloursIn(g->Palette, 100, 164);
    EXPECT_TRUE(first.count(red));
    EXPECT_EQ(first.count(blue) == 1, !c.splitRuns) << c.flags;
    std::vector<Message> gathering = textsStartingWith("Analyzing colors in frame ");
    // Mode 2 reads frame 7, sees the new palette and keeps it for the next
    // run; mode 1 gathers all ten frames.
    ASSERT_EQ(gathering.size(), c.splitRuns ? 7u : 10u);
    EXPECT_EQ(gathering.back().text,
              std::string("Analyzing colors in frame ") + (c.splitRuns ? "7" : "10") + " of 10...");

    for (uint32_t f = 1; f < 7; ++f) {
      messages.clear();
      g->PaletteUpdated = 0;
      ASSERT_EQ(get(g.get()), 1);
      EXPECT_EQ(shown(*g, 0, 0), f < 6 ? red : blue) << f;
      EXPECT_EQ(g->PaletteUpdated, c.splitRuns && f == 6 ? 1u : 0u) << f;
    }
    if (c.splitRuns) {
      // Frame 7 started the second run, with the frame held back.
      gathering = textsStartingWith("Analyzing colors in frame ");
      ASSERT_FALSE(gathering.empty());
      EXPECT_EQ(gathering[0].text, "Analyzing colors in frame 7 of 10...");
      EXPECT_EQ(gathering[0].code, 1);
      EXPECT_EQ(gathering.size(), 4u);  // frames 7-10
      EXPECT_TRUE(coloursIn(g->Palette, 100, 164).count(blue));
    }
    // Entries outside the range follow the source palette at every new
    // palette (and only then).
    EXPECT_EQ(entry(g->Palette, 0), c.splitRuns ? blue : red);
  }
}

TEST_F(PaletteStepTest, ListsOfStills) {
  const Colour colours[3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};
  std::string list;
  for (int i = 0; i < 3; ++i) {
    const std::string name = file("still" + std::to_string(i) + ".png");
    writePng(name, 8, 6, [&](int, int) { return colours[i]; });
    list += name + "\n";
  }
  qovtest::writeFile(file("stills.lst"), list);

  for (uint32_t interval : {1u, 2u}) {
    Options o;
    o.interval = interval;
    o.first = 10;
    o.count = 236;
    o.statics = 0;
    GFilePtr g = openWith(file("stills.lst"), o);
    ASSERT_TRUE(g);
    for (uint32_t f = 0; f < 3; ++f) {
      g->PaletteUpdated = 0;
      ASSERT_EQ(get(g.get()), 1);
      EXPECT_EQ(shown(*g, 3, 2), colours[f]) << interval << " " << f;
      const bool analysed = f % interval == 0;
      EXPECT_EQ(g->PaletteUpdated, analysed ? 1u : 0u) << interval << " " << f;
      if (interval == 2 && f == 0) {
        const std::set<Colour> range = coloursIn(g->Palette, 10, 246);
        EXPECT_TRUE(range.count(colours[1]));
        EXPECT_FALSE(range.count(colours[2]));
      }
    }
  }
}

// ---- where a palette goes ----------------------------------------------------------------

TEST_F(PaletteStepTest, TheReserveMovesTheRangeAtEveryPalette) {
  Options o;
  o.interval = 2;
  o.reserve = 16;
  GFilePtr g = openWith(oneColourFrames(6), o);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->PaletteCount, 240u);
  for (uint32_t f = 0; f < 6; ++f) {
    ASSERT_EQ(get(g.get()), 1);
    const uint32_t first = (f / 2) % 2 == 0 ? 0 : 16;
    EXPECT_EQ(g->PaletteFirst, first) << f;
    EXPECT_EQ(g->PaletteHalf, (f / 2) % 2 == 0 ? 1u : 0u) << f;
    const uint8_t index = indexAt(*g, 2, 0);
    EXPECT_GE(index, first) << f;
    EXPECT_LT(index, first + 240) << f;
    EXPECT_EQ(shown(*g, 2, 0), colourOf(f)) << f;
    if (g->PaletteSource) {
      EXPECT_EQ(g->PaletteSource->PaletteFirst, first);
      EXPECT_EQ(g->PaletteSource->PaletteCount, 240u);
    }
  }
  // A reset starts again from the first position.
  GFileReset(g.get());
  EXPECT_EQ(g->PaletteFirst, 0u);
  ASSERT_EQ(get(g.get()), 1);
  EXPECT_EQ(g->PaletteFirst, 0u);
}

TEST_F(PaletteStepTest, StaticColours) {
  // One frame: white on the left half, a colour on the right.
  qovtest::RawImage image;
  image.width = 4;
  image.height = 2;
  image.period = 10000;
  qovtest::RawFrame frame;
  frame.palette.assign(768, 0);
  putColour(frame.palette, 1, Colour{255, 255, 255});
  putColour(frame.palette, 2, colourOf(5));
  frame.pixels = {1, 1, 2, 2, 1, 1, 2, 2};
  image.frames.push_back(frame);
  const std::string name = qovtest::rawWrite(file("white.raw"), image);

  auto expectStatic = [](const GFile& g) {
    // Entries 0-9 and 246-255.
    static constexpr uint8_t kColours[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    for (uint32_t i = 0; i < 20; ++i) {
      const uint32_t e = i < 10 ? i : 236 + i;
      const uint8_t* c = kColours[i];
      EXPECT_EQ(entry(g.Palette, e), (Colour{c[0], c[1], c[2]})) << e;
    }
  };
  {
    // Static colours 1 over the whole palette: white is a static colour,
    // so the quantiser places only the other one, into 10-245.
    Options o;
    o.statics = 1;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    expectStatic(*g);
    EXPECT_EQ(indexAt(*g, 0, 0), 255);
    EXPECT_EQ(shown(*g, 3, 1), colourOf(5));
    EXPECT_GE(indexAt(*g, 3, 1), 10);
    EXPECT_LT(indexAt(*g, 3, 1), 246);
    int whites = 0;
    for (uint32_t i = 10; i < 246; ++i)
      whites += entry(g->Palette, i) == Colour{255, 255, 255} ? 1 : 0;
    EXPECT_EQ(whites, 0);
  }
  {
    // Static colours 0 on entries 20-219: none of the range is static, but
    // the static entries are still set.
    Options o;
    o.statics = 0;
    o.first = 20;
    o.count = 200;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    expectStatic(*g);
    EXPECT_EQ(shown(*g, 3, 1), colourOf(5));
    EXPECT_EQ(shown(*g, 0, 0), (Colour{252, 252, 252}));  // the mean of 6-bit white
    EXPECT_GE(indexAt(*g, 0, 0), 20);
  }
}

TEST_F(PaletteStepTest, PaletteImages) {
  const Colour a{200, 0, 0}, b{0, 200, 0}, c{0, 0, 200};
  writePng(file("three.png"), 6, 2, [&](int x, int) { return x < 2 ? a : x < 4 ? b : c; });
  writePng(file("picture.png"), 8, 4, [](int x, int y) { return Colour{x * 30, y * 60, 100}; });
  // An 8-bit palette image with a palette of its own.
  {
    ImageDesc image{};
    ASSERT_EQ(allocimage(&image, 4, 4, 8), QOV_IMG_OK);
    for (int i = 0; i < 256; ++i) {
      image.Palette[i].Red = static_cast<uint8_t>(i);
      image.Palette[i].Green = static_cast<uint8_t>(255 - i);
      image.Palette[i].Blue = static_cast<uint8_t>(i / 2);
    }
    image.Colours = 256;
    for (int y = 0; y < 4; ++y)
      std::memset(image.Pixels + y * image.Pitch, 7 * y, 4);
    ASSERT_EQ(savepng(file("indexed.png").c_str(), &image, 0), QOV_IMG_OK);
    freeimage(&image);
  }

  {
    // The colours of the image, not of the picture, fill the range.
    Options o;
    o.first = 10;
    o.count = 236;
    o.paletteFile = file("three.png");
    GFilePtr g = openWith(file("picture.png"), o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(g->PaletteFromFile, 1u);
    const std::set<Colour> range = coloursIn(g->Palette, 10, 246);
    EXPECT_TRUE(range.count(a) && range.count(b) && range.count(c));
    EXPECT_LE(range.size(), 4u);  // and the black the range started with
    const std::vector<Message> texts = textsStartingWith("Analyzing colors in frame 1 of 1...");
    EXPECT_EQ(texts.size(), 1u);
    // The image's single frame ends its source: the next frames keep the
    // palette.
    EXPECT_EQ(g->PaletteSource, nullptr);
  }
  {
    // A plain 8-bit palette image gives its whole palette.
    Options o;
    o.first = 10;
    o.count = 236;
    o.paletteFile = file("indexed.png");
    GFilePtr g = openWith(file("picture.png"), o);
    ASSERT_TRUE(g);
    g->PlainPaletteFile = 1;
    ASSERT_EQ(get(g.get()), 1);
    for (uint32_t i = 0; i < 256; ++i)
      EXPECT_EQ(entry(g->Palette, i),
                (Colour{static_cast<int>(i), static_cast<int>(255 - i), static_cast<int>(i / 2)}))
          << i;
    EXPECT_GE(indexAt(*g, 0, 0), 10);
  }
  {
    // A palette image that cannot be opened fails every frame.
    Options o;
    o.paletteFile = file("missing.png");
    GFilePtr g = openWith(file("picture.png"), o);
    ASSERT_TRUE(g);
    for (int i = 0; i < 2; ++i) {
      messages.clear();
      EXPECT_EQ(get(g.get()), 0);
      const std::vector<Message> errors = textsStartingWith("Error opening palette graphics file.");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].code, 2);
    }
  }
}

TEST_F(PaletteStepTest, WindowPaddingCountsAsBlack) {
  writePng(file("red.png"), 6, 4, [](int, int) { return Colour{200, 0, 0}; });
  for (const bool padded : {false, true}) {
    Options o;
    o.windowWidth = padded ? 10 : 0;
    GFilePtr g = openWith(file("red.png"), o);
    ASSERT_TRUE(g);
    uint8_t palette[768];
    std::memset(palette, 100, sizeof palette);
    EXPECT_EQ(
        GFileBestPalette(g.get(), palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0),
        65536u);
    std::set<Colour> found = coloursIn(palette, 0, 256);
    found.erase(Colour{100, 100, 100});
    const std::set<Colour> expected =
        padded ? std::set<Colour>{{200, 0, 0}, {0, 0, 0}} : std::set<Colour>{{200, 0, 0}};
    EXPECT_EQ(found, expected) << padded;
  }
  EXPECT_EQ(GFileBestPalette(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0),
            0u);
}

// ---- cancel ------------------------------------------------------------------------------------

std::string photo(const qovtest::TempDir& dir, int w, int h) {
  const std::string name = dir.file("photo.png");
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  EXPECT_TRUE(qovtest::magick("-seed 1 -size " + size +
                              " gradient:red-blue -attenuate 0.3 +noise Gaussian -depth 8 " +
                              "PNG24:'" + name + "'"));
  return name;
}

TEST_F(PaletteStepTest, CancelWhileGatheringStopsTheAnalysesButDeliversTheFrame) {
  const std::string name = photo(dir_, 64, 48);
  Options o;
  o.first = 10;
  o.count = 236;
  GFilePtr g = openWith(name, o);
  ASSERT_TRUE(g);
  cancelOn = "Analyzing colors in frame";
  ASSERT_EQ(get(g.get()), 1);
  EXPECT_EQ(g->PaletteSource, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(g->PaletteCountdown), 0xFFFFFFFFu);
  EXPECT_EQ(g->PaletteUpdated, 1u);
  EXPECT_TRUE(textsStartingWith("Reducing").empty());
  // No analysis runs again.
  messages.clear();
  ASSERT_EQ(get(g.get()), 1);
  EXPECT_TRUE(textsStartingWith("Analyzing").empty());
}

TEST_F(PaletteStepTest, CancelWhileSplittingKeepsTheColoursFoundSoFar) {
  const std::string name = photo(dir_, 64, 48);
  for (const char* at : {"(1%)", "(2%)"}) {
    messages.clear();
    Options o;
    o.first = 10;
    o.count = 236;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    cancelOn = std::string("Reducing the number of colors ") + at;
    ASSERT_EQ(get(g.get()), 1);
    // The first palette replaces black entries: what is not black is new.
    std::set<Colour> made = coloursIn(g->Palette, 10, 246);
    made.erase(Colour{0, 0, 0});
    // Stopped at the first text: one box. The texts say 1 % up to three
    // boxes of 236 (100 * 3 / 236 + 1 = 2 comes with the fourth), so
    // stopping at "(2%)" keeps four.
    EXPECT_EQ(made.size(), std::string(at) == "(1%)" ? 1u : 4u) << at;
    EXPECT_EQ(textsStartingWith("Minimizing palette changes...").size(), 1u);
    // The analysis itself was not cancelled: it covered the still to its end.
    EXPECT_EQ(g->PaletteCountdown, 65535);
  }
}

// ---- quality
// -------------------------------------------------------------------------------------

TEST_F(PaletteStepTest, APhotoLikePictureKeepsItsColours) {
  const std::string name = photo(dir_, 320, 240);
  GFilePtr truth(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                           nullptr, nullptr, nullptr));
  ASSERT_TRUE(truth);
  ASSERT_EQ(get(truth.get()), 1);

  Options o;
  o.flags = 1;
  o.first = 10;
  o.count = 236;
  o.statics = 0;
  GFilePtr g = openWith(name, o);
  ASSERT_TRUE(g);
  ASSERT_EQ(get(g.get()), 1);

  double sum = 0;
  std::set<uint8_t> used;
  for (uint32_t y = 0; y < 240; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      uint32_t want;
      std::memcpy(&want, truth->OutBuffer + size_t{y} * truth->OutPitch + 4 * x, 4);
      const Colour got = shown(*g, x, y);
      used.insert(indexAt(*g, x, y));
      const int dr = std::get<0>(got) - static_cast<int>((want >> 16) & 255);
      const int dg = std::get<1>(got) - static_cast<int>((want >> 8) & 255);
      const int db = std::get<2>(got) - static_cast<int>(want & 255);
      sum += dr * dr + dg * dg + db * db;
    }
  }
  // Mean squared error per channel sample.
  const double mse = sum / (320.0 * 240.0 * 3.0);
  EXPECT_LT(mse, 9.5) << mse;
  EXPECT_GT(used.size(), 200u);
  for (uint8_t i : used) {
    EXPECT_GE(i, 10);
    EXPECT_LT(i, 246);
  }
}

}  // namespace
