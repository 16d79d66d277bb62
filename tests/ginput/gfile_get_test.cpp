// GFileGet end to end: pacing of source frames against the output rate, the
// skip to the first frame, progress and cancel, the processing stages as
// they reach the output, still images made by ImageMagick (scaled, cut,
// with alpha), RLA images, raw frames with palette changes, and recovery
// from a reader that fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ginput/dsp/frame_filters.h"
#include "ginput/dsp/resampler.h"
#include "ginput/gfile_read.h"
#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/im_tools.h"
#include "support/image_fixtures.h"
#include "support/raw_writer.h"
#include "support/rla_writer.h"
#include "support/tempdir.h"

using namespace qov::ginput;

namespace {

using qovtest::cancelOn;
using qovtest::GFilePtr;
using qovtest::Message;
using qovtest::messages;
using qovtest::recordMessage;

// Messages other than the per-call progress text.
std::vector<Message> eventsOnly() {
  std::vector<Message> out;
  for (const Message& m : messages) {
    // Skip messages contain " frame " as well, so the second test lets them back in by their first
    // word. Texts without " frame ", such as the crash messages, pass the first test.
    if (m.text.find(" frame ") == std::string::npos || m.text.rfind("Skipping", 0) == 0)
      out.push_back(m);
  }
  return out;
}

// The defaults ask for the source as it is: 32-bit output, full palette range, and pre-dither 2,
// which turns it off. Keep flags as the first member, because Options{flags} fills it by position.
struct Options {
  uint32_t flags = 0;
  uint32_t playNum = 0, playDen = 0, outNum = 0, outDen = 0;
  int32_t width = 0, height = 0, x = 0, y = 0;
  uint32_t windowWidth = 0, windowHeight = 0;
  uint32_t first = 0, last = 0;
  uint32_t paletteFirst = 0, paletteCount = 256;
  uint32_t preDither = 2;
  const char* activity = nullptr;
};

// Every handle opened here reports to recordMessage, which adds to the shared messages list. A
// test that counts messages has to clear the list before the calls it is interested in.
GFilePtr openWith(const std::string& name, const Options& o) {
  return GFilePtr(GFileOpen(name.c_str(), o.flags, o.playNum, o.playDen, o.outNum, o.outDen,
                            o.width, o.height, o.x, o.y, o.windowWidth, o.windowHeight, o.first,
                            o.last, 0, o.paletteFirst, o.paletteCount, 0, 0, o.preDither, nullptr,
                            o.activity, recordMessage));
}

// The defaults leave the picture unchanged, with brightness in percent and gamma as an exponent.
// The order of median and soften matters, since Filters{0, 12800} sets them by position.
struct Filters {
  uint32_t median = 0, soften = 0, contrast = 0, brightness = 100;
  float gamma = 1.0f;
  uint32_t threshold = 0;
};

uint8_t get(GFile* g, const Filters& f = {}) {
  return GFileGet(g, f.median, f.soften, f.contrast, f.brightness, f.gamma, f.threshold);
}

// The bytes are copied rather than read through a cast pointer, which avoids alignment and
// aliasing trouble. Rows are found through OutPitch, as they can be longer than the window is
// wide.
uint32_t outPixel(const GFile& g, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, g.OutBuffer + size_t{y} * g.OutPitch + 4 * size_t{x}, 4);
  return v;
}

// The whole window of 32-bit output.
std::vector<uint32_t> window32(const GFile& g) {
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < g.WindowHeight; ++y) {
    for (uint32_t x = 0; x < g.WindowWidth; ++x)
      out.push_back(outPixel(g, x, y));
  }
  return out;
}

// The window's bytes, whatever the output format.
std::vector<uint8_t> windowBytes(const GFile& g) {
  // Only the window's own bytes are taken from each row, 4 or 1 per pixel, so that whatever lies
  // between the row's end and the next pitch step cannot upset a comparison.
  const size_t row = size_t{g.WindowWidth} * (g.TrueColour ? 4 : 1);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < g.WindowHeight; ++y)
    out.insert(out.end(), g.OutBuffer + size_t{y} * g.OutPitch,
               g.OutBuffer + size_t{y} * g.OutPitch + row);
  return out;
}

// Multiplying copies the level into the three colour bytes, so 5 becomes 0x050505. The level must
// not exceed 255, or it carries into the neighbouring byte.
uint32_t grey(uint32_t v) {
  return v * 0x010101u;
}

// Raw frames whose every pixel holds the frame's number; a grey palette
// comes with the first frame.
qovtest::RawImage countingFrames(uint32_t frames, uint32_t width = 4, uint32_t height = 3) {
  qovtest::RawImage image;
  image.width = width;
  image.height = height;
  image.period = 10000;  // 10 frames per second
  for (uint32_t f = 0; f < frames; ++f) {
    qovtest::RawFrame frame;
    if (f == 0) frame.palette = qovtest::rawGreyPalette();
    // The pixel value is the frame number cut to 8 bits, so frames can be told apart only up to
    // 256 of them. With the grey palette, the output pixel directly names the source frame shown.
    frame.pixels.assign(size_t{width} * height, static_cast<uint8_t>(f));
    image.frames.push_back(std::move(frame));
  }
  return image;
}

// One raw frame of the given grey levels, top row first.
std::string rawPicture(const qovtest::TempDir& dir, const std::string& name, uint32_t width,
                       uint32_t height, const std::vector<uint8_t>& levels, uint32_t frames = 1) {
  // The levels double as palette indexes, which works because the palette is a grey ramp. The list
  // must hold exactly width x height values, and further frames repeat the same picture without a
  // palette of their own.
  qovtest::RawImage image;
  image.width = width;
  image.height = height;
  image.period = 10000;
  for (uint32_t f = 0; f < frames; ++f) {
    qovtest::RawFrame frame;
    if (f == 0) frame.palette = qovtest::rawGreyPalette();
    frame.pixels = levels;
    image.frames.push_back(frame);
  }
  return qovtest::rawWrite(dir.file(name), image);
}

