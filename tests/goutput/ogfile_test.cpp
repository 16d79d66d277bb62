// The graphics output handle: which kind a name and depth make, the names of
// numbered stills, the messages of failed creations, the overwrite question
// and the flags that skip it, FLIC output, the JPEG quality of the profile,
// and the entry points that do nothing for the kinds at hand.
#include <gtest/gtest.h>

#include <cstring>

#include "goutput/ogfile_flic.h"
#include "goutput/ogfile_naming.h"
#include "ogfile_fixture.h"
#include "qovutil/flic.h"
#include "qovutil/qovfile.h"
#include "qovutil/status.h"
#include "support/im_tools.h"
#include "ui/window_layer.h"

namespace {

using namespace qovtest;
using namespace qov::goutput;
namespace script = qov::ui::script;

// Compared whole with what the callback recorded, so a change of wording or punctuation in the
// library has to be made here too. Failures carry the number 2 beside the text, while a declined
// overwrite is recorded as an empty text with 3.
const std::string kUnsupported = "Unsupported output file type or color depth.";
const std::string kFlicError = "Error creating the output flic.";
const std::string kAviError = "Error creating the output AVI file.";
const std::string kTooLong = "Output file name is too long.";

// ---- kinds -------------------------------------------------------------------

struct KindCase {
  // One name and depth with the output expected from them. The kind is signed so that -1 can mark
  // a refusal, and such rows leave bits at 0 because it is not looked at for them.
  const char* name;
  bool eightBit;
  int kind;  // -1: unsupported
  uint32_t bits = 0;
};

// Rows differ in one thing at a time. FLIC, PCX and GIF are made from 8-bit pictures and refused
// for 32-bit ones, and TGA is written with 24 bits from either. A name without an ending becomes a
// FLIC at 8 bits, but an unknown ending such as ".xyz" is refused there. "x.bmp.txt" shows that an
// earlier ".bmp" does not count.
const KindCase kKindCases[] = {
    {"movie.flc", true, OGFILE_KIND_FLIC, 8},
    {"movie.Flc", true, OGFILE_KIND_FLIC, 8},
    {"movie", true, OGFILE_KIND_FLIC, 8},
    {"movie.flc", false, -1},
    {"movie", false, -1},
    {"movie.fli", true, -1},
    {"x.bmp", false, OGFILE_KIND_BMP, 24},
    {"X.Bmp", true, OGFILE_KIND_BMP, 8},
    {"x.JPG", false, OGFILE_KIND_JPEG, 24},
    {"x.jpg", true, OGFILE_KIND_JPEG, 8},
    {"x.jpeg", false, -1},
    {"x.png", true, OGFILE_KIND_PNG, 8},
    {"x.tga", false, OGFILE_KIND_TGA, 24},
    {"x.tga", true, OGFILE_KIND_TGA, 24},
    {"x.tif", true, OGFILE_KIND_TIF, 8},
    {"x.tiff", true, -1},
    {"x.pcx", true, OGFILE_KIND_PCX, 8},
    {"x.pcx", false, -1},
    {"x.gif", true, OGFILE_KIND_GIF, 8},
    {"x.GIF", false, -1},
    {"x.xyz", true, -1},
    {"x.bmp.txt", false, -1},
};

using Kinds = OGFileTest;

TEST_F(Kinds, ExtensionAndDepthChooseTheKind) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(std::string(c.name) + (c.eightBit ? " 8-bit" : " 32-bit"));
    // Messages pile up over the whole test, so each row starts from an empty record and can demand
    // exactly one message, or none.
    recorded().clear();
    OGFile* o = create(dir.file(c.name), 1, 16, 8, 16, c.eightBit);
    if (c.kind < 0) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(recorded(), (std::vector<Message>{{kUnsupported, 2}}));
      // With the dialog flag the failure is silent.
      recorded().clear();
      EXPECT_EQ(create(dir.file(c.name), 1, 16, 8, 16, c.eightBit, OGFILE_DIALOG | OGFILE_REPLACE),
                nullptr);
      EXPECT_TRUE(recorded().empty());
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(o->Kind, static_cast<uint32_t>(c.kind));
    EXPECT_EQ(o->BitsPerPixel, c.bits);
    // Output24 follows the depth the caller delivers, and BitsPerPixel the depth of the file. They
    // part for "x.tga" at 8 bits, where Output24 is 0 although the file has 24 bits per pixel.
    EXPECT_EQ(o->Output24, c.eightBit ? 0u : 1u);
    EXPECT_EQ(o->Width, 16u);
    EXPECT_EQ(o->Height, 8u);
    EXPECT_EQ(o->FrameCount, 1u);
    EXPECT_EQ(o->RateNum, 25u);
    EXPECT_EQ(o->RateDen, 1u);
    EXPECT_STREQ(o->OutputName, dir.file(c.name).c_str());
    OGFileClose(o);
  }
}

