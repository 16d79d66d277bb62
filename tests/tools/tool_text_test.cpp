// The pieces of the tools that need no run: qovconv's long options and their
// switches, the range of a numbered name from the files present, and
// qovinfo's rates, durations and JSON strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/conv_arguments.h"
#include "../../tools/info_text.h"
#include "../../tools/sequence_range.h"
#include "support/tempdir.h"

namespace {

using qovtools::ConvArguments;
using qovtools::parseConvArguments;

// Switches come out in a fixed order, not the order given. In the window row /( and /) precede /X
// though --size follows --window, and in the last row but two the raw /B1 precedes /;1 though it
// was typed after --deinterlace. Each switch carries its own leading space, which is why no
// switches at all means an empty string.
TEST(ConvArguments, LongOptionsBecomeSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::string switches;
  } cases[] = {
      {{"in", "out", "/S2", "/Z3"}, " /S2 /Z3"},
      {{"--first", "2", "in", "--last=9", "out"}, " /S2 /E9"},
      {{"in", "out", "--window=4,-2,32x16", "--size", "-0.5x-1"},
       " /(-0.5 /)-1 /X4 /Y-2 /W32 /H16"},
      {{"in", "out", "--fps", "30000;1001", "--out-fps=-40"}, " /F30000;1001 /A-40"},
      {{"in", "out", "--colours", "16", "--brightness=-20", "--gamma", "2.2"}, " /Q16 /[-20 /]2.2"},
      {{"in", "out", "--deinterlace", "/B1"}, " /B1 /;1"},
      // A later option replaces an earlier one.
      {{"in", "out", "--first=2", "--first=5"}, " /S5"},
      // After "--" nothing is an option.
      {{"--", "--in", "out"}, ""},
  };
  for (const Case& c : cases) {
    const ConvArguments a = parseConvArguments(c.args);
    // The message reads the first two arguments by index, so a new row must hold at least two.
    EXPECT_EQ(a.error, "") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(a.switches, c.switches) << a.input;
  }
  // These options fill fields of their own and add nothing to the switches. "--yes" takes no
  // value, so the "--filter" behind it is still read as an option. The second --filter wins over
  // "box", and the mistakes below the input and output names are none, so order among names and
  // options is free.
  const ConvArguments a = parseConvArguments({"--yes", "--filter", "box", "in", "out", "--quiet",
                                              "--palette=pal.png", "--filter=triangle"});
  EXPECT_EQ(a.input, "in");
  EXPECT_EQ(a.output, "out");
  EXPECT_TRUE(a.yes);
  EXPECT_TRUE(a.quiet);
  EXPECT_EQ(a.filterFlags, uint32_t{GFILE_FILTER1});
  EXPECT_EQ(a.paletteImage, "pal.png");
  EXPECT_EQ(a.pictureOption, "--filter");
  EXPECT_EQ(a.switches, "");
  // A valid filter can still give flags of 0, so 0 alone does not tell that --filter was absent.
  EXPECT_EQ(parseConvArguments({"in", "out", "--filter=mitchell"}).filterFlags, 0u);
  EXPECT_EQ(parseConvArguments({"in", "out", "--yes"}).pictureOption, "");
}

// Arguments are read from left to right: an unknown option ahead of --help is still reported,
// while --help ahead of it is still honoured. Neither -h nor --version needs the two file names to
// set its flag.
TEST(ConvArguments, HelpVersionAndMistakes) {
  EXPECT_TRUE(parseConvArguments({"in", "--bogus", "--help"}).error != "");
  EXPECT_TRUE(parseConvArguments({"in", "--help", "--bogus"}).help);
  EXPECT_TRUE(parseConvArguments({"-h"}).help);
  EXPECT_TRUE(parseConvArguments({"--version"}).version);
  // Each row holds one mistake, so the exact text tells which check answered. A value is quoted in
  // the message even when empty, as for "--palette=". In the --gamma row "-1" is taken as the
  // value although it starts with a dash, so the complaint is about a bad value and not a missing
  // one.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"in"}, "INPUT and OUTPUT are needed"},
      {{"in", "out", "--frist=2"}, "unknown option --frist"},
      {{"in", "out", "--first"}, "option --first needs a value"},
      {{"in", "out", "--yes=no"}, "option --yes takes no value"},
      {{"in", "out", "--first", "two"}, "bad value for --first: 'two'"},
      {{"in", "out", "--size=64"}, "bad value for --size: '64'"},
      {{"in", "out", "--size", "64xy"}, "bad value for --size: '64xy'"},
      {{"in", "out", "--window", "1,2,3"}, "bad value for --window: '1,2,3'"},
      {{"in", "out", "--fps", "30/1"}, "bad value for --fps: '30/1'"},
      {{"in", "out", "--fps", "1;-2"}, "bad value for --fps: '1;-2'"},
      {{"in", "out", "--colours", "257"}, "bad value for --colours: '257'"},
      {{"in", "out", "--colours", "0"}, "bad value for --colours: '0'"},
      {{"in", "out", "--gamma", "-1"}, "bad value for --gamma: '-1'"},
      {{"in", "out", "--filter", "lanczos"}, "bad value for --filter: 'lanczos'"},
      {{"in", "out", "--palette="}, "bad value for --palette: ''"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseConvArguments(c.args).error, c.error) << c.args.back();
}

