// Lists and numbered sequences: the next-item step over list files and
// patterns, the name for a number, opening lists through GFileOpen on real
// stills (written with the image layer), raw frame files and RLA images, and
// the pieces the frame reader uses to walk and skip into a list.
#include "ginput/sources/list_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/raw_writer.h"
#include "support/rla_writer.h"
#include "support/tempdir.h"
#include "util/file_names.h"
#include "util/list_lines.h"

using namespace qov::ginput;

namespace {

using qovtest::GFilePtr;
using qovtest::Message;
using qovtest::messages;
using qovtest::recordMessage;

GFilePtr openList(const std::string& name, uint32_t flags = 0, int32_t width = 0,
                  int32_t height = 0, uint32_t first = 0, uint32_t last = 0) {
  return GFilePtr(GFileOpen(name.c_str(), flags, 0, 0, 0, 0, width, height, 0, 0, 0, 0, first, last,
                            0, 0, 256, 0, 0, 0, nullptr, nullptr, recordMessage));
}

// Writes a plain still: 8-bit BMP, or 24-bit TGA.
bool writeStill(const std::string& path, int w, int h, bool tga = false) {
  ImageDesc image{};
  if (allocimage(&image, w, h, tga ? 24 : 8) != QOV_IMG_OK) return false;
  std::memset(image.Pixels, 0x40, static_cast<size_t>(image.Pitch) * h);
  const int32_t rc = tga ? savetga(path.c_str(), &image, 0) : savebmp(path.c_str(), &image, 0);
  freeimage(&image);
  return rc == QOV_IMG_OK;
}

// ---------------------------------------------------------------------------
// The name for a number.

struct NameCase {
  const char* pattern;
  uint32_t number;
  const char* name;
};

TEST(SequenceName, FillsPlacesFromTheRightAndInsertsExtraDigits) {
  const NameCase cases[] = {
      {"frame????.tga", 12, "frame0012.tga"},
      {"f??.tga", 1234, "f1234.tga"},
      {"img?.bmp", 12, "img12.bmp"},
      {"img?.bmp", 7, "img7.bmp"},
      {"a??.bmp", 0, "a00.bmp"},
      {"x?.bmp", 4294967295u, "x4294967295.bmp"},
      // Places apart: digits fill from the last place; the rest go in front
      // of the first.
      {"f?x?.tga", 123, "f12x3.tga"},
      {"f?x?.tga", 5, "f0x5.tga"},
      {"??", 42, "42"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(qov::sequenceName(c.pattern, c.number), c.name) << c.pattern << " " << c.number;
}

// ---------------------------------------------------------------------------
// The next-item step on a bare record: names need not exist.

struct Entry {
  std::string name;
  uint32_t first = 0;
  uint32_t last = 0;
  bool fromSequence = false;
};

// The last frame a line without /E gets.
constexpr uint32_t kEnd = 0x3FFFFFFF;

struct StepCase {
  const char* description;
  // A list file's text, or (listFile false) the name the handle holds.
  std::string text;
  bool listFile;
  std::vector<Entry> expected;  // results of successive calls
};

class NextListEntryTest : public testing::TestWithParam<StepCase> {};

TEST_P(NextListEntryTest, YieldsTheItemsInOrder) {
  const StepCase& c = GetParam();
  qovtest::TempDir dir;
  auto g = std::make_unique<GFile>();
  if (c.listFile) {
    qovtest::writeFile(dir.file("list.lst"), c.text);
    g->ListFile = QOVFileOpen(qov::kListFileBuffer, dir.file("list.lst").c_str(), QOVFILE_READ);
    ASSERT_TRUE(g->ListFile);
  } else {
    ASSERT_LT(c.text.size(), sizeof g->Name);
    std::strcpy(g->Name, c.text.c_str());
  }
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const ListEntry got = nextListEntry(*g);
    const Entry& want = c.expected[i];
    EXPECT_EQ(got.name, want.name) << "call " << i;
    EXPECT_EQ(got.first, want.first) << "call " << i;
    EXPECT_EQ(got.last, want.last) << "call " << i;
    EXPECT_EQ(got.fromSequence, want.fromSequence) << "call " << i;
  }
  if (g->ListFile) QOVFileClose(g->ListFile);
}

const std::string kLongName(QOV_LINE_BYTES + 22, 'x');

INSTANTIATE_TEST_SUITE_P(
    Steps, NextListEntryTest,
    testing::Values(
        StepCase{"comments, empty lines and a repeat; the file wraps at its end",
                 "a.bmp\n# comment\n\nb.bmp /L2\n",
                 true,
                 {{"a.bmp"}, {"b.bmp"}, {"b.bmp", 0, 0, true}, {""}, {"a.bmp"}}},
        StepCase{"CRLF lines, blanks around names, a last line without a line end",
                 "  a.bmp  \r\n\t\r\nb.bmp /L3\r\nc.bmp",
                 true,
                 {{"a.bmp"},
                  {"b.bmp"},
                  {"b.bmp", 0, 0, true},
                  {"b.bmp", 0, 0, true},
                  {"c.bmp"},
                  {""},
                  {"a.bmp"}}},
        StepCase{"/S and /E give the range; the defaults alone mean the whole file",
                 "x.bmp /S5 /E9\ny.bmp /S3\nz.bmp\t/E7\nw.bmp /S1 /E1073741823\nv.bmp /s2 /e-1\n",
                 true,
                 {{"x.bmp", 5, 9},
                  {"y.bmp", 3, kEnd},
                  {"z.bmp", 1, 7},
                  {"w.bmp"},
                  {"v.bmp", 2, 0xFFFFFFFF},
                  {""}}},
        // Folders whose names look like switches stay in the path; a switch
        // is a whole word after the name, which may hold blanks or quotes.
        StepCase{"'/' inside a name separates folders",
                 "snd/S1/a.bmp\npics/s1/b.bmp /L2\nx/e2/L3/c.bmp /S2 /E3\n/L3/d.bmp\nz.bmp/E7\n"
                 "\"my dir/S01E02/e.bmp\" /s4\nf g.bmp /S1x /S\nh /L2/i.bmp\n/S5\n"
                 "show/S01E02/shot?.bmp*1-2\n",
                 true,
                 {{"snd/S1/a.bmp"},
                  {"pics/s1/b.bmp"},
                  {"pics/s1/b.bmp", 0, 0, true},
                  {"x/e2/L3/c.bmp", 2, 3},
                  {"/L3/d.bmp"},
                  {"z.bmp/E7"},
                  {"my dir/S01E02/e.bmp", 4, kEnd},
                  {"f g.bmp /S1x /S"},
                  {"h /L2/i.bmp"},
                  {"/S5"},
                  {"show/S01E02/shot1.bmp", 0, 0, true},
                  {"show/S01E02/shot2.bmp", 0, 0, true},
                  {""}}},
        StepCase{"a pattern given as the name keeps its folders and takes the switches after it",
                 "show/S01E02/l3/shot??.bmp /S2 /E3",
                 false,
                 {{"show/S01E02/l3/shot02.bmp", 0, 0, true},
                  {"show/S01E02/l3/shot03.bmp", 0, 0, true},
                  {""}}},
        StepCase{"a descending sequence in a list, then a plain line",
                 "shot??.tga*10-5\nend.bmp\n",
                 true,
                 {{"shot10.tga", 0, 0, true},
                  {"shot09.tga", 0, 0, true},
                  {"shot08.tga", 0, 0, true},
                  {"shot07.tga", 0, 0, true},
                  {"shot06.tga", 0, 0, true},
                  {"shot05.tga", 0, 0, true},
                  {"end.bmp"},
                  {""}}},
        StepCase{"/S and /E of a pattern line pick the numbers; two sequences in a row",
                 "p?.bmp /S2 /E4\nq??.bmp*7 /S2 /E3\n",
                 true,
                 {{"p2.bmp", 0, 0, true},
                  {"p3.bmp", 0, 0, true},
                  {"p4.bmp", 0, 0, true},
                  {"q08.bmp", 0, 0, true},
                  {"q09.bmp", 0, 0, true},
                  {""}}},
        StepCase{"only comments and blanks: every call wraps",
                 "#only\n   \n#x?.bmp /L5\n",
                 true,
                 {{""}, {""}}},
        StepCase{"an empty list file", "", true, {{""}, {""}}},
        StepCase{"lines are read up to QOV_LINE_BYTES - 2 bytes; the rest is the next line",
                 kLongName + "\na.bmp" + std::string(200, ' ') + "\nb.bmp\n",
                 true,
                 {{std::string(QOV_LINE_BYTES - 2, 'x')},
                  {std::string(24, 'x')},
                  {"a.bmp"},
                  {"b.bmp"},
                  {""}}},
        // A /L on a pattern line repeats the line last stored by a repeated
        // plain line, between the pattern's numbers.
        StepCase{"a repeat count on a pattern line",
                 "c.bmp /L2\nq?.bmp*1-3 /L3\n",
                 true,
                 {{"c.bmp"},
                  {"c.bmp", 0, 0, true},
                  {"q1.bmp", 0, 0, true},
                  {"c.bmp", 0, 0, true},
                  {"c.bmp", 0, 0, true},
                  {"q2.bmp", 0, 0, true},
                  {"q3.bmp", 0, 0, true},
                  {""}}},
        StepCase{"a repeat count on a pattern line with no line stored before",
                 "q?.bmp*1-2 /L2\n",
                 true,
                 {{"q1.bmp", 0, 0, true}, {"", 0, 0, true}, {"q2.bmp", 0, 0, true}, {""}}},
        StepCase{"a single sequence plays once, yields one empty name, then starts again",
                 "shot????.tga*1-3",
                 false,
                 {{"shot0001.tga", 0, 0, true},
                  {"shot0002.tga", 0, 0, true},
                  {"shot0003.tga", 0, 0, true},
                  {""},
                  {"shot0001.tga", 0, 0, true}}},
        StepCase{"a single descending sequence from /S and /E",
                 "k?.bmp /S3 /E1",
                 false,
                 {{"k3.bmp", 0, 0, true}, {"k2.bmp", 0, 0, true}, {"k1.bmp", 0, 0, true}, {""}}},
        StepCase{"a sequence of the number 0 alone still ends",
                 "a?.bmp*0-0",
                 false,
                 {{"a0.bmp", 0, 0, true}, {""}, {"a0.bmp", 0, 0, true}, {""}}},
        StepCase{"'-' before the '*' belongs to the name",
                 "clip-??.bmp*1-2",
                 false,
                 {{"clip-01.bmp", 0, 0, true}, {"clip-02.bmp", 0, 0, true}, {""}}},
        StepCase{"a plain name is returned every time, switches taken off",
                 "plain.bmp /S4",
                 false,
                 {{"plain.bmp", 4, kEnd}, {"plain.bmp", 4, kEnd}}}));

// A list file read through a buffer smaller than the file wraps cleanly, and
// the wrap leaves the file at its start.
TEST(NextListEntry, LongListWrapsToItsStart) {
  qovtest::TempDir dir;
  std::string text;
  for (int i = 0; i < 800; ++i)
    text += "item" + std::to_string(i) + ".bmp\n";
  ASSERT_GT(text.size(), static_cast<size_t>(qov::kListFileBuffer));
  qovtest::writeFile(dir.file("long.lst"), text);
  auto g = std::make_unique<GFile>();
  g->ListFile = QOVFileOpen(qov::kListFileBuffer, dir.file("long.lst").c_str(), QOVFILE_READ);
  ASSERT_TRUE(g->ListFile);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 800; ++i)
      ASSERT_EQ(nextListEntry(*g).name, "item" + std::to_string(i) + ".bmp");
    EXPECT_EQ(nextListEntry(*g).name, "");
    EXPECT_EQ(QOVFileGetPos(g->ListFile), 0u);
  }
  QOVFileClose(g->ListFile);
}