// Only the low three bits of the pixel format matter.
TEST_F(Kinds, PixelFormatLowBitsChooseTheDepth) {
  // 8 and 0x100 have none of the low three bits set and so count as 0, giving 24-bit output. For
  // 0x107 the masked value is 7, which gives 8-bit output like 1 and 4.
  for (uint32_t format : {0u, 1u, 4u, 7u, 8u, 0x100u, 0x107u}) {
    SCOPED_TRACE(format);
    // Called directly because the create helper takes the depth as a bool and could not pass these
    // format values. The replace flag keeps a "d.bmp" from an earlier turn from raising the
    // overwrite question.
    OGFile* o = OGFileCreate(nullptr, dir.file("d.bmp").c_str(), 1, 25, 1, 4, 4, 4, recordMessage,
                             OGFILE_REPLACE, format);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Output24, (format & 7) ? 0u : 1u);
    EXPECT_EQ(o->BitsPerPixel, (format & 7) ? 8u : 24u);
    OGFileClose(o);
  }
}

TEST_F(Kinds, AviNamesOfAnyCaseMakeAnAviFile) {
  for (const char* name : {"out.avi", "OUT.AVI", "there.Avi"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.file(name);
    OGFile* o = create(file, 10, 16, 8, 16, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Kind, static_cast<uint32_t>(OGFILE_KIND_AVI));
    // An AVI is described by its whole path as given, unlike a still, whose description is the
    // bare name of its first file.
    EXPECT_EQ(std::string(o->Description), file);
    // No frame is put although ten were announced. The count returned by the close must still
    // cover all the bytes that the empty movie takes on disk.
    const uint64_t bytes = OGFileClose(o);
    EXPECT_EQ(bytes, readFile(file).size());
  }
}

// ---- names --------------------------------------------------------------------

TEST(StillNames, DigitsFollowTheFrameCount) {
  // The width is that of the frame count itself, not of the highest number used: 10 frames are
  // numbered 0 to 9 and still get two digits. Counts of 0 and 1 give no number at all, and five
  // digits is the most, even for 100000 frames.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},   {1, 0},    {2, 1},    {9, 1},     {10, 2},     {99, 2},         {100, 3},
      {999, 3}, {1000, 4}, {9999, 4}, {10000, 5}, {100000, 5}, {0xFFFFFFFF, 5},
  };
  for (const auto& [frames, digits] : cases)
    EXPECT_EQ(numberDigits(frames), digits) << frames;
}

TEST(StillNames, NumberGoesBeforeTheExtensionAsTyped) {
  struct Case {
    const char* name;
    const char* extension;
    uint32_t frames;
    uint32_t number;
    const char* want;
  } cases[] = {
      {"c/out/pic.bmp", ".bmp", 250, 0, "c/out/pic000.bmp"},
      {"c/out/pic.bmp", ".bmp", 250, 1, "c/out/pic001.bmp"},
      {"a.b.tga", ".tga", 12, 0, "a.b00.tga"},
      {"X.Bmp", ".Bmp", 100, 7, "X007.Bmp"},
      {"x.png", ".png", 1, 0, "x.png"},
      {"x.png", ".png", 0, 5, "x.png"},
      {"x.png", ".png", 10, 9, "x09.png"},
      {"x.png", ".png", 100000, 0, "x00000.png"},
      {"x.png", ".png", 10, 123, "x123.png"},  // wider numbers in full
      {"x.png", ".png", 100000, 4000000000u, "x4000000000.png"},
      {"50%d.png", ".png", 3, 2, "50%d2.png"},    // taken literally
      {"x.png.png", ".png", 2, 1, "x.png1.png"},  // the first '.' the rest matches
      {"dir.png/x.PNG", ".PNG", 2, 1, "dir.png/x1.PNG"},
      {"odd", ".bmp", 2, 1, "odd1"},  // no matching '.': number at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stem length marks where the number goes in. For "c/out/pic.bmp" it is 9, and 250 frames
    // give three digits, so number 1 is inserted as "001" and yields "c/out/pic001.bmp". With zero
    // digits the number is dropped, which is why "x.png" with number 5 stays as it is.
    const size_t stem = stemLength(c.name, c.extension);
    EXPECT_EQ(numberedName(c.name, stem, numberDigits(c.frames), c.number), c.want);
  }
  // Both kinds of slash end a folder part, even when they are mixed in one path.
  EXPECT_EQ(fileNamePart("/a/b\\c.bmp"), "c.bmp");
  EXPECT_EQ(fileNamePart("c.bmp"), "c.bmp");
}