class GFileGetTest : public testing::Test {
 protected:
  // The message list, the cancel text and the record of crash warnings outlive a single test.
  // Without the last reset, a warning given in one test would be held back in a later one that
  // expects it.
  void SetUp() override {
    messages.clear();
    cancelOn.clear();
    resetCrashWarnings();
  }
  qovtest::TempDir dir_;
};

// ---- pacing -------------------------------------------------------------------------

TEST_F(GFileGetTest, PacingShowsTheSourceFrameOfEachOutputTime) {
  struct Case {
    uint32_t playNum, playDen, outNum, outDen;
    // The source frames of the first output frames, written out.
    std::vector<uint32_t> shown = {};
  };
  // For 30000/1001 to 25, output frame 5 is due at source position 5.99 and frame 6 at 7.19, so
  // source frame 6 is passed over. Rows without a list rely on the formula in the loop alone.
  const Case cases[] = {
      {10, 1, 30, 1, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
      {30, 1, 10, 1, {0, 3, 6, 9, 12, 15}},
      {30000, 1001, 25, 1, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14}},
      {25, 1, 30000, 1001},
      {15, 1, 15, 1},
      {24, 1, 25, 1},
      {25, 1, 24, 1},
      {30000, 1001, 24000, 1001},
      {50, 1, 30000, 1001},
  };
  constexpr uint32_t kFrames = 20;
  const std::string name = qovtest::rawWrite(dir_.file("count.raw"), countingFrames(kFrames));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.playNum << "/" << c.playDen << " -> " << c.outNum << "/" << c.outDen);
    Options o;
    o.playNum = c.playNum;
    o.playDen = c.playDen;
    o.outNum = c.outNum;
    o.outDen = c.outDen;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    // Integer division drops a partial last frame: 20 frames at 30000/1001 shown at 25 per second
    // give 16.68, hence 16.
    const uint64_t outFrames =
        uint64_t{kFrames} * c.playDen * c.outNum / (uint64_t{c.outDen} * c.playNum);
    ASSERT_EQ(g->OutFrames, outFrames);

    uint32_t shown = 0;
    // Three calls beyond the end check that the last shown frame is repeated and that the calls
    // still succeed.
    for (uint64_t k = 0; k < outFrames + 3; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(get(g.get()), 1);
      // Output frame k falls at k * outDen / outNum seconds, inside source
      // frame floor(that * playNum / playDen).
      const uint64_t due = k * c.outDen * c.playNum / (uint64_t{c.outNum} * c.playDen);
      // Past the last output frame the expected number stays where it was. Going from 30 to 10 per
      // second that is source frame 15, not the file's last frame 19.
      if (k < outFrames) shown = static_cast<uint32_t>(std::min<uint64_t>(due, kFrames - 1));
      // The hand-written list is held against the formula first, so a mistake in the formula
      // cannot silently agree with the same mistake in the reader.
      if (k < c.shown.size()) {
        ASSERT_EQ(shown, c.shown[k]);
      }
      ASSERT_EQ(outPixel(*g, 0, 0), grey(shown));
      // Frames passed over are read and counted too: when source frame 3 is shown straight after
      // frame 0, FramesRead is 4 and not 2.
      ASSERT_EQ(g->FramesRead, shown + 1);
      ASSERT_EQ(g->OutFramesRead, k + 1);
      // Either end is enough. From 10 to 30 per second the last source frame is read at call 57,
      // so AtEnd is set while two more outputs are due; from 30 to 10 the output count runs out
      // first.
      ASSERT_EQ(g->AtEnd, (g->FramesRead == kFrames || k + 1 >= outFrames) ? 1u : 0u);
    }
  }
}