// The digits standing at the question marks are joined into one number: "f31x2.png" under
// "f?x?.png" gives 31 and 2, hence 312. A number may outgrow its places, as 12345 does with four,
// but then it may not start with 0. The result is 64 bits wide so that both -1 for no match and
// the largest accepted number, 4294967295, fit.
TEST(SequenceRange, NumbersOfNames) {
  struct Case {
    const char* pattern;
    const char* file;
    int64_t number;
  } cases[] = {
      {"shot????.png", "shot0012.png", 12},
      {"shot????.png", "shot0000.png", 0},
      {"shot????.png", "shot12345.png", 12345},
      {"f?x?.png", "f1x2.png", 12},
      {"f?x?.png", "f31x2.png", 312},
      // Leading zeros only inside the places; digits only; the rest as is.
      {"shot????.png", "shot01234.png", -1},
      {"shot????.png", "shot012.png", -1},
      {"shot????.png", "shot00a1.png", -1},
      {"shot????.png", "shot0001.PNG", -1},
      {"shot????.png", "shot0001.png~", -1},
      {"shot??.png", "shot4294967295.png", 4294967295},
      {"shot??.png", "shot4294967296.png", -1},
      {"shot.png", "shot.png", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qovtools::sequenceNumber(c.pattern, c.file), c.number) << c.file;
}

// The range starts at the lowest number present and ends before the first missing one: with 3, 4,
// 5 and 7 it is 3-5, and 7 is left out. Numbers count by value, so f9 comes before f10 although
// text order would reverse them.
TEST(SequenceRange, FromTheFirstFilePresentToTheGap) {
  qovtest::TempDir dir;
  for (const char* name : {"shot0003.png", "shot0004.png", "shot0005.png", "shot0007.png",
                           "shot0004.bmp", "other0001.png", "f9.png", "f10.png"})
    qovtest::writeFile(dir.file(name), std::string("x"));
  const std::string d = dir.file("");
  struct Case {
    std::string given, want;
  } cases[] = {
      {d + "shot????.png", d + "shot????.png*3-5"},
      {d + "f?.png", d + "f?.png*9-10"},
      {d + "shot????.bmp", d + "shot????.bmp*4-4"},
      // Left alone: no match, a range given, places in the folder, no places.
      {d + "none????.png", d + "none????.png"},
      {d + "shot??.png", d + "shot??.png"},  // shot03.png would be its 3
      {d + "shot????.png*3-4", d + "shot????.png*3-4"},
      {d + "dir?/shot????.png", d + "dir?/shot????.png"},
      {d + "nowhere/shot????.png", d + "nowhere/shot????.png"},
      {d + "shot0003.png", d + "shot0003.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qovtools::withPresentRange(c.given), c.want);
}

// A rate is the quotient to two decimals with the pair behind it: 100000/8333 is 12.0005, shown as
// 12.00. The pair 0, 0 must not be divided and is shown bare.
TEST(InfoText, RatesDurationsAndJsonStrings) {
  EXPECT_EQ(qovtools::rateText(100000, 8333), "12.00 fps (100000/8333)");
  EXPECT_EQ(qovtools::rateText(30000, 1001), "29.97 fps (30000/1001)");
  EXPECT_EQ(qovtools::rateText(0, 0), "0/0");

  struct Case {
    // The duration is count * num / den seconds, so 90000 * 1001 / 30000 is 3003 seconds, or
    // 50:03. A den of 0 gives no time at all instead of a division by zero. Hours neither wrap at
    // 24 nor stop at two digits.
    uint64_t count, num, den;
    const char* want;
  } cases[] = {
      {125, 1, 2, "0:01:02.500"},           // 125 frames at 2 fps
      {1, 1, 15, "0:00:00.067"},            // rounded to the nearest millisecond
      {33075, 1, 22050, "0:00:01.500"},     // bytes of 8-bit mono
      {90000, 1001, 30000, "0:50:03.000"},  // NTSC frames
      {360000, 1, 1, "100:00:00.000"},     {5, 1, 0, "0:00:00.000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qovtools::durationText(qovtools::roundedMilliseconds(c.count, c.num, c.den)), c.want)
        << c.count;
  // A product past 64 bits with a result within them.
  EXPECT_EQ(qovtools::roundedMilliseconds(100000000000000000, 1, 1000000), 100000000000000u);

  const std::pair<std::string, std::string> json[] = {
      {"plain.png", R"("plain.png")"},
      {"say \"hi\"\\now", R"("say \"hi\"\\now")"},
      {"tab\there\nnew\x01", R"("tab\there\nnew\u0001")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E\""},
      // Bytes outside well-formed UTF-8: a lone continuation, a cut
      // sequence, an overlong form, a surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [text, want] : json)
    EXPECT_EQ(qovtools::jsonString(text), want) << want;
}

}  // namespace