using Naming = OGFileTest;

// The first file of each creation is the one that exists after one frame.
TEST_F(Naming, FirstFileOfASequence) {
  struct Case {
    const char* name;
    uint32_t frames;
    const char* first;
  } cases[] = {
      {"x.png", 1, "x.png"},        {"y.png", 10, "y00.png"},     {"z.png", 100000, "z00000.png"},
      {"X.Bmp", 100, "X000.Bmp"},   {"a.b.tga", 12, "a.b00.tga"}, {"w.jpg", 0, "w.jpg"},
      {"50%s.tif", 2, "50%s0.tif"},
  };
  const Frame frame = makeFrame32(6, 4, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OGFile* o = create(dir.file(c.name), c.frames, 6, 4, 6, false);
    ASSERT_NE(o, nullptr);
    OGFilePut(o, frame.pixels(), nullptr);
    EXPECT_EQ(o->Error, 0u);
    // FirstFile holds the name without its folder, so the existence check below has to put the
    // folder back in front. A frame count of 0 behaves like 1: "w.jpg" gets no number and still
    // takes a frame.
    EXPECT_STREQ(o->FirstFile, c.first);
    EXPECT_STREQ(o->Description, c.first);
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.first)));
    OGFileClose(o);
  }
}

// Output names, numbered ones and a FLIC's with its ".flc" included, work
// up to the system's limit on a path and are refused past it. Those that fit
// are written, deep as their folders are.
TEST_F(Naming, NamesThatDoNotFitAreRefused) {
  // A single path component is limited to far fewer characters than a whole path, so long names
  // need nested folders that really exist. The shallow folder serves the 300-character rows and
  // the deep one those of 4000 and more.
  const std::string shallow = qovtest::deepFolder(dir.path() / "s", 290);
  const std::string deep = qovtest::deepFolder(dir.path() / "d", 3900);
  // Fills the file name with 'n' until the path has exactly the wanted length. The folder must be
  // shorter than the total less the ending, or the unsigned subtraction wraps. Picking the shallow
  // folder for short totals keeps to that.
  const auto nameOf = [&](size_t total, const char* ext) {
    const std::string& folder = total < deep.size() ? shallow : deep;
    return folder + std::string(total - folder.size() - strlen(ext), 'n') + ext;
  };
  // The longest path that works has 4095 characters, leaving one of 4096 bytes for the terminator.
  // What is added to the name counts as well: ten frames add two digits, so 4093 fits as 4095
  // while 4094 becomes 4096 and is refused. A missing ".flc" adds four, so 4091 fits and 4092 does
  // not.
  struct Case {
    size_t length;
    const char* ext;
    uint32_t frames;
    bool eightBit;
    bool fits;
  } cases[] = {
      {300, ".bmp", 10, false, true},  {300, ".flc", 1, true, true},
      {4095, ".bmp", 1, false, true},  {4096, ".bmp", 1, false, false},
      {4093, ".bmp", 10, false, true}, {4094, ".bmp", 10, false, false},
      {4095, ".flc", 1, true, true},   {4096, ".flc", 1, true, false},
      {4091, "", 1, true, true},       {4092, "", 1, true, false},  // + ".flc"
      {5000, ".png", 1, false, false},
  };
  const Frame frame32 = makeFrame32(4, 4, 4), frame8 = makeFrame8(4, 4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + c.ext + " x" + std::to_string(c.frames));
    recorded().clear();
    const std::string name = nameOf(c.length, c.ext);
    OGFile* o = create(name, c.frames, 4, 4, 4, c.eightBit);
    if (c.fits) {
      ASSERT_NE(o, nullptr);
      const Frame& frame = c.eightBit ? frame8 : frame32;
      OGFilePut(o, frame.pixels(), c.eightBit ? frame.palette.data() : nullptr);
      EXPECT_EQ(o->Error, 0u);
      // A FLIC's path may have gained its ending, so it is worked out by the same function the
      // naming tests check. A still reports only its bare first name, which is joined to the
      // folder cut from the path as given.
      const std::string written = o->Kind == OGFILE_KIND_FLIC
                                      ? flicFileName(name.c_str())
                                      : name.substr(0, name.rfind('/') + 1) + o->FirstFile;
      // Only one frame is put even where ten were announced, so the total of the output equals the
      // size of that one file.
      const uint64_t bytes = OGFileClose(o);
      EXPECT_EQ(bytes, std::filesystem::file_size(written));
      EXPECT_TRUE(recorded().empty());
    } else {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(recorded(), (std::vector<Message>{{kTooLong, 2}}));
      // The handle is expected to be null here, which the close accepts. If a creation succeeds
      // against expectation, this still releases it before the next row.
      OGFileClose(o);
    }
  }
}

