// Lists of sound files: list-file lines with repeats, comments and patterns,
// numbered patterns given as the name, the list's format, start skips that
// reach into later entries, names relative to the list, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::SFilePtr;

class SFileListTest : public testing::Test {
 protected:
  // An 8000 Hz 8-bit mono WAV of `count` bytes of `value`: one byte a frame,
  // so delivered bytes show which entry they came from.
  void wave(const std::string& name, unsigned char value, size_t count, uint32_t rate = 8000) {
    qovtest::writeFile(dir.file(name), qovtest::canonicalWave(rate, 8, 1, Bytes(count, value)));
  }
  std::string list(const std::string& text) {
    const std::string name = dir.file("sounds.lst");
    qovtest::writeFile(name, text);
    return name;
  }
  SFilePtr open(const std::string& name, int32_t start = 0, uint32_t rate = 0, uint32_t bits = 0) {
    qovtest::messages.clear();
    return SFilePtr(
        SFileOpen(name.c_str(), rate, bits, 0, start, 0, 0, 0, 0, 0, qovtest::recordMessage));
  }
  static Bytes run(std::initializer_list<std::pair<unsigned char, size_t>> parts) {
    Bytes out;
    for (const auto& [value, count] : parts)
      out.insert(out.end(), count, value);
    return out;
  }
  qovtest::TempDir dir;
};

TEST_F(SFileListTest, LinesRepeatSkipCommentsAndExpandPatterns) {
  wave("a.wav", 'a', 30);
  wave("b01.wav", '1', 20);
  wave("b02.wav", '2', 10);
  SFilePtr s =
      open(list(dir.file("a.wav") + " /L3\n\n# note\n  \n" + dir.file("b??.wav*1-2") + "\n"));
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->TypeName, "List");
  EXPECT_EQ(s->Kind, uint32_t{SFILE_KIND_LIST});
  EXPECT_EQ(s->Total, 120u);
  const Bytes expected = run({{'a', 90}, {'1', 20}, {'2', 10}});
  EXPECT_EQ(qovtest::readAllSound(s.get(), {64}), expected);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {7, 1000}), expected);
}

TEST_F(SFileListTest, OneCallNeverCrossesIntoTheNextEntry) {
  wave("x.wav", 'x', 1000);
  wave("y.wav", 'y', 1000);
  SFilePtr s = open(list(dir.file("x.wav") + "\n" + dir.file("y.wav") + "\n"));
  ASSERT_TRUE(s);
  std::vector<unsigned char> out(1500);
  EXPECT_EQ(SFileGet(s.get(), out.data(), 1500), 1000u);
  EXPECT_EQ(out[999], 'x');
  EXPECT_EQ(s->AtEnd, 0u);
  EXPECT_EQ(SFileGet(s.get(), out.data(), 1500), 1000u);
  EXPECT_EQ(out[0], 'y');
  EXPECT_EQ(s->AtEnd, 1u);
}

TEST_F(SFileListTest, AStartSkipReachesIntoALaterEntry) {
  // Three entries of 1000 bytes (125 ms each); the third starts 10 ms in.
  wave("p.wav", 'p', 1000);
  wave("q.wav", 'q', 1000);
  wave("r.wav", 'r', 1000);
  const std::string text =
      dir.file("p.wav") + "\n" + dir.file("q.wav") + "\n" + dir.file("r.wav") + " /S10\n";
  SFilePtr s = open(list(text), 300);
  ASSERT_TRUE(s);
  // 2920 bytes in all; 300 ms skip 2400 of them: both first entries whole and
  // 400 bytes (50 ms) of the third, which opens again 10 + 50 ms in.
  EXPECT_EQ(s->Total, 520u);
  EXPECT_EQ(s->PendingSkip, 2400u);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), run({{'r', 520}}));
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {100}), run({{'r', 520}}));
}

TEST_F(SFileListTest, TheFirstEntryFixesTheFormat) {
  // The second entry has twice the rate and 16-bit samples: it is averaged
  // down and cut to 8 bits. A bit count the converter does not make (24)
  // takes the first entry's as well.
  wave("slow.wav", 'z', 100);
  qovtest::writeFile(
      dir.file("fast.wav"),
      qovtest::canonicalWave(16000, 16, 1, qovtest::samples16(std::vector<int16_t>(200, 256))));
  SFilePtr s = open(list(dir.file("slow.wav") + "\n" + dir.file("fast.wav") + "\n"), 0, 0, 24);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SrcRate, 8000u);
  EXPECT_EQ(s->OutBits, 8u);
  EXPECT_EQ(s->OutChannels, 1u);
  EXPECT_EQ(s->Total, 200u);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), run({{'z', 100}, {129, 100}}));
}