// ---------------------------------------------------------------------------
// Where a skip lands.

struct LocateCase {
  uint32_t skip;
  std::vector<uint32_t> frames;
  size_t item;
  uint32_t offset;
};

TEST(LocateListFrame, PassesWholeItemsAndStopsInsideOne) {
  const LocateCase cases[] = {
      {39, {30, 30}, 1, 9},  // first = 40 on two 30-frame items: frame 10 of the second
      {0, {30, 30}, 0, 0},   {29, {30, 30}, 0, 29}, {30, {30, 30}, 1, 0}, {60, {30, 30}, 2, 0},
      {75, {30, 30}, 2, 15}, {5, {0, 0, 10}, 2, 5}, {0, {0, 4}, 1, 0},    {5, {}, 0, 5},
  };
  for (const LocateCase& c : cases) {
    const ListPosition at = locateListFrame(c.skip, c.frames);
    EXPECT_EQ(at.item, c.item) << c.skip;
    EXPECT_EQ(at.offset, c.offset) << c.skip;
  }
}

// ---------------------------------------------------------------------------
// Opening lists on real files.

class ListOpenTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qovtest::TempDir;
    bool ok = writeStill(file("a.bmp"), 8, 6) && writeStill(file("b.bmp"), 10, 4) &&
              writeStill(file("small.bmp"), 320, 240) && writeStill(file("large.bmp"), 640, 480) &&
              writeStill(file("img12.bmp"), 5, 5);
    for (int i = 1; i <= 3; ++i)
      ok = ok && writeStill(file("shot000" + std::to_string(i) + ".tga"), 6, 4, true);
    for (int i = 5; i <= 10; ++i) {
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      ok = ok && writeStill(file("shot" + n + ".tga"), 6, 4, true);
    }
    qovtest::rawWrite(file("a30.raw"), qovtest::rawSample(4, 4, 30, -40));
    qovtest::rawWrite(file("b30.raw"), qovtest::rawSample(4, 4, 30, -40));
    qovtest::writeFile(file("alpha.rla"), qovtest::rlaBuild(qovtest::rlaSample(6, 5, "", true)));
    ok_ = ok;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "fixtures could not be written";
    messages.clear();
  }
  static std::string file(const std::string& name) { return dir_->file(name); }
  // Writes a list file; every line names a fixture by its full path.
  static std::string writeList(const std::string& name, const std::string& text) {
    qovtest::writeFile(file(name), text);
    return file(name);
  }
  static std::vector<std::string> progressTexts() {
    std::vector<std::string> out;
    for (const Message& m : messages)
      if (m.code == 0) out.push_back(m.text);
    return out;
  }
  static bool hasError(const std::string& text) {
    for (const Message& m : messages)
      if (m.code == 2 && m.text == text) return true;
    return false;
  }

  static qovtest::TempDir* dir_;
  static bool ok_;
};
qovtest::TempDir* ListOpenTest::dir_ = nullptr;
bool ListOpenTest::ok_ = false;