// Both calls ask for 8-bit output, where a name without an ending would make a FLIC. The refusal
// therefore comes from the empty or null name and not from the depth.
TEST_F(Naming, EmptyAndMissingNamesAreUnsupported) {
  EXPECT_EQ(create("", 1, 4, 4, 4, true), nullptr);
  EXPECT_EQ(OGFileCreate(nullptr, nullptr, 1, 25, 1, 4, 4, 4, recordMessage, 0, 1), nullptr);
  EXPECT_EQ(recorded(), (std::vector<Message>{{kUnsupported, 2}, {kUnsupported, 2}}));
}

// A failure without a callback is silent rather than a crash.
TEST_F(Naming, NoCallbackMeansSilence) {
  // The two calls fail at different points: this one on the unknown ending, the next on a width of
  // 0 after ".bmp" has been accepted.
  EXPECT_EQ(OGFileCreate(nullptr, dir.file("x.xyz").c_str(), 1, 25, 1, 4, 4, 4, nullptr, 0, 0),
            nullptr);
  EXPECT_EQ(OGFileCreate(nullptr, dir.file("x.bmp").c_str(), 1, 25, 1, 0, 4, 4, nullptr, 0, 0),
            nullptr);
}

TEST_F(Naming, ImagesThatCannotBeMadeAreOutOfMemory) {
  // A picture with no columns or no rows gets the same message as one that is too wide. The name
  // and depth are valid for PNG, so the size alone causes the failure.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {70000, 4}}) {
    recorded().clear();
    EXPECT_EQ(create(dir.file("big.png"), 1, w, h, w, false), nullptr);
    EXPECT_EQ(recorded(), (std::vector<Message>{{"Out of memory.", 2}}));
  }
}

// ---- the overwrite question ---------------------------------------------------------

class Overwrite : public OGFileTest {
 protected:
  // The base set-up runs first, since the status window is opened on the user interface it
  // provides. The line is set to a known text so that a test can tell whether the question
  // replaced it. A failed assertion here keeps the test body from running.
  void SetUp() override {
    OGFileTest::SetUp();
    StatusInit(nullptr, nullptr, 0);
    ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
    StatusSet("working");
  }
  // The planted file is exactly three bytes long. Later checks rely on that: a size of 3 means
  // untouched, and anything larger means that output was written over it.
  std::string existing(const std::string& name) {
    const std::string file = dir.file(name);
    writeFile(file, std::string("old"));
    return file;
  }
  std::string question(const std::string& file) { return "File " + file + " exists, overwrite?"; }
  std::string statusLine() {
    return ui->last(qov::ui::WindowKind::Status)->item(qov::ui::kStatusLineId)->text;
  }
};