TEST_F(GFileGetTest, PacingReadsOnlyWhenTheOutputNeedsANewFrame) {
  const std::string name = qovtest::rawWrite(dir_.file("count.raw"), countingFrames(12));
  struct Case {
    uint32_t playNum, outNum;
    std::vector<uint32_t> readsPerCall;  // source frames read by calls 0, 1, 2, ...
  };
  // At 30 to 10 the first call reads only frame 0, and each later one reads three: frames 1, 2 and
  // 3 for the second call, of which only frame 3 is shown.
  const Case cases[] = {
      {10, 30, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
      {30, 10, {1, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.playNum << " -> " << c.outNum);
    Options o;
    o.playNum = c.playNum;
    o.playDen = 1;
    o.outNum = c.outNum;
    o.outDen = 1;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    for (size_t k = 0; k < c.readsPerCall.size(); ++k) {
      // The count before the call is subtracted, so the table states what each call reads and not
      // a running total.
      const uint32_t before = g->FramesRead;
      ASSERT_EQ(get(g.get()), 1);
      EXPECT_EQ(g->FramesRead - before, c.readsPerCall[k]) << "call " << k;
    }
  }
}

TEST_F(GFileGetTest, AfterTheEndTheLastFrameComesAgainAndResetStartsOver) {
  const std::string name = qovtest::rawWrite(dir_.file("count.raw"), countingFrames(3));
  GFilePtr g = openWith(name, Options{});
  ASSERT_TRUE(g);
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(outPixel(*g, 0, 0), grey(k));
  }
  EXPECT_EQ(g->AtEnd, 1u);
  // Calls after the end return 1 and leave FramesRead at 3: the picture is repeated without going
  // back to the file.
  for (int extra = 0; extra < 2; ++extra) {
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(outPixel(*g, 3, 2), grey(2));
    EXPECT_EQ(g->FramesRead, 3u);
  }
  GFileReset(g.get());
  EXPECT_EQ(outPixel(*g, 0, 0), 0u);  // reset clears the output
  ASSERT_EQ(get(g.get()), 1);
  EXPECT_EQ(outPixel(*g, 0, 0), grey(0));
  EXPECT_EQ(g->AtEnd, 0u);
}

// ---- skip, progress and cancel -----------------------------------------------------

TEST_F(GFileGetTest, FirstFrameOfTheRangeIsReachedBySkipping) {
  const std::string name = qovtest::rawWrite(dir_.file("count.raw"), countingFrames(8));
  struct Case {
    uint32_t playNum, outNum;
    std::vector<std::string> skipTexts;
    std::string progress;
  };
  // The numbers in the texts are output frames counted from 1. At three outputs per source frame,
  // source frame n starts at output 3n + 1, so the skips read 1, 4, 7, 10 and frame 5 of the file
  // is output 13 of 24.
  const Case cases[] = {
      {10,
       10,
       {"Skipping frame 1...", "Skipping frame 2...", "Skipping frame 3...", "Skipping frame 4..."},
       "Processing frame 5 of 8..."},
      {10,
       30,
       {"Skipping frame 1...", "Skipping frame 4...", "Skipping frame 7...",
        "Skipping frame 10..."},
       "Processing frame 13 of 24..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outNum);
    messages.clear();
    Options o;
    o.first = 5;
    o.playNum = c.playNum;
    o.playDen = 1;
    o.outNum = c.outNum;
    o.outDen = 1;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Skip, 4u);
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(outPixel(*g, 0, 0), grey(4));
    // A single GFileGet produces them all: the progress text comes before the four skip messages,
    // because the callback is asked before reading begins.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].text, c.progress);
    EXPECT_EQ(messages[0].code, 0);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(messages[i + 1].text, c.skipTexts[i]);
      // Only the first skip message of a run carries code 1; the others, like the progress text,
      // carry 0.
      EXPECT_EQ(messages[i + 1].code, i == 0 ? 1 : 0);
    }
    // Later calls go on from there without skipping again; after a reset the
    // skip is done again.
    messages.clear();
    // Starting at 1 accounts for the call already made, so the loop ends on the last output frame,
    // which shows source frame 7.
    for (uint32_t k = 1; k < g->OutFrames; ++k)
      ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(outPixel(*g, 0, 0), grey(7));
    EXPECT_TRUE(eventsOnly().empty());
    GFileReset(g.get());
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(outPixel(*g, 0, 0), grey(4));
    EXPECT_EQ(eventsOnly().size(), 4u);
  }
}

TEST_F(GFileGetTest, ProgressTextsAndCancel) {
  const std::string name = qovtest::rawWrite(dir_.file("count.raw"), countingFrames(4));
  Options o;
  o.activity = "Converting";
  GFilePtr g = openWith(name, o);
  ASSERT_TRUE(g);
  for (int k = 0; k < 4; ++k)
    ASSERT_EQ(get(g.get()), 1);
  ASSERT_EQ(messages.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(messages[k].text, "Converting frame " + std::to_string(k + 1) + " of 4...");
    EXPECT_EQ(messages[k].code, 0);
  }

  // A nonzero answer to the progress text cancels before anything is read.
  GFileReset(g.get());
  // The recorder answers nonzero to a message containing this text, which stands for a user
  // pressing cancel.
  cancelOn = "frame 1 of";
  EXPECT_EQ(get(g.get()), 0);
  EXPECT_EQ(g->FramesRead, 0u);
  EXPECT_EQ(g->OutFramesRead, 0u);
  cancelOn.clear();
  // A cancelled call leaves the counters at 0, so the next call delivers frame 0 and nothing is
  // lost.
  ASSERT_EQ(get(g.get()), 1);
  EXPECT_EQ(outPixel(*g, 0, 0), grey(0));

  // No callback: silence, and frames still come.
  GFilePtr quiet(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                           nullptr, nullptr, nullptr));
  ASSERT_TRUE(quiet);
  ASSERT_EQ(get(quiet.get()), 1);
  EXPECT_EQ(outPixel(*quiet, 0, 0), grey(0));
  // A null handle is answered with 0, the same result as a cancelled call.
  EXPECT_EQ(GFileGet(nullptr, 0, 0, 0, 100, 1.0f, 0), 0);
}

// ---- raw frames and their palettes ----------------------------------------------------