TEST_F(ListOpenTest, ListFileAddsUpItsItems) {
  const std::string a = file("a.bmp"), b = file("b.bmp");
  const std::string list = writeList("four.lst", a + "\n# a comment line\n\n" + b + " /L2\n");
  GFilePtr g = openList(list);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_LIST));
  EXPECT_STREQ(g->TypeName, "List");
  EXPECT_STREQ(g->Name, list.c_str());
  EXPECT_EQ(g->Frames, 3u);
  EXPECT_EQ(g->AllFrames, 3u);
  EXPECT_EQ(g->FileSize, std::filesystem::file_size(a) + 2 * std::filesystem::file_size(b));
  // Largest width and height, each on its own axis.
  EXPECT_EQ(g->SourceWidth, 10u);
  EXPECT_EQ(g->SourceHeight, 6u);
  EXPECT_EQ(g->SourceRateNum, 15u);
  EXPECT_EQ(g->SourceRateDen, 1u);
  // The repeated line is opened once.
  EXPECT_EQ(progressTexts(), (std::vector<std::string>{"Opening " + a + "...",
                                                       "Opening " + b + "...", "Opening ..."}));
  EXPECT_EQ(messages.size(), 3u);
  // Reading starts from the top of the file.
  ASSERT_TRUE(g->ListFile);
  EXPECT_EQ(QOVFileGetPos(g->ListFile), 0u);
  EXPECT_EQ(g->SeqEnd, 0u);
}