struct AskCase {
  const char* name;   // given to OGFileCreate
  const char* asked;  // the file the question names
  uint32_t frames;
  bool eightBit;
};

// With 20 frames "seq.bmp" takes two digits, so its first file is "seq00.bmp". Only that one of
// its names is planted, which gives the question that names a file instead of the one that gives a
// count.
const AskCase kAskCases[] = {
    {"still.png", "still.png", 1, false},
    {"seq.bmp", "seq00.bmp", 20, false},
    {"anim.flc", "anim.flc", 5, true},
    {"anim2", "anim2.flc", 5, true},  // the writer adds ".flc"
};

TEST_F(Overwrite, YesGoesOnNoFailsWithCode3Only) {
  for (const AskCase& c : kAskCases) {
    for (uint32_t flags : {0u, uint32_t{OGFILE_DIALOG}}) {
      for (int32_t answer : {qov::ui::kIdYes, qov::ui::kIdNo}) {
        const bool yes = answer == qov::ui::kIdYes;
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags) +
                     (yes ? " Yes" : " No"));
        // Planted anew in each round, because a round answered with Yes may have changed the file,
        // and the No rounds compare its size with the original three bytes.
        const std::string asked = existing(c.asked);
        recorded().clear();
        StatusSet("working");
        const size_t boxesBefore = ui->boxes().size();
        // The answer has to be queued before the creation, because the question is asked and
        // answered inside that call.
        ui->push(script::answer(answer));
        OGFile* o = create(dir.file(c.name), c.frames, 8, 4, 8, c.eightBit, flags);

        const auto boxes = ui->boxes();
        // Boxes are kept from round to round, so one more than before proves that a single
        // question was asked. It is an assertion because the lines below read the last box.
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().box.text, question(asked));
        EXPECT_EQ(boxes.back().defaultLabel(), "No");
        // Without the dialog flag the status window asks, and its line
        // keeps the question and the answer.
        EXPECT_EQ(statusLine(), flags ? "working" : question(asked) + (yes ? " Yes." : " No."));
        if (yes) {
          ASSERT_NE(o, nullptr);
          EXPECT_TRUE(recorded().empty());
          OGFileClose(o);
        } else {
          EXPECT_EQ(o, nullptr);
          // An empty text with 3 lets the caller tell a user's refusal from a real failure, which
          // has a text and 2.
          EXPECT_EQ(recorded(), (std::vector<Message>{{"", 3}}));
          EXPECT_EQ(readFile(asked).size(), 3u) << "a declined file stays as it was";
        }
      }
    }
  }
}

// With no terminal the question takes its default answer, No.
TEST_F(Overwrite, HeadlessDeclines) {
  qov::ui::setBackend(qov::ui::makeHeadlessBackend());
  for (const AskCase& c : kAskCases) {
    SCOPED_TRACE(c.name);
    const std::string asked = existing(c.asked);
    recorded().clear();
    EXPECT_EQ(create(dir.file(c.name), c.frames, 8, 4, 8, c.eightBit, 0), nullptr);
    EXPECT_EQ(recorded(), (std::vector<Message>{{"", 3}}));
    EXPECT_EQ(readFile(asked).size(), 3u);
  }
  // Puts the recording backend back for what follows. The loop uses only expectations, which do
  // not leave the test, so this line is reached even after one of them fails.
  qov::ui::setBackend(ui);
}

TEST_F(Overwrite, ReplaceFlagSkipsTheQuestion) {
  for (const AskCase& c : kAskCases) {
    SCOPED_TRACE(c.name);
    const std::string asked = existing(c.asked);
    // A file is there in both rounds: the planted one in the first, the output of the first in the
    // second. Either would raise the question if the flag did not suppress it, with or without the
    // dialog flag.
    for (uint32_t flags : {uint32_t{OGFILE_REPLACE}, uint32_t{OGFILE_REPLACE | OGFILE_DIALOG}}) {
      OGFile* o = create(dir.file(c.name), c.frames, 8, 4, 8, c.eightBit, flags);
      ASSERT_NE(o, nullptr);
      const Frame frame = c.eightBit ? makeFrame8(8, 4, 8) : makeFrame32(8, 4, 8);
      // A 32-bit frame has no palette, and null is passed for it instead of the data pointer of an
      // empty vector.
      OGFilePut(o, frame.pixels(), frame.palette.empty() ? nullptr : frame.palette.data());
      EXPECT_EQ(o->Error, 0u);
      OGFileClose(o);
      EXPECT_GT(readFile(asked).size(), 3u) << "replaced";
    }
  }
  EXPECT_TRUE(ui->boxes().empty());
  EXPECT_TRUE(recorded().empty());
}