TEST_F(GFileGetTest, RawFramesWithPaletteChanges) {
  // Frame 0: grey ramp; frame 1 keeps it; frame 2 brings greys turned by
  // 128 (entry i is grey i + 128, modulo 256).
  qovtest::RawImage image;
  image.width = 8;
  image.height = 2;
  image.period = 10000;
  std::vector<uint8_t> turned(768);
  for (uint32_t i = 0; i < 256; ++i)
    turned[3 * i] = turned[3 * i + 1] = turned[3 * i + 2] = static_cast<uint8_t>(i + 128);
  for (uint32_t f = 0; f < 3; ++f) {
    qovtest::RawFrame frame;
    if (f == 0) frame.palette = qovtest::rawGreyPalette();
    if (f == 2) frame.palette = turned;
    // Sixteen pixels spread over the index range, each shifted by the frame number: pixel 5 of
    // frame 2 holds index 82, and pixel 15 holds 242.
    for (uint32_t i = 0; i < 16; ++i)
      frame.pixels.push_back(static_cast<uint8_t>(i * 16 + f));
    image.frames.push_back(frame);
  }
  const std::string name = qovtest::rawWrite(dir_.file("palettes.raw"), image);

  // 32-bit output: colours through the palette of each frame.
  {
    GFilePtr g = openWith(name, Options{});
    ASSERT_TRUE(g);
    for (uint32_t f = 0; f < 3; ++f) {
      ASSERT_EQ(get(g.get()), 1);
      const uint32_t index = 5 * 16 + f;
      // In the last frame, index 82 has to appear as grey 210. A stale palette from frame 0 would
      // show 82 instead.
      EXPECT_EQ(outPixel(*g, 5, 0), grey(f == 2 ? (index + 128) & 255 : index)) << f;
    }
  }
  // 8-bit output, whole range: indexes as they are, Palette follows.
  {
    Options o;
    o.flags = 1;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    for (uint32_t f = 0; f < 3; ++f) {
      // The flag is cleared by hand before each call, so the check below sees only what this call
      // did. Frame 1 brings no palette and must leave it at 0.
      g->PaletteUpdated = 0;
      ASSERT_EQ(get(g.get()), 1);
      EXPECT_EQ(g->OutBuffer[7], 7 * 16 + f) << f;
      EXPECT_EQ(0, std::memcmp(g->Palette, g->SourcePalette, 768));
      // Byte 3 is the red of entry 1, which is 1 in the grey ramp and 1 + 128 = 129 in the turned
      // palette.
      EXPECT_EQ(g->Palette[3], f == 2 ? 129 : 1);
      EXPECT_EQ(g->PaletteUpdated, f == 1 ? 0u : 1u) << f;
    }
  }
  // 8-bit output into entries 100-163: each frame is remapped through its
  // own palette.
  {
    Options o;
    o.flags = 1;
    o.paletteFirst = 100;
    o.paletteCount = 64;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    // Grey 130 is 95 away from 35 but 98 away from 228, so it goes to the dark end of the range,
    // entry 163. Grey 114 is nearer still to 35, at 79.
    const uint8_t expected[3][2] = {
        // indexes f and 240 + f of each frame; the range holds greys 100-163
        {100, 163},
        {100, 163},
        // turned: the range holds greys 228-255 and 0-35; index 2 is grey
        // 130 and index 242 grey 114, both nearest to 35 (entry 163)
        {163, 163},
    };
    for (uint32_t f = 0; f < 3; ++f) {
      ASSERT_EQ(get(g.get()), 1);
      EXPECT_EQ(g->OutBuffer[0], expected[f][0]) << f;
      EXPECT_EQ(g->OutBuffer[15], expected[f][1]) << f;
    }
  }
}

// ---- processing stages --------------------------------------------------------------

TEST_F(GFileGetTest, FiltersReachTheOutput) {
  // A 6 x 4 picture of grey levels.
  const std::vector<uint8_t> levels = {10,  40,  50,  51,  100, 126,  //
                                       127, 128, 200, 250, 10,  10,   //
                                       10,  10,  255, 10,  10,  10,   //
                                       0,   60,  120, 180, 240, 5};
  const std::string name = rawPicture(dir_, "levels.raw", 6, 4, levels);
  // The rule works on one level because red, green and blue are equal here. This fits filters that
  // treat each pixel alone; the median needs its own expected picture.
  auto pointCase = [&](uint32_t (*rule)(uint32_t)) {
    std::vector<uint32_t> out;
    for (uint8_t v : levels)
      out.push_back(grey(rule(v)));
    return out;
  };
  struct Case {
    const char* what;
    Filters filters;
    std::vector<uint32_t> expected;
  };
  Filters brightness;
  brightness.brightness = 150;
  Filters contrast;
  contrast.contrast = 500;  // taken as 128
  Filters gamma;
  gamma.gamma = 2.0f;
  Filters threshold;
  threshold.threshold = 50;
  Filters median;
  median.median = 1;
  Filters gammaThenBrightness;
  gammaThenBrightness.gamma = 2.0f;
  gammaThenBrightness.brightness = 200;
  Filters contrastThenBrightness;
  contrastThenBrightness.contrast = 50;
  contrastThenBrightness.brightness = 50;
  std::vector<uint32_t> medianExpected;
  // The expected median starts as a copy of the source, since pixels on the border have no full
  // neighbourhood and are expected unchanged.
  for (uint8_t v : levels)
    medianExpected.push_back(grey(v));
  // Inner pixels: medians of their 3 x 3 neighbourhoods.
  const uint8_t inner[2][4] = {{50, 51, 51, 10}, {120, 128, 180, 10}};
  for (uint32_t y = 1; y < 3; ++y) {
    for (uint32_t x = 1; x < 5; ++x)
      medianExpected[y * 6 + x] = grey(inner[y - 1][x - 1]);
  }
  // The two combined cases fix the order of the stages. With contrast 50 and brightness 50, level
  // 100 becomes 82 and then 41; halved first it would be 50, and the contrast would turn it to 0.
  const Case cases[] = {
      {"brightness", brightness,
       pointCase([](uint32_t v) { return std::min<uint32_t>(255, v * 150 / 100); })},
      {"contrast 128", contrast, pointCase([](uint32_t v) { return v >= 127 ? 255u : 0u; })},
      {"gamma", gamma, pointCase([](uint32_t v) {
         return static_cast<uint32_t>(std::lround(255.0 * std::pow(v / 255.0, 2.0)));
       })},
      {"threshold", threshold, pointCase([](uint32_t v) { return v <= 50 ? 0u : v; })},
      {"median", median, medianExpected},
      {"gamma before brightness", gammaThenBrightness, pointCase([](uint32_t v) {
         const auto g = static_cast<uint32_t>(std::lround(255.0 * std::pow(v / 255.0, 2.0)));
         return std::min<uint32_t>(255, g * 2);
       })},
      {"contrast before brightness", contrastThenBrightness, pointCase([](uint32_t v) {
         const uint32_t c = v >= 205 ? 255 : v <= 50 ? 0 : (v - 50) * 255 / 155;
         return c / 2;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GFilePtr g = openWith(name, Options{});
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get(), c.filters), 1);
    EXPECT_EQ(window32(*g), c.expected);
  }
}

TEST_F(GFileGetTest, DeinterlaceKeepsOneField) {
  // Even rows 100, odd rows 20, over 5 rows.
  std::vector<uint8_t> levels;
  for (uint32_t y = 0; y < 5; ++y)
    levels.insert(levels.end(), 3, static_cast<uint8_t>(y % 2 ? 20 : 100));
  const std::string name = rawPicture(dir_, "fields.raw", 3, 5, levels);
  struct Case {
    uint32_t flags;
    std::vector<uint32_t> rows;
  };
  // For the blends, (3 x 100 + 20) / 4 is 80 and (3 x 20 + 100) / 4 is 40. With five rows, the
  // second field has rows 1 and 3 only, so rows 0 and 4 must be filled from them.
  const Case cases[] = {
      {GFILE_FIELD_FIRST, {100, 100, 100, 100, 100}},
      {GFILE_FIELD_SECOND, {20, 20, 20, 20, 20}},
      // Blending: each kept row is (3 kept + other) / 4.
      {GFILE_FIELD_FIRST | GFILE_FIELD_BLEND, {80, 80, 80, 80, 80}},
      {GFILE_FIELD_SECOND | GFILE_FIELD_BLEND, {40, 40, 40, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Options o;
    o.flags = c.flags;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    for (uint32_t y = 0; y < 5; ++y)
      EXPECT_EQ(outPixel(*g, 1, y), grey(c.rows[y])) << y;
  }
}

// The frame of a raw file as the pipeline sees it before any stage: 32-bit
// grey pixels with alpha 0.
std::vector<uint8_t> greyFrame32(const std::vector<uint8_t>& levels) {
  std::vector<uint8_t> out;
  for (uint8_t v : levels) {
    const uint8_t px[4] = {v, v, v, 0};
    out.insert(out.end(), px, px + 4);
  }
  return out;
}

std::vector<uint32_t> asPixels(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The levels wrap at 256, which gives sharp jumps: in the top row x = 6 is 222 and x = 7 is 3.
// Scaling such a picture changes it clearly, so a missing pass shows up.
std::vector<uint8_t> gradientLevels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> levels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      levels.push_back(static_cast<uint8_t>((x * 37 + y * 11) % 256));
  }
  return levels;
}

// Slopes gentle enough for the pre-dither to work on.
std::vector<uint8_t> smoothLevels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> levels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      levels.push_back(static_cast<uint8_t>(100 + x + y));
  }
  return levels;
}