TEST_F(ListOpenTest, SequencesOpenAsLists) {
  struct Case {
    const char* pattern;
    uint32_t frames;
  };
  const Case cases[] = {
      {"shot????.tga*1-3", 3},
      {"shot??.tga*10-5", 6},
      {"shot??.tga /S5 /E10", 6},
      {"img?.bmp*12-12", 1},
  };
  for (const Case& c : cases) {
    messages.clear();
    const std::string name = file(c.pattern);
    GFilePtr g = openList(name);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_LIST)) << c.pattern;
    EXPECT_EQ(g->Frames, c.frames) << c.pattern;
    EXPECT_STREQ(g->Name, name.c_str());
    EXPECT_EQ(g->ListFile, nullptr);
    EXPECT_EQ(progressTexts().size(), c.frames + 1) << c.pattern;
  }
  messages.clear();
  GFilePtr down = openList(file("shot??.tga*10-5"));
  ASSERT_TRUE(down);
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(openNextListItem(*down));
    names.push_back(down->ListItem->Name);
    GFileClose(down->ListItem);
    down->ListItem = nullptr;
  }
  EXPECT_EQ(names.front(), file("shot10.tga"));
  EXPECT_EQ(names.back(), file("shot05.tga"));
}

// Without an end the sequence runs on to shot0004.tga, which is missing, and
// the whole open fails with that item's error.
TEST_F(ListOpenTest, SequenceWithoutEndFailsAtTheFirstMissingNumber) {
  const std::string name = file("shot????.tga");
  EXPECT_FALSE(openList(name));
  EXPECT_EQ(progressTexts().size(), 4u);
  EXPECT_EQ(progressTexts().back(), "Opening " + file("shot0004.tga") + "...");
  ASSERT_EQ(messages.back().code, 2);
  EXPECT_EQ(messages.back().text, "Error opening: " + file("shot0004.tga"));
  EXPECT_FALSE(hasError("Error opening: " + name));
}

TEST_F(ListOpenTest, ItemsOfDifferentSizes) {
  const std::string list =
      writeList("sizes.lst", file("small.bmp") + "\n" + file("large.bmp") + "\n");
  GFilePtr g = openList(list);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_LIST));
  EXPECT_STREQ(g->TypeName, "List");
  EXPECT_EQ(g->SourceWidth, 640u);
  EXPECT_EQ(g->SourceHeight, 480u);
  EXPECT_EQ(g->ScaledWidth, 640u);
  EXPECT_EQ(g->WindowHeight, 480u);
  EXPECT_EQ(g->Frames, 2u);
}