// Every numbered name the frames will take is looked for, and those that
// exist are asked about in one question; names the output would not write
// (the name as given, a number past the frames, other padding) are not.
TEST_F(Overwrite, EveryNumberedStillIsAskedAboutOnce) {
  // Twenty frames are written as "seq00.bmp" to "seq19.bmp". Of the five planted names only
  // "seq01.bmp" and "seq19.bmp" are among them, which makes the 2 in the question. "seq7.bmp"
  // lacks the padding and "seq20.bmp" is one past the end.
  for (const char* name : {"seq.bmp", "seq20.bmp", "seq7.bmp", "seq01.bmp", "seq19.bmp"})
    existing(name);
  // No comes first because it leaves the planted files in place, so the Yes round finds the same
  // two. The other order would have the No round meet files already replaced.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    ui->push(qov::ui::script::answer(yes ? qov::ui::kIdYes : qov::ui::kIdNo));
    const size_t boxesBefore = ui->boxes().size();
    OGFile* o = create(dir.file("seq.bmp"), 20, 8, 4, 8, false, 0);
    const auto boxes = ui->boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    EXPECT_EQ(boxes.back().box.text, "2 files exist, replace them?");
    EXPECT_EQ(boxes.back().defaultLabel(), "No");
    if (!yes) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(readFile(dir.file("seq19.bmp")).size(), 3u);
      continue;
    }
    ASSERT_NE(o, nullptr);
    const Frame frame = makeFrame32(8, 4, 8);
    // All twenty frames are needed to reach "seq19.bmp", whose growth is checked at the end.
    for (int i = 0; i < 20; ++i)
      OGFilePut(o, frame.pixels(), nullptr);
    OGFileClose(o);
  }
  for (const char* kept : {"seq.bmp", "seq20.bmp", "seq7.bmp"})
    EXPECT_EQ(readFile(dir.file(kept)).size(), 3u) << kept;
  EXPECT_GT(readFile(dir.file("seq19.bmp")).size(), 3u);
}

// ---- FLIC output ------------------------------------------------------------------

TEST(FlicPeriod, TenMicrosecondUnitsTruncated) {
  // The period is 100000 x den / num with the fraction dropped: 100000 x 1001 / 30000 is 3336.67
  // and gives 3336.
  EXPECT_EQ(flicPeriod(30000, 1001), 3336);
  EXPECT_EQ(flicPeriod(25, 1), 4000);
  EXPECT_EQ(flicPeriod(1, 1), 100000);
  EXPECT_EQ(flicPeriod(3, 1), 33333);
  // 100000 x den does not wrap in 32 bits.
  EXPECT_EQ(flicPeriod(2997000, 100000), 3336);
  // A period too long for a signed 32-bit value is held at the largest one instead of wrapping,
  // and a rate of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(flicPeriod(1, 0xFFFFFFFF), INT32_MAX);
  EXPECT_EQ(flicPeriod(0, 1), 0);
  EXPECT_EQ(flicRowBytes(37), 40u);
  EXPECT_EQ(flicRowBytes(40), 40u);
  EXPECT_EQ(flicFileName("movie"), "movie.flc");
  EXPECT_EQ(flicFileName("movie.FLC"), "movie.FLC");
}

using Flic = OGFileTest;