TEST_F(GFileGetTest, SofteningGoesThroughTheIntermediateSize) {
  const std::vector<uint8_t> levels = gradientLevels(32, 8);
  const std::string name = rawPicture(dir_, "soft.raw", 32, 8, levels);
  GFilePtr g = openWith(name, Options{});
  ASSERT_TRUE(g);
  // The soften value holds 256 steps to a percent, as 12800 for 50 shows, so the 32 columns go
  // through 16 and back while the 8 rows stay.
  ASSERT_EQ(get(g.get(), Filters{0, 12800}), 1);  // 50 % horizontally
  ASSERT_NE(g->Scaler[0], nullptr);
  ASSERT_NE(g->Scaler[1], nullptr);

  const std::vector<uint8_t> source = greyFrame32(levels);
  std::vector<uint8_t> mid(16 * 8 * 4), back(32 * 8 * 4);
  Scaler down, up;
  // The expected picture is built by hand with two separate scalers, down and then up. A new
  // scaler has no tables yet, so prepare has to report that it built them.
  ASSERT_EQ(down.prepare({32, 8, 16, 8}, kFilterCubic), Scaler::Prepared::kRebuilt);
  ASSERT_EQ(up.prepare({16, 8, 32, 8}, kFilterCubic), Scaler::Prepared::kRebuilt);
  down.run(FrameView{source.data(), 32 * 4, 32, 8, 32, nullptr}, Frame32{mid.data(), 16 * 4});
  up.run(FrameView{mid.data(), 16 * 4, 16, 8, 32, nullptr}, Frame32{back.data(), 32 * 4});
  EXPECT_EQ(window32(*g), asPixels(back));

  // Softening below the size change itself is dropped: one pass only.
  Options half;
  // 24 of 32 columns is already a 25 % cut, and 5120 is 20 %. The intermediate size would be
  // larger than the target, so the second scaler must stay unset.
  half.width = 24;  // 25 % smaller, softening 20 %
  GFilePtr h = openWith(name, half);
  ASSERT_TRUE(h);
  ASSERT_EQ(get(h.get(), Filters{0, 5120}), 1);
  EXPECT_NE(h->Scaler[0], nullptr);
  EXPECT_EQ(h->Scaler[1], nullptr);
}