// The size arguments go to the items; the list's own scaled size is its
// source size, and its arguments are kept for the items opened while reading.
TEST_F(ListOpenTest, ItemsDoTheScalingAndDeinterlacing) {
  const std::string list =
      writeList("scaled.lst", file("small.bmp") + "\n" + file("large.bmp") + "\n");
  // Half size: the items become 160 x 120 and 320 x 240.
  GFilePtr g = openList(list, GFILE_FIELD_FIRST, -1500, -1500);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->SourceWidth, 320u);
  EXPECT_EQ(g->SourceHeight, 240u);
  EXPECT_EQ(g->ScaledWidth, 320u);
  EXPECT_EQ(g->ScaledHeight, 240u);
  EXPECT_EQ(g->WidthArg, -1500);
  EXPECT_EQ(g->HeightArg, -1500);
  // Scaled items deliver 32-bit frames.
  EXPECT_EQ(g->SourceDepth, 32u);
  EXPECT_EQ(g->Deinterlace, 0u);
  EXPECT_TRUE(g->ItemFlags & GFILE_FIELD_FIRST);
  ASSERT_TRUE(openNextListItem(*g));
  EXPECT_EQ(g->ListItem->ScaledWidth, 160u);
  EXPECT_EQ(g->ListItem->ScaledHeight, 120u);
  EXPECT_EQ(g->ListItem->Deinterlace, 1u);
}

TEST_F(ListOpenTest, FirstItemGivesTheRateAndAnyItemTheAlpha) {
  const std::string list = writeList(
      "rates.lst", file("a30.raw") + "\n" + file("a.bmp") + "\n" + file("alpha.rla") + "\n");
  GFilePtr g = openList(list);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->SourceRateNum, 25u);
  EXPECT_EQ(g->SourceRateDen, 1u);
  EXPECT_EQ(g->HasAlpha, 1u);
  EXPECT_EQ(g->HasSound, 0u);
  EXPECT_EQ(g->SourceDepth, 32u);
  EXPECT_EQ(g->Frames, 32u);
}

// The items are timed at the given play rate and delivered at the output
// rate; the list plays their output frames as they are.
TEST_F(ListOpenTest, ItemsDoTheRetimingOnce) {
  const std::string list = writeList("retimed.lst", file("a.bmp") + "\n" + file("a.bmp") + "\n");
  struct Case {
    uint32_t playNum, playDen, outNum, outDen, outFrames;
  };
  const Case cases[] = {
      {1, 1, 10, 1, 20},  // each still lasts a second: 10 frames each
      {2, 1, 10, 1, 10},  // half a second: 5 each
      {0, 0, 10, 1, 1},   // the stills' own rate (15 fps): 2 frames make 1 at 10 fps
      {1, 1, 0, 0, 2},    // output at the play rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.playNum << "/" << c.playDen << " -> " << c.outNum);
    GFilePtr g(GFileOpen(list.c_str(), 0, c.playNum, c.playDen, c.outNum, c.outDen, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr, recordMessage));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->OutFrames, c.outFrames);
    uint32_t delivered = 0;
    while (!g->AtEnd && delivered < 100 && GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0))
      ++delivered;
    EXPECT_EQ(delivered, c.outFrames);
  }
}

TEST_F(ListOpenTest, RangesOnListLinesReachTheItems) {
  const std::string list =
      writeList("ranges.lst", file("a30.raw") + " /S5 /E14\n" + file("b30.raw") + " /S25\n");
  GFilePtr g = openList(list);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 10u + 6u);
  ASSERT_TRUE(openNextListItem(*g));
  EXPECT_EQ(g->ListItem->Skip, 4u);
  EXPECT_EQ(g->ListItem->Frames, 10u);
  GFileClose(g->ListItem);
  g->ListItem = nullptr;
  ASSERT_TRUE(openNextListItem(*g));
  EXPECT_EQ(g->ListItem->Skip, 24u);
  EXPECT_EQ(g->ListItem->Frames, 6u);
}

TEST_F(ListOpenTest, FailuresReportWhy) {
  // Only comments: nothing to play.
  const std::string comments = writeList("comments.lst", "# one\n#two\n\n");
  EXPECT_FALSE(openList(comments));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Opening ...");
  EXPECT_EQ(messages[0].code, 0);
  EXPECT_EQ(messages[1].text, "No files in the list file.");
  EXPECT_EQ(messages[1].code, 2);

  // A missing item fails the list with the item's own error.
  messages.clear();
  const std::string missing =
      writeList("missing.lst", file("a.bmp") + "\n" + file("gone.bmp") + "\n" + file("b.bmp"));
  EXPECT_FALSE(openList(missing));
  EXPECT_EQ(messages.back().text, "Error opening: " + file("gone.bmp"));
  EXPECT_EQ(messages.back().code, 2);
  EXPECT_EQ(progressTexts().size(), 2u);

  // A list file that cannot be opened.
  messages.clear();
  EXPECT_FALSE(openList(file("absent.LST")));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Error opening: " + file("absent.LST"));
  EXPECT_EQ(messages[0].code, 2);
}