TEST_F(SFileListTest, PatternsGivenAsTheName) {
  for (int i = 0; i <= 3; ++i)
    wave("s0" + std::to_string(i) + ".wav", static_cast<unsigned char>('0' + i), 5);
  struct Case {
    const char* pattern;
    Bytes sound;
  };
  const Case cases[] = {
      {"s??.wav*1-3", run({{'1', 5}, {'2', 5}, {'3', 5}})},
      {"s??.wav*2", run({{'2', 5}})},
      {"s??.wav*3-1", run({{'3', 5}})},  // an end below the start: the start alone
      {"s??.wav", run({{'0', 5}})},      // no range: number 0 alone
  };
  for (const Case& c : cases) {
    SFilePtr s = open(dir.file(c.pattern));
    ASSERT_TRUE(s) << c.pattern;
    EXPECT_EQ(qovtest::readAllSound(s.get(), {64}), c.sound) << c.pattern;
    SFileReset(s.get());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {3}), c.sound) << c.pattern;
  }
}

// Folders whose names look like switches (S1, e2, L3, S01E02 in either
// case) stay in the names of list lines and of a pattern given as the name;
// switches written after a name still apply.
TEST_F(SFileListTest, FoldersNamedLikeSwitches) {
  std::vector<std::string> folders;
  for (const char* f : {"S1", "s1", "e2", "E2", "L3", "l3", "S01E02", "s01e02"})
    folders.push_back(std::string("snd/") + f);
  std::string text;
  Bytes sound;
  for (size_t i = 0; i < folders.size(); ++i) {
    std::filesystem::create_directories(dir.path() / folders[i]);
    const auto value = static_cast<unsigned char>('a' + i);
    wave(folders[i] + "/x.wav", value, 10);
    wave(folders[i] + "/y01.wav", value, 3);
    wave(folders[i] + "/y02.wav", static_cast<unsigned char>('A' + i), 3);
    text += folders[i] + "/x.wav\n";
    sound.insert(sound.end(), 10, value);
  }
  // 5 ms to 100 ms of a 125 ms sound (760 of its 1000 bytes), played twice.
  wave("snd/L3/long.wav", 'z', 1000);
  text += "snd/L3/long.wav /S5 /E100 /L2\nsnd/S01E02/y??.wav*1-2\n";
  sound.insert(sound.end(), 2 * 760, 'z');
  sound.insert(sound.end(), 3, 'g');
  sound.insert(sound.end(), 3, 'G');

  const qovtest::InFolder in(dir.path());
  qovtest::writeFile("folders.lst", text);
  SFilePtr s = open("folders.lst");
  ASSERT_TRUE(s);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {64}), sound);

  struct Case {
    const char* pattern;
    Bytes sound;
  };
  const Case cases[] = {
      {"snd/S01E02/y??.wav*1-2", run({{'g', 3}, {'G', 3}})},
      {"snd/s1/y??.wav /S2 /E2", run({{'B', 3}})},
      {"\"snd/e2/y??.wav\" /e1 /s1", run({{'c', 3}})},
      {"snd/L3/y??.wav*2", run({{'E', 3}})},
  };
  for (const Case& c : cases) {
    SFilePtr p = open(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(qovtest::readAllSound(p.get(), {64}), c.sound) << c.pattern;
  }
}