TEST_F(GFileGetTest, PreDitherRunsWhenAskedOrForLongTrueColourRuns) {
  const std::vector<uint8_t> levels = smoothLevels(16, 6);
  struct Case {
    uint32_t frames;
    uint32_t flags;
    int32_t width;
    uint32_t preDither;
    uint32_t depthAfter;
  };
  // Width -3000 doubles the 8-bit picture, and scaling is what makes it 32-bit. The rows with 10
  // and 9 frames mark the run length from which automatic pre-dithering starts.
  const Case cases[] = {
      {1, 0, 0, 1, 24},       // asked for, even with 32-bit output
      {10, 1, -3000, 0, 24},  // 8-bit output of a scaled (so 32-bit) run of 10 frames
      {9, 1, -3000, 0, 32},   // ...but not of 9
      {10, 1, -3000, 2, 32},  // never
      {10, 1, 0, 0, 8},       // an 8-bit frame stays as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, flags " << c.flags << ", width "
                                    << c.width << ", pre-dither " << c.preDither);
    // The same file is written anew for each case. That works because the handle of the previous
    // case goes out of scope before the next pass.
    const std::string name = rawPicture(dir_, "dither.raw", 16, 6, levels, c.frames);
    Options o;
    o.flags = c.flags;
    o.width = c.width;
    o.height = c.width;
    o.preDither = c.preDither;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    // The depth left on the handle tells whether the stage ran: pre-dithered pixels take 3 bytes,
    // so 24 means it did.
    EXPECT_EQ(g->FrameDepth, c.depthAfter);
  }

  // What the pre-dither writes reaches 32-bit output unchanged.
  const std::string name = rawPicture(dir_, "dither1.raw", 16, 6, levels);
  Options o;
  o.preDither = 1;
  GFilePtr g = openWith(name, o);
  ASSERT_TRUE(g);
  ASSERT_EQ(get(g.get()), 1);
  const std::vector<uint8_t> source = greyFrame32(levels);
  std::vector<uint8_t> dithered(16 * 6 * 3);
  preDitherFrame(FrameView{source.data(), 16 * 4, 16, 6, 32, nullptr}, dithered.data());
  std::vector<uint32_t> expected;
  // Three stored bytes make one pixel with blue lowest, and the top byte stays 0 as in ordinary
  // 32-bit output.
  for (size_t i = 0; i < dithered.size(); i += 3)
    expected.push_back(dithered[i] | (dithered[i + 1] << 8) | (dithered[i + 2] << 16));
  EXPECT_EQ(window32(*g), expected);
  EXPECT_NE(asPixels(source), expected);  // the picture is one the pre-dither changes
}

TEST_F(GFileGetTest, WorkFramesAreMadeOnlyForStagesThatRun) {
  const std::string name = rawPicture(dir_, "work.raw", 8, 4, gradientLevels(8, 4));
  {
    GFilePtr g = openWith(name, Options{});
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(g->WorkBuffer[0], nullptr);
    EXPECT_EQ(g->WorkBuffer[1], nullptr);
    EXPECT_EQ(g->Scaler[0], nullptr);
  }
  {
    GFilePtr g = openWith(name, Options{});
    Filters f;
    f.median = 1;
    ASSERT_EQ(get(g.get(), f), 1);
    // FrameStart follows the output of the last stage. With a single stage that is the first work
    // frame, and the second is not allocated.
    EXPECT_EQ(g->FrameStart, g->WorkBuffer[0]);
    EXPECT_EQ(g->WorkBuffer[1], nullptr);
  }
  {
    // Scaled, then a median: the second stage writes into the other frame.
    Options o;
    o.width = 16;
    o.height = 8;
    GFilePtr g = openWith(name, o);
    Filters f;
    f.median = 1;
    ASSERT_EQ(get(g.get(), f), 1);
    // The scaler has filled the first frame, which the median then reads, so the median needs the
    // other one as its target. The pitch of 64 bytes is 16 pixels of 4.
    ASSERT_NE(g->WorkBuffer[0], nullptr);
    EXPECT_EQ(g->FrameStart, g->WorkBuffer[1]);
    EXPECT_EQ(g->FramePitch, 16 * 4);
    EXPECT_EQ(g->FrameDepth, 32u);
  }
}

// ---- still images and RLA ------------------------------------------------------------

class GFileGetStillTest : public GFileGetTest {
 protected:
  // Making the pictures runs external commands, so it is done once for the whole suite. Each step
  // runs only if those before it succeeded, and the outcome is kept in ready_ for SetUp to report.
  static void SetUpTestSuite() {
    stills_ = new qovtest::TempDir;
    const std::string d = stills_->path().string();
    bool ok = qovtest::makeTestPicture(stills_->file("pic.png"), 40, 30) &&
              qovtest::makeAlphaPicture(stills_->file("alpha.png"), 40, 30);
    ok = ok && qovtest::runCommand("cd '" + d +
                                   "' && convert-im6.q16 pic.png BMP3:pic.bmp && "
                                   "convert-im6.q16 pic.png -colors 50 PNG8:pal.png && "
                                   "convert-im6.q16 alpha.png -type TrueColorAlpha alpha.tga"
                                   " >/dev/null 2>&1") == 0;
    // The reference pixels are decoded by ImageMagick and not by the code under test. Each object
    // is allocated just before its own decode, so after a failure the later pointers stay null,
    // which delete accepts.
    ok = ok && qovtest::magickRgba(stills_->file("pic.png"), *(picture_ = new qovtest::Rgba)) &&
         qovtest::magickRgba(stills_->file("pal.png"), *(palette_ = new qovtest::Rgba)) &&
         qovtest::magickRgba(stills_->file("alpha.tga"), *(alpha_ = new qovtest::Rgba), true);
    ready_ = ok;
  }
  static void TearDownTestSuite() {
    delete stills_;
    delete picture_;
    delete palette_;
    delete alpha_;
    stills_ = nullptr;
  }
  // The base SetUp must run first to clear the shared message state. A failed assertion here keeps
  // the test body from running, so the bodies can use the reference pictures without checking
  // them.
  void SetUp() override {
    GFileGetTest::SetUp();
    ASSERT_TRUE(ready_) << "ImageMagick could not make the still images";
  }
  static std::string file(const std::string& name) { return stills_->file(name); }

  // 0xAARRGGBB of the reference at (x, y); alpha only when asked.
  static uint32_t reference(const qovtest::Rgba& r, int x, int y, bool alpha) {
    // The reference stores red, green, blue, alpha in that order, whereas the output value has
    // blue lowest. Widening to uint32_t before the shift keeps an alpha of 128 or more out of the
    // sign bit.
    const uint8_t* p = r.at(x, y);
    return (alpha ? uint32_t{p[3]} << 24 : 0) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) |
           p[2];
  }

  // These are shared by the tests of the suite, so a test that needs to change or delete a picture
  // has to work on a copy.
  static qovtest::TempDir* stills_;
  static qovtest::Rgba* picture_;
  static qovtest::Rgba* palette_;
  static qovtest::Rgba* alpha_;
  static bool ready_;
};