// A list may name other lists, but one that names itself ends with an error
// instead of recursing until the stack runs out.
TEST_F(ListOpenTest, NestedListsAndAListNamingItself) {
  const std::string inner = writeList("inner.lst", file("a.bmp") + "\n" + file("b.bmp") + "\n");
  const std::string outer = writeList("outer.LST", inner + " /L2\n" + file("a.bmp") + "\n");
  GFilePtr g = openList(outer);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 5u);

  messages.clear();
  const std::string self = file("self.lst");
  writeList("self.lst", file("a.bmp") + "\n" + self + "\n");
  EXPECT_FALSE(openList(self));
  EXPECT_TRUE(hasError("Error opening: " + self));
}

// What a line claims does not set the work: a line played two billion
// times is opened once to add it up and once where a skip lands in it, and
// missing items end the open at once. Each of these would otherwise make
// about two billion opens.
TEST_F(ListOpenTest, WorkIsBoundedByTheFilesThatExist) {
  const std::string many = writeList("many.lst", file("a.bmp") + " /L2000000000\n");
  GFilePtr g = openList(many);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->AllFrames, 2000000000u);
  EXPECT_EQ(g->FileSize, 2000000000 * std::filesystem::file_size(file("a.bmp")));
  EXPECT_EQ(progressTexts().size(), 2u);
  ASSERT_TRUE(skipIntoList(*g, 1999999990));
  EXPECT_EQ(std::string(g->ListItem->Name), file("a.bmp"));
  EXPECT_EQ(g->RepeatCount, 9u);

  // 3000000060 frames a pass. A skip lands inside the 50000001st play of the
  // first line, or (past a whole pass) inside its second play.
  const std::string two =
      writeList("two.lst", file("a30.raw") + " /L100000000\n" + file("b30.raw") + " /L2\n");
  const struct {
    uint32_t skip;
    uint32_t playsLeft;
  } skips[] = {{1500000005u, 49999999u}, {3000000095u, 99999998u}};
  for (const auto& c : skips) {
    GFilePtr t = openList(two);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->AllFrames, 3000000060u);
    ASSERT_TRUE(skipIntoList(*t, c.skip)) << c.skip;
    EXPECT_EQ(std::string(t->ListItem->Name), file("a30.raw")) << c.skip;
    EXPECT_EQ(t->ListItem->Skip, 5u) << c.skip;
    EXPECT_EQ(t->RepeatCount, c.playsLeft) << c.skip;
  }

  for (const std::string& text :
       {file("gone.bmp") + " /L2000000000\n", file("shot????.tga*1-2000000000") + "\n"}) {
    messages.clear();
    EXPECT_FALSE(openList(writeList("bad.lst", text))) << text;
    EXPECT_LE(progressTexts().size(), 4u) << text;
  }
}

bool writePng(const std::string& path, int w, int h) {
  ImageDesc image{};
  if (allocimage(&image, w, h, 24) != QOV_IMG_OK) return false;
  std::memset(image.Pixels, 0x80, static_cast<size_t>(image.Pitch) * h);
  const int32_t rc = savepng(path.c_str(), &image, 0);
  freeimage(&image);
  return rc == QOV_IMG_OK;
}

// Names relative to the list's own folder, as playlists hold them: a list
// beside its pictures opens from any current folder, whether it is named in
// full or relative to that folder. Pattern lines and nested lists (whose
// names are relative to the nested list) resolve the same way.
TEST_F(ListOpenTest, NamesRelativeToTheListOpenFromAnotherFolder) {
  namespace fs = std::filesystem;
  qovtest::TempDir dir;
  const fs::path set = dir.path() / "set";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(set / "sub");
  fs::create_directories(elsewhere);
  ASSERT_TRUE(writePng((set / "café.png").string(), 4, 3));
  ASSERT_TRUE(writePng((set / "my pic.png").string(), 5, 3));
  ASSERT_TRUE(writeStill((set / "f01.bmp").string(), 6, 2));
  ASSERT_TRUE(writeStill((set / "f02.bmp").string(), 6, 2));
  ASSERT_TRUE(writeStill((set / "sub" / "in.bmp").string(), 7, 2));
  // The nested list names a picture beside itself: in sub/, not in set/.
  qovtest::writeFile((set / "sub" / "inner.lst").string(), "in.bmp\n");
  qovtest::writeFile((set / "set.lst").string(),
                     "café.png\nmy pic.png /L2\nf??.bmp*1-2\nsub/inner.lst\n");

  qovtest::InFolder in(elsewhere);
  for (const std::string& list : {(set / "set.lst").string(), std::string("../set/set.lst")}) {
    SCOPED_TRACE(list);
    messages.clear();
    GFilePtr g = openList(list);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Frames, 6u);
    EXPECT_EQ(g->SourceWidth, 7u);
    const std::string folder = list.substr(0, list.size() - std::strlen("set.lst"));
    const std::vector<std::string> texts = progressTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Opening " + folder + "café.png...");
    EXPECT_EQ(texts[1], "Opening " + folder + "my pic.png...");
    // Every item opens again while the list is read.
    for (uint32_t i = 0; i < 6; ++i)
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << "frame " << i;
  }
}