// What a line claims does not set the work: a pattern tries only the numbers
// that name files, a repeated line is opened once, and entries that fail
// or hold no sound end. Each of these lists would otherwise make about two
// billion opens.
TEST_F(SFileListTest, WorkIsBoundedByTheFilesThatExist) {
  wave("x01.wav", '1', 4);
  wave("x02.wav", '2', 4);
  wave("x100.wav", 'h', 4);
  wave("x0100.wav", '0', 4);  // not names of x??.wav
  wave("x3.wav", '3', 4);
  wave("a.wav", 'a', 8);
  wave("none.wav", 'n', 0);
  std::filesystem::create_directories(dir.path() / "take1");
  wave("take1/t.wav", 't', 4);
  struct Case {
    std::string name;  // a list file's text, or (in `list` false) the name
    bool list;
    Bytes sound;
  };
  const Case cases[] = {
      {"x??.wav*1-2000000000\n", true, run({{'1', 4}, {'2', 4}, {'h', 4}})},
      {"x??.wav*2-2000000000", false, run({{'2', 4}, {'h', 4}})},
      {"x??*1-99", false, run({{'1', 4}, {'2', 4}})},  // extensions are added
      {"missing.wav /L2000000000\na.wav\n", true, run({{'a', 8}})},
      {"none.wav /L2000000000\na.wav\nnone.wav /L2000000000\n", true, run({{'a', 8}})},
      {"m??.wav*1-2000000000\na.wav\n", true, run({{'a', 8}})},
      {"take?/t.wav*1-2000000000", false, run({{'t', 4}})},
  };
  for (const Case& c : cases) {
    SFilePtr s = open(c.list ? list(c.name) : dir.file(c.name));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(qovtest::readAllSound(s.get(), {64}), c.sound) << c.name;
    SFileReset(s.get());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {5}), c.sound) << c.name;
  }
  EXPECT_FALSE(open(list("missing.wav /L2000000000\n")));
  EXPECT_EQ(qovtest::messages.size(), 1u);

  // A line played two billion times counts all its plays; a start a billion
  // plays in passes them without opening each.
  SFilePtr s = open(list("a.wav /L2000000000\n"), 1000000000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, uint64_t{8} * 2000000000 - 8 * uint64_t{1000000000});
  std::vector<unsigned char> out(64);
  EXPECT_EQ(SFileGet(s.get(), out.data(), 64), 8u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(s->Remaining, s->Total - 8);
}

TEST_F(SFileListTest, AListInsideItselfIsSkipped) {
  // The list names itself, directly and through an inner list, around one
  // sound: it plays that sound once, at open and when read.
  wave("one.wav", 'o', 40);
  const std::string outer = dir.file("outer.lst");
  const std::string inner = dir.file("inner.lst");
  qovtest::writeFile(inner, outer + "\n");
  qovtest::writeFile(outer,
                     outer + "\n" + inner + "\n" + dir.file("one.wav") + "\n" + outer + "\n");
  SFilePtr s = open(outer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, 40u);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {16}), run({{'o', 40}}));
}

// Names relative to the list's own folder open from any current folder, the
// list named in full or relatively; so do the names of pattern lines, and a
// nested list's names are relative to that list. A name the current folder
// holds keeps meaning that file.
TEST_F(SFileListTest, NamesRelativeToTheListOpenFromAnotherFolder) {
  std::filesystem::create_directories(dir.path() / "set" / "sub");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  wave("set/café.wav", 'c', 10);
  wave("set/my sound.wav", 'm', 10);
  wave("set/s01.wav", '1', 5);
  wave("set/s02.wav", '2', 5);
  wave("set/sub/in.wav", 'i', 5);
  wave("set/both.wav", 'y', 5);
  wave("elsewhere/both.wav", 'x', 5);
  qovtest::writeFile(dir.file("set/sub/inner.lst"), "in.wav\n");
  qovtest::writeFile(dir.file("set/set.lst"),
                     "café.wav\nmy sound.wav /L2\ns??.wav*1-2\nsub/inner.lst\nboth.wav\n");

  const qovtest::InFolder in(dir.path() / "elsewhere");
  for (const std::string& list : {dir.file("set/set.lst"), std::string("../set/set.lst")}) {
    SFilePtr s = open(list);
    ASSERT_TRUE(s) << list;
    const Bytes sound = run({{'c', 10}, {'m', 20}, {'1', 5}, {'2', 5}, {'i', 5}, {'x', 5}});
    EXPECT_EQ(s->Total, sound.size()) << list;
    EXPECT_EQ(qovtest::readAllSound(s.get(), {7}), sound) << list;
  }
}

TEST_F(SFileListTest, ListsWithoutSoundAreRefused) {
  SFilePtr s = open(list("missing1.wav\n# only a comment\nmissing2.wav\n"));
  EXPECT_FALSE(s);
  ASSERT_EQ(qovtest::messages.size(), 1u);
  EXPECT_EQ(qovtest::messages[0].text, "No files in the list file.");
  EXPECT_EQ(qovtest::messages[0].code, 2);

  // A pattern none of whose files exist.
  EXPECT_FALSE(open(dir.file("t??.wav*1-20")));
  EXPECT_EQ(qovtest::messages.size(), 1u);

  // A list that names only itself has no sound.
  const std::string self = dir.file("self.lst");
  qovtest::writeFile(self, self + "\n");
  EXPECT_FALSE(open(self));

  // A ".lst" file that cannot be opened fails without a message.
  EXPECT_FALSE(open(dir.file("none.lst")));
  EXPECT_TRUE(qovtest::messages.empty());
}

}  // namespace