qovtest::TempDir* GFileGetStillTest::stills_ = nullptr;
qovtest::Rgba* GFileGetStillTest::picture_ = nullptr;
qovtest::Rgba* GFileGetStillTest::palette_ = nullptr;
qovtest::Rgba* GFileGetStillTest::alpha_ = nullptr;
bool GFileGetStillTest::ready_ = false;

TEST_F(GFileGetStillTest, StillImagesAsTheyAre) {
  for (const char* name : {"pic.png", "pic.bmp"}) {
    SCOPED_TRACE(name);
    GFilePtr g = openWith(file(name), Options{});
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(outPixel(*g, x, y), reference(*picture_, x, y, false)) << x << "," << y;
    }
  }
  // A palette image to 8-bit output: its indexes with its own palette.
  Options o;
  o.flags = 1;
  GFilePtr g = openWith(file("pal.png"), o);
  ASSERT_TRUE(g);
  ASSERT_EQ(get(g.get()), 1);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The index is looked up in the handle's palette and the colours are compared, because the
      // reference holds only colours and says nothing about the order of the indexes.
      const uint8_t* c = g->Palette + 3 * g->OutBuffer[y * g->OutPitch + x];
      const uint32_t colour = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
      ASSERT_EQ(colour, reference(*palette_, x, y, false)) << x << "," << y;
    }
  }
}

TEST_F(GFileGetStillTest, ScaledStillsMatchTheResamplerOnTheWholePicture) {
  GFilePtr whole = openWith(file("pic.png"), Options{});
  ASSERT_TRUE(whole);
  ASSERT_EQ(get(whole.get()), 1);
  // The source for the expected picture is the same file read unscaled, so this test covers
  // scaling only; the decoding itself is checked by the test before it.
  const std::vector<uint32_t> source = window32(*whole);
  struct Case {
    int32_t width, height;
    uint32_t flags;
    uint32_t filter;
  };
  // Width -1 with height 45 gives 60 columns, as 40 x 45 / 30 keeps the aspect ratio. The two
  // filter flags select the triangle and the box in place of the cubic default.
  const Case cases[] = {
      {20, 15, 0, kFilterCubic},
      {-3000, -3000, 0, kFilterCubic},
      {-1, 45, GFILE_FILTER1, kFilterTriangle},
      {33, 17, GFILE_FILTER2, kFilterBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Options o;
    o.width = c.width;
    o.height = c.height;
    o.flags = c.flags;
    GFilePtr g = openWith(file("pic.png"), o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    // The size is taken from the handle, since some cases give it only indirectly: -3000 in both
    // directions means 80 x 60.
    const uint32_t w = g->ScaledWidth, h = g->ScaledHeight;
    std::vector<uint32_t> expected(size_t{w} * h);
    Scaler scaler;
    ASSERT_NE(scaler.prepare({40, 30, w, h}, c.filter), Scaler::Prepared::kFailed);
    scaler.run(
        FrameView{reinterpret_cast<const uint8_t*>(source.data()), 40 * 4, 40, 30, 32, nullptr},
        Frame32{reinterpret_cast<uint8_t*>(expected.data()), static_cast<int32_t>(w * 4)});
    EXPECT_EQ(window32(*g), expected);
  }
}

TEST_F(GFileGetStillTest, WindowsCutFromTheStill) {
  struct Case {
    int32_t x, y;
    uint32_t windowWidth, windowHeight;
  };
  // The cases are a window inside the picture, one over its top left corner, one over the bottom
  // right with 5 x 5 pixels visible, and one wholly to the right, which must be black throughout.
  const Case cases[] = {{5, 4, 10, 8}, {-3, -2, 12, 6}, {35, 25, 10, 10}, {50, 0, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Options o;
    o.x = c.x;
    o.y = c.y;
    o.windowWidth = c.windowWidth;
    o.windowHeight = c.windowHeight;
    GFilePtr g = openWith(file("pic.png"), o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    for (uint32_t wy = 0; wy < c.windowHeight; ++wy) {
      for (uint32_t wx = 0; wx < c.windowWidth; ++wx) {
        // The origin may be negative, so the position is worked out in signed integers. In
        // unsigned arithmetic -3 + 0 would become a huge number.
        const int x = c.x + static_cast<int>(wx), y = c.y + static_cast<int>(wy);
        const bool inside = x >= 0 && x < 40 && y >= 0 && y < 30;
        ASSERT_EQ(outPixel(*g, wx, wy), inside ? reference(*picture_, x, y, false) : 0u)
            << wx << "," << wy;
      }
    }
  }
}

TEST_F(GFileGetStillTest, AlphaIsKeptOnlyWhenAskedFor) {
  struct Case {
    bool keepAlpha;
    int32_t x, y;
    uint32_t window;
  };
  // A window of 0 means the full picture, which is why the loops below use the window size from
  // the handle and not the one in the case.
  const Case cases[] = {{true, 0, 0, 0}, {false, 0, 0, 0}, {true, 10, 10, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keepAlpha << " at " << c.x << "," << c.y);
    Options o;
    o.flags = c.keepAlpha ? GFILE_KEEP_ALPHA : 0;
    o.x = c.x;
    o.y = c.y;
    o.windowWidth = o.windowHeight = c.window;
    GFilePtr g = openWith(file("alpha.tga"), o);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->HasAlpha, 1u);
    ASSERT_EQ(get(g.get()), 1);
    if (c.keepAlpha) {
      // The whole picture with its alpha, and the window placed in it.
      EXPECT_EQ(g->FrameStart, g->RgbaFrame);
      // For the window at 10, 10 this is (10 x 40 + 10) x 4 = 1640 bytes. The crop is a pointer
      // into the uncut frame, not a copy.
      const size_t crop =
          (size_t{static_cast<uint32_t>(c.y)} * 40 + static_cast<uint32_t>(c.x)) * 4;
      EXPECT_EQ(g->FrameCrop, g->RgbaFrame + crop);
    }
    for (uint32_t wy = 0; wy < g->WindowHeight; ++wy) {
      for (uint32_t wx = 0; wx < g->WindowWidth; ++wx) {
        ASSERT_EQ(outPixel(*g, wx, wy), reference(*alpha_, c.x + static_cast<int>(wx),
                                                  c.y + static_cast<int>(wy), c.keepAlpha))
            << wx << "," << wy;
      }
    }
  }
}

TEST_F(GFileGetTest, RlaImagesWithTheirMatte) {
  const qovtest::RlaImage image = qovtest::rlaSample(16, 8, "", true);
  const std::string name = dir_.file("matte.rla");
  qovtest::writeFile(name, qovtest::rlaBuild(image));
  // The same file is read both ways: with the flag the matte fills the top byte, without it that
  // byte must be 0 and the colours stay the same.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    Options o;
    o.flags = keep ? GFILE_KEEP_ALPHA : 0;
    GFilePtr g = openWith(name, o);
    ASSERT_TRUE(g);
    ASSERT_EQ(get(g.get()), 1);
    EXPECT_EQ(g->FrameBytes, std::filesystem::file_size(name));
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const size_t i = size_t{y} * 16 + x;
        const uint32_t expected = (keep ? uint32_t{image.alpha[i]} << 24 : 0) |
                                  (uint32_t{image.red[i]} << 16) | (uint32_t{image.green[i]} << 8) |
                                  image.blue[i];
        ASSERT_EQ(outPixel(*g, x, y), expected) << x << "," << y;
      }
    }
  }
}