// Frames come back from the FLIC reader as they went in, whatever the
// caller's pitch; the writer's rows are the width rounded up to 4 bytes.
TEST_F(Flic, FramesReadBackWithTheRate) {
  // The rows set the caller's pitch against the writer's. Width 37 needs file rows of 40 bytes,
  // which a pitch of 40 already supplies and a pitch of 37 does not. The expected period is
  // negative because the reader reports the stored value with its sign turned: 15 frames a second
  // give 6666 and are read as -6666.
  struct Case {
    const char* name;
    const char* file;
    uint32_t width;
    int32_t pitch;
    uint32_t rateNum, rateDen;
    int32_t period;
    uint32_t fileWidth;  // the width rounded up to 4
  } cases[] = {
      {"a.flc", "a.flc", 37, 40, 30000, 1001, -3336, 40},  // the pitch the writer takes
      {"b", "b.flc", 37, 37, 25, 1, -4000, 40},            // rows repacked
      {"c.FLC", "c.FLC", 36, 50, 15, 1, -6666, 36},
      {"d.flc", "d.flc", 2, 2, 25, 1, -4000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t h = 11;
    OGFile* o = create(dir.file(c.name), 3, c.width, h, c.pitch, true, 0, c.rateNum, c.rateDen);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Kind, static_cast<uint32_t>(OGFILE_KIND_FLIC));
    EXPECT_STREQ(o->Description, dir.file(c.name).c_str());
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.file))) << "a FLIC exists from creation on";
    std::vector<Frame> frames;
    uint64_t before = o->BytesWritten;
    for (int i = 0; i < 3; ++i) {
      // The frames are kept because they are compared only after the file has been closed and
      // opened again. The index varies the picture, and the changed pixel sits at the start of row
      // i.
      frames.push_back(makeFrame8(c.width, h, c.pitch, i));
      // Some pixels change between frames, so deltas are made.
      frames.back().bytes[static_cast<size_t>(i) * c.pitch] = static_cast<uint8_t>(250 + i);
      OGFilePut(o, frames.back().pixels(), frames.back().palette.data());
      // The file grows by each frame (it is locked while written, so its
      // size on disk is only checked once closed).
      EXPECT_GT(o->BytesWritten, before);
      before = o->BytesWritten;
    }
    EXPECT_EQ(o->Error, 0u);
    const uint64_t closed = OGFileClose(o);
    EXPECT_EQ(closed, qovfilesize(dir.file(c.file).c_str()));
    EXPECT_GT(closed, before) << "the loop frame and the header follow at close";

    QOVFlic* in = QOVFlicOpen(dir.file(c.file).c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Width, c.fileWidth);
    EXPECT_EQ(in->Height, h);
    EXPECT_EQ(in->FramePeriod, c.period);
    EXPECT_EQ(in->FrameCount, 3u);
    std::vector<uint8_t> buffer(static_cast<size_t>(in->Pitch) * in->Rows);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(QOVFlicGetNext(in, buffer.data()), 0u);
      // The palette is 256 entries of three bytes, 768 in all, and is compared for each frame
      // because each was put with its own.
      EXPECT_EQ(std::memcmp(in->Palette, frames[i].palette.data(), 768), 0) << "frame " << i;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(buffer[static_cast<size_t>(y) * in->Pitch + x],
                    frames[i].bytes[static_cast<size_t>(y) * c.pitch + x])
              << "frame " << i << " at " << x << "," << y;
      // When the caller's pitch equals the file's width, the bytes past the picture are the
      // caller's own and need not be zero, so they are not checked. With width 37 and pitch 37 the
      // writer has to fill columns 37 to 39 itself.
      if (c.pitch != static_cast<int32_t>(in->Width)) {
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = c.width; x < in->Width; ++x)
            ASSERT_EQ(buffer[static_cast<size_t>(y) * in->Pitch + x], 0) << "padding";
      }
    }
    QOVFlicClose(in);
  }
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Flic, WritersThatCannotBeMadeReportIt) {
  // A plain file standing where "plain/m.flc" needs a folder makes that creation fail, and
  // "missing/sub" shows that absent folders are not created.
  writeFile(dir.file("plain"), std::string("a file, not a folder"));
  for (const std::string& name :
       {dir.file("missing/sub/m.flc"), dir.file("plain/m.flc"), dir.file("big.flc")}) {
    SCOPED_TRACE(name);
    recorded().clear();
    // 70000 is more than the 16-bit width field of a FLIC header can hold. A still of this width
    // reports "Out of memory.", while a FLIC has its own message.
    const uint32_t width = name.ends_with("big.flc") ? 70000 : 8;
    EXPECT_EQ(create(name, 2, width, 4, width, true), nullptr);
    EXPECT_EQ(recorded(), (std::vector<Message>{{kFlicError, 2}}));
  }
}