// Folders whose names look like switches (S1, e2, L3, S01E02 in either
// case) stay in the names of list lines and of a pattern given as the name;
// switches written after a name still apply.
TEST_F(ListOpenTest, FoldersNamedLikeSwitches) {
  namespace fs = std::filesystem;
  qovtest::TempDir dir;
  std::vector<std::string> folders;
  for (const char* f : {"S1", "s1", "e2", "E2", "L3", "l3", "S01E02", "s01e02"})
    folders.push_back(std::string("pics/") + f);
  std::string text;
  for (size_t i = 0; i < folders.size(); ++i) {
    fs::create_directories(dir.path() / folders[i]);
    ASSERT_TRUE(writeStill(dir.file(folders[i] + "/a.bmp"), static_cast<int>(2 + i), 2));
    text += folders[i] + "/a.bmp\n";
  }
  text += "pics/L3/a.bmp /L2\n";
  fs::create_directories(dir.path() / "show" / "S01E02");
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(writePng(dir.file("show/S01E02/shot000" + std::to_string(i) + ".png"), 4, 3));
  qovtest::writeFile(dir.file("folders.lst"), text + "show/S01E02/shot????.png*2-3\n");

  const qovtest::InFolder in(dir.path());
  GFilePtr list = openList("folders.lst");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Frames, folders.size() + 2 + 2);
  EXPECT_EQ(list->SourceWidth, 2 + folders.size() - 1);
  std::vector<std::string> expected;
  for (const std::string& f : folders)
    expected.push_back("Opening " + f + "/a.bmp...");
  expected.push_back("Opening pics/L3/a.bmp...");
  expected.push_back("Opening show/S01E02/shot0002.png...");
  expected.push_back("Opening show/S01E02/shot0003.png...");
  expected.push_back("Opening ...");
  EXPECT_EQ(progressTexts(), expected);

  struct Case {
    const char* pattern;
    uint32_t frames;
  };
  const Case cases[] = {
      {"show/S01E02/shot????.png*1-3", 3},
      {"show/S01E02/shot????.png /S2 /E3", 2},
      {"\"show/S01E02/shot????.png\" /s3", 0},  // from 3 on: shot0004.png is missing
  };
  for (const Case& c : cases) {
    messages.clear();
    GFilePtr g = openList(c.pattern);
    EXPECT_EQ(bool(g), c.frames != 0) << c.pattern;
    if (g) {
      EXPECT_EQ(g->Frames, c.frames) << c.pattern;
    }
    const std::vector<std::string> texts = progressTexts();
    ASSERT_FALSE(texts.empty()) << c.pattern;
    EXPECT_EQ(texts[0].rfind("Opening show/S01E02/shot000", 0), 0u) << c.pattern << texts[0];
  }
  // Without an end the sequence runs on to the first number that is missing.
  messages.clear();
  EXPECT_FALSE(openList("show/S01E02/shot????.png"));
  EXPECT_EQ(progressTexts().size(), 4u);
  EXPECT_TRUE(hasError("Error opening: show/S01E02/shot0004.png"));
}