// ---- crash recovery -------------------------------------------------------------------

int loaderCalls = 0;
// Loads the PNG the first time and throws on every later call.
int32_t failingLoader(const char* name, ImageDesc* image) {
  // The counter goes up on failing calls too, so it also tells how often the reader was tried.
  if (loaderCalls++ == 0) return loadpng(name, image);
  throw std::runtime_error("decoder fault");
}

TEST_F(GFileGetStillTest, AFailingReaderRepeatsThePreviousPicture) {
  const std::string stillWarning =
      "Crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools will "
      "attempt to work around the crash.";
  // Flag 0 repeats the true colour picture in 32-bit output, flag 1 the palette picture in 8-bit
  // output, so both output formats go through the recovery.
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    // The long warning is given once, so its record has to be cleared for the second pass to see
    // it again.
    resetCrashWarnings();
    messages.clear();
    loaderCalls = 0;
    GFilePtr g = openWith(file(flags ? "pal.png" : "pic.png"), Options{flags});
    ASSERT_TRUE(g);
    // Read the still as if it were three frames long.
    g->Frames = 3;
    g->OutFrames = 3;
    g->StillLoader = failingLoader;
    ASSERT_EQ(get(g.get()), 1);
    const std::vector<uint8_t> first = windowBytes(*g);
    // A blank first picture would make the later comparisons pass even if nothing had been kept,
    // so it is ruled out here.
    ASSERT_NE(first, std::vector<uint8_t>(first.size(), 0));
    for (const Message& m : eventsOnly())
      ADD_FAILURE() << m.text << " (" << m.code << ")";

    messages.clear();
    // The exception must not leave GFileGet: the call still returns 1 and the previous picture
    // stands in for the missing one.
    ASSERT_EQ(get(g.get()), 1);
    std::vector<Message> events = eventsOnly();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, stillWarning);
    EXPECT_EQ(events[0].code, 4);
    EXPECT_EQ(events[1].text, "Crash while reading input file...");
    EXPECT_EQ(events[1].code, 0);
    EXPECT_EQ(windowBytes(*g), first);
    // The frame's byte count still matches the file although the read failed.
    EXPECT_EQ(g->FrameBytes, std::filesystem::file_size(g->Name));

    // The second fault at the same place: only the status line.
    messages.clear();
    ASSERT_EQ(get(g.get()), 1);
    events = eventsOnly();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Crash while reading input file...");
    // Three calls reached the loader, so a fault does not stop later attempts to read.
    EXPECT_EQ(loaderCalls, 3);
  }
}

TEST_F(GFileGetStillTest, AFileThatGoesMissingIsSurvivedTheSameWay) {
  const std::string name = dir_.file("gone.png");  // the test's own folder
  // The suite's picture is shared, so a copy is made that can be removed without harming other
  // tests.
  std::filesystem::copy_file(file("pic.png"), name);
  GFilePtr g = openWith(name, Options{});
  ASSERT_TRUE(g);
  // With two frames expected, the second call has to open the file again, which is gone by then.
  g->Frames = 2;
  g->OutFrames = 2;
  Filters f;
  f.brightness = 50;  // the repeated picture is not filtered a second time
  ASSERT_EQ(get(g.get(), f), 1);
  const std::vector<uint32_t> first = window32(*g);
  std::filesystem::remove(name);
  messages.clear();
  ASSERT_EQ(get(g.get(), f), 1);
  const std::vector<Message> events = eventsOnly();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 4);
  EXPECT_EQ(events[1].text, "Crash while reading input file...");
  // At brightness 50 a level of 200 is output as 100. Filtering the kept picture again would give
  // 50, and this comparison would fail.
  EXPECT_EQ(window32(*g), first);
}

}  // namespace