// ---- JPEG quality ---------------------------------------------------------------------

using JpegQuality = OGFileTest;

TEST_F(JpegQuality, ComesFromTheProfile) {
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  const Frame frame = makeFrame32(32, 16, 32);
  // Section and key are matched whatever their case, with blanks, carriage returns and a comment
  // line allowed around them. A level in another section is ignored and leaves the default of 100.
  // Values are brought into 1 to 100, so 0 becomes 1 and 500 becomes 100.
  struct Case {
    const char* profile;  // nullptr: no profile file
    uint32_t quality;
  } cases[] = {
      {nullptr, 100},
      {"[QOV Video Tools]\nJPEGLevel=40\n", 40},
      {"; tuned\n[qov video tools]\r\n  jpeglevel = 75 \r\n", 75},
      {"[Other]\nJPEGLevel=40\n", 100},
      {"[QOV Video Tools]\nJPEGLevel=0\n", 1},
      {"[QOV Video Tools]\nJPEGLevel=500\n", 100},
  };
  std::filesystem::create_directories(dir.path() / "qov");
  const std::string ini = (dir.path() / "qov" / "qov.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "no profile");
    // Removed before each row so that no profile carries over from the row before. Removing a file
    // that is not there is no error, which the first row depends on.
    std::filesystem::remove(ini);
    if (c.profile) writeFile(ini, std::string(c.profile));
    const std::string file = dir.file("q" + std::to_string(c.quality) + ".jpg");
    OGFile* o = create(file, 1, 32, 16, 32, false);
    ASSERT_NE(o, nullptr);
    // The quality is already set before any frame is put, so it is settled when the output is
    // created. The identifier then shows that the encoder really used it.
    EXPECT_EQ(o->JPEGQuality, c.quality);
    OGFilePut(o, frame.pixels(), nullptr);
    OGFileClose(o);
    // The reference identifier estimates the quality from the file's tables.
    EXPECT_EQ(magickIdentify("%Q", file), std::to_string(c.quality));
  }
}

// The profile is not read for other kinds.
TEST_F(JpegQuality, OnlyForJpegOutput) {
  OGFile* o = create(dir.file("n.png"), 1, 4, 4, 4, false);
  ASSERT_NE(o, nullptr);
  // Not even the default of 100 is filled in for a PNG, so 0 marks an output without a quality.
  EXPECT_EQ(o->JPEGQuality, 0u);
  OGFileClose(o);
}

// ---- entry points that do nothing here --------------------------------------------------

using EntryPoints = OGFileTest;

TEST_F(EntryPoints, SoundIsForAviOnlyAndNullIsHarmless) {
  for (const char* name : {"s.png", "s.flc"}) {
    SCOPED_TRACE(name);
    OGFile* o = create(dir.file(name), 2, 4, 4, 4, true);
    ASSERT_NE(o, nullptr);
    // Neither a still nor a FLIC takes sound: the amount is 0, and putting sound anyway leaves
    // Error clear, so a caller need not check the kind first.
    EXPECT_EQ(OGFilePutSoundAmount(o, 44100, 16, 2), 0u);
    const uint8_t sound[64] = {};
    OGFilePutSound(o, sound, sizeof sound);
    EXPECT_EQ(o->Error, 0u);
    // A frame without pixels is a failed write.
    OGFilePut(o, nullptr, nullptr);
    // A failed write shows only in Error. It sends nothing to the callback, which the empty record
    // at the end of the test confirms.
    EXPECT_EQ(o->Error, 1u);
    OGFileClose(o);
  }
  // Each entry point accepts a null handle, and those that return a value give 0, so a caller may
  // go on after a failed creation without a check.
  EXPECT_EQ(OGFilePutSoundAmount(nullptr, 44100, 16, 2), 0u);
  OGFilePutSound(nullptr, nullptr, 10);
  OGFilePut(nullptr, nullptr, nullptr);
  EXPECT_EQ(OGFileClose(nullptr), 0u);
  EXPECT_TRUE(recorded().empty());
}

}  // namespace