// The shared lookup on its own: which names are tried beside the list.
TEST(ResolveListEntry, TriesRelativeNamesBesideTheListWhenTheyFit) {
  namespace fs = std::filesystem;
  qovtest::TempDir dir;
  const std::string set = dir.file("set") + "/";
  // Deep, and so deep that a name beside its list no longer fits the
  // records (nor a path of the system: not a folder one can make).
  const std::string deep = qovtest::deepFolder(dir.path(), 3000);
  std::string tooDeep = set;
  while (tooDeep.size() < QOV_NAME_BYTES)
    tooDeep += "./";
  fs::create_directories(set);
  fs::create_directories(dir.path() / "elsewhere");
  for (const std::string& name : {set + "pic.bmp", set + "bare.tga", deep + "pic.bmp"})
    qovtest::writeFile(name, "x");
  const qovtest::InFolder in(dir.path() / "elsewhere");
  struct Case {
    std::string list, entry, expected;
  };
  const Case cases[] = {
      {set + "a.lst", "pic.bmp", set + "pic.bmp"},
      {set + "a.lst", "bare", set + "bare"},  // an input adds the extension
      {set + "a.lst", "absent.bmp", "absent.bmp"},
      {set + "a.lst", set + "pic.bmp", set + "pic.bmp"},
      {"a.lst", "pic.bmp", "pic.bmp"},
      {deep + "a.lst", "pic.bmp", deep + "pic.bmp"},
      {tooDeep + "a.lst", "pic.bmp", "pic.bmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qov::resolveListEntry(c.list.c_str(), c.entry), c.expected)
        << c.list << " " << c.entry;
}

// A name found from the current folder keeps its meaning: a stored list that
// relied on it opens the same file as before, even when the list's folder
// holds a file of that name too.
TEST_F(ListOpenTest, NamesFromTheCurrentFolderComeFirst) {
  namespace fs = std::filesystem;
  qovtest::TempDir dir;
  const fs::path set = dir.path() / "set";
  fs::create_directories(set);
  ASSERT_TRUE(writeStill(dir.file("both.bmp"), 9, 2));
  ASSERT_TRUE(writeStill((set / "both.bmp").string(), 3, 2));
  qovtest::writeFile((set / "both.lst").string(), "both.bmp\n");

  qovtest::InFolder in(dir.path());
  GFilePtr g = openList("set/both.lst");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->SourceWidth, 9u);
}

// ---------------------------------------------------------------------------
// The reading side: next item, reset, and the skip of the first read.

TEST_F(ListOpenTest, NextItemWrapsAndResetRewinds) {
  const std::string a = file("a.bmp"), b = file("b.bmp");
  const std::string list = writeList("walk.lst", a + "\n" + b + " /L2\n");
  GFilePtr g = openList(list);
  ASSERT_TRUE(g);
  auto next = [&]() -> std::string {
    if (g->ListItem) GFileClose(g->ListItem);
    g->ListItem = nullptr;
    return openNextListItem(*g) ? g->ListItem->Name : "(none)";
  };
  EXPECT_EQ(next(), a);
  EXPECT_EQ(next(), b);
  EXPECT_EQ(next(), b);
  EXPECT_EQ(next(), a);  // the empty name at the end is stepped over
  GFileReset(g.get());
  EXPECT_EQ(g->ListItem, nullptr);
  EXPECT_EQ(next(), a);

  // A single sequence restarts after its last number.
  GFilePtr s = openList(file("shot????.tga*1-2"));
  ASSERT_TRUE(s);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(openNextListItem(*s));
    names.push_back(s->ListItem->Name);
    GFileClose(s->ListItem);
    s->ListItem = nullptr;
  }
  EXPECT_EQ(names, (std::vector<std::string>{file("shot0001.tga"), file("shot0002.tga"),
                                             file("shot0001.tga")}));
}

TEST_F(ListOpenTest, SkipIntoTheList) {
  const std::string list = writeList("two30.lst", file("a30.raw") + "\n" + file("b30.raw") + "\n");
  struct Case {
    uint32_t skip;
    const char* item;
    uint32_t itemSkip;  // the open item's own skip
    uint32_t itemFrames;
  };
  const Case cases[] = {
      {0, "a30.raw", 0, 30},     {29, "a30.raw", 29, 1}, {30, "b30.raw", 0, 30},
      {39, "b30.raw", 9, 21},    {65, "a30.raw", 5, 25},  // past the end: wraps round
      {1000, "b30.raw", 10, 20},                          // 1000 = 16 passes + 40
  };
  for (const Case& c : cases) {
    GFilePtr g = openList(list);
    ASSERT_TRUE(g);
    ASSERT_TRUE(skipIntoList(*g, c.skip)) << c.skip;
    ASSERT_TRUE(g->ListItem);
    EXPECT_EQ(std::string(g->ListItem->Name), file(c.item)) << c.skip;
    EXPECT_EQ(g->ListItem->Skip, c.itemSkip) << c.skip;
    EXPECT_EQ(g->ListItem->Frames, c.itemFrames) << c.skip;
  }

  // first = 40 on the list: its skip lands on frame 10 of the second item.
  GFilePtr g = openList(list, 0, 0, 0, 40);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Skip, 39u);
  ASSERT_TRUE(skipIntoList(*g, g->Skip));
  EXPECT_EQ(std::string(g->ListItem->Name), file("b30.raw"));
  EXPECT_EQ(g->ListItem->Skip, 9u);

  // A range on the line is kept when the item is opened again further on.
  const std::string ranged = writeList("ranged.lst", file("a30.raw") + " /S5 /E14\n");
  GFilePtr r = openList(ranged);
  ASSERT_TRUE(r);
  ASSERT_TRUE(skipIntoList(*r, 3));
  EXPECT_EQ(r->ListItem->Skip, 7u);
  EXPECT_EQ(r->ListItem->Frames, 7u);
}

}  // namespace
