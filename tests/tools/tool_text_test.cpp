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

// Words with a slash are passed on ahead of the switches made from long options, wherever they
// stood: "--deinterlace /B1" gives " /B1 /;1". The made switches need not follow the typed order
// either, as --window before --size comes out with the size first.
TEST(ConvArguments, LongOptionsBecomeSwitches) {
  // The expected switches start with a space, since one precedes each switch in the result; with
  // no switches the string is empty.
  struct Case {
    std::vector<std::string> args;
    std::string switches;
  } cases[] = {
      {{"in", "out.flc", "/S2", "/Z3"}, " /S2 /Z3"},
      {{"--first", "2", "in", "--last=9", "out.flc"}, " /S2 /E9"},
      {{"in", "out.flc", "--window=4,-2,32x16", "--size", "-0.5x-1"},
       " /(-0.5 /)-1 /X4 /Y-2 /W32 /H16"},
      {{"in", "out.flc", "--fps", "30000;1001", "--out-fps=-40"}, " /F30000;1001 /A-40"},
      {{"in", "out.flc", "--colours", "16", "--brightness=-20", "--gamma", "2.2"},
       " /Q16 /[-20 /]2.2"},
      {{"in", "out.flc", "--deinterlace", "/B1"}, " /B1 /;1"},
      // A later option replaces an earlier one.
      {{"in", "out.flc", "--first=2", "--first=5"}, " /S5"},
      // After "--" nothing is an option.
      {{"--", "--in", "out.flc"}, ""},
  };
  // The failure message prints the first two words, so an entry here needs at least two.
  for (const Case& c : cases) {
    const ConvArguments a = parseConvArguments(c.args);
    EXPECT_EQ(a.error, "") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(a.switches, c.switches) << a.input;
  }
  // Flags and options may stand before, between and after the two names. The second --filter
  // replaces the first, so the flags are those of triangle and not of box.
  const ConvArguments a = parseConvArguments({"--yes", "--filter", "box", "in", "out.flc",
                                              "--quiet", "--palette=pal.png", "--filter=triangle"});
  EXPECT_EQ(a.input, "in");
  EXPECT_EQ(a.output, "out.flc");
  EXPECT_TRUE(a.yes);
  EXPECT_TRUE(a.quiet);
  EXPECT_EQ(a.filterFlags, uint32_t{GFILE_FILTER1});
  EXPECT_EQ(a.paletteImage, "pal.png");
  EXPECT_EQ(a.pictureOption, "--filter");
  // The filter, the palette and the flags are handed over in fields of their own and must not turn
  // up among the switches.
  EXPECT_EQ(a.switches, "");
  EXPECT_EQ(parseConvArguments({"in", "out.flc", "--filter=mitchell"}).filterFlags, 0u);
  EXPECT_EQ(parseConvArguments({"in", "out.flc", "--yes"}).pictureOption, "");
}

TEST(ConvArguments, HelpVersionAndMistakes) {
  // Words are judged from left to right: a mistake before --help is reported, while --help before
  // a mistake wins and the rest no longer matters.
  EXPECT_TRUE(parseConvArguments({"in", "--bogus", "--help"}).error != "");
  EXPECT_TRUE(parseConvArguments({"in", "--help", "--bogus"}).help);
  EXPECT_TRUE(parseConvArguments({"-h"}).help);
  EXPECT_TRUE(parseConvArguments({"--version"}).version);
  // The errors are compared in full, so a change of wording in the parser has to be made here as
  // well. In a group such as -yz the message names the one letter that is unknown, -z, since -y is
  // a flag.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"in"}, "INPUT and OUTPUT are needed"},
      {{"in", "out.flc", "--frist=2"}, "unknown option --frist"},
      {{"in", "out.flc", "--first"}, "option --first needs a value"},
      {{"in", "out.flc", "--yes=no"}, "option --yes takes no value"},
      {{"in", "out.flc", "--first", "two"}, "bad value for --first: 'two'"},
      {{"in", "out.flc", "--size=64"}, "bad value for --size: '64'"},
      {{"in", "out.flc", "--size", "64xy"}, "bad value for --size: '64xy'"},
      {{"in", "out.flc", "--window", "1,2,3"}, "bad value for --window: '1,2,3'"},
      {{"in", "out.flc", "--fps", "30/1"}, "bad value for --fps: '30/1'"},
      {{"in", "out.flc", "--fps", "1;-2"}, "bad value for --fps: '1;-2'"},
      {{"in", "out.flc", "--fps", "1;0.0"}, "bad value for --fps: '1;0.0'"},
      {{"in", "out.flc", "--colours", "257"}, "bad value for --colours: '257'"},
      {{"in", "out.flc", "--colours", "0"}, "bad value for --colours: '0'"},
      {{"in", "out.flc", "--gamma", "-1"}, "bad value for --gamma: '-1'"},
      {{"in", "out.flc", "--filter", "lanczos"}, "bad value for --filter: 'lanczos'"},
      {{"in", "out.flc", "--palette="}, "bad value for --palette: ''"},
      // A word that starts with '-' is an option, short ones flags only.
      {{"-x.png", "out.flc"}, "unknown option -x"},
      {{"-yz", "in", "out.flc"}, "unknown option -z"},
      // No standard input or output, and an output has a kind.
      {{"-", "out.flc"},
       "INPUT must name a file; '-' (standard input) is not supported (./- is a "
       "file named -)"},
      {{"in", "-"},
       "OUTPUT must name a file; '-' (standard output) is not supported (./- is a "
       "file named -)"},
      {{"in", "/dev/stdout"},
       "OUTPUT '/dev/stdout' needs an extension that names its kind (.flc, .png, .wav, ...)"},
      {{"in", "dir.d/out"},
       "OUTPUT 'dir.d/out' needs an extension that names its kind (.flc, .png, .wav, ...)"},
      {{"in", "out."},
       "OUTPUT 'out.' needs an extension that names its kind (.flc, .png, .wav, ...)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseConvArguments(c.args).error, c.error) << c.args.back();
}

TEST(ConvArguments, ShortFlags) {
  // Short flags work before and after the names, and two may share one dash, as in -qy.
  const ConvArguments a = parseConvArguments({"-y", "in", "out.flc", "-q"});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.input, "in");
  EXPECT_TRUE(a.yes && a.quiet);
  const ConvArguments b = parseConvArguments({"in", "-qy", "out.flc"});
  EXPECT_TRUE(b.yes && b.quiet && b.error.empty());
  EXPECT_TRUE(parseConvArguments({"-V"}).version);
  // The h in the group is met before --bogus, so help wins as it does with the long form.
  EXPECT_TRUE(parseConvArguments({"-qh", "--bogus"}).help);
  // After "--" a dash starts a name.
  EXPECT_EQ(parseConvArguments({"--", "-y", "out.flc"}).input, "-y");
}

TEST(ConvArguments, PictureChoicesThatMakeNoSense) {
  using qovtools::PictureChoices;
  // Fields not named in a choice keep their defaults. The format is the value after the check: 16
  // colours for a PNG turn 0 into 1, but a 3 already chosen stays 3. A last frame of 0 does not
  // count as coming before frame 5, and a rate of exactly 1000 still passes where 1001 does not.
  struct Case {
    PictureChoices choices;
    const char* output;
    std::string error;
    uint32_t format;  // as settled
  } cases[] = {
      {{.first = 2, .last = 3}, "a.flc", "", 0},
      {{.first = 3, .last = 3}, "a.flc", "", 0},
      {{.first = 5, .last = 0}, "a.flc", "", 0},
      {{.first = 5, .last = 3}, "a.flc", "the first frame (5) comes after the last (3)", 0},
      {{.first = -1}, "a.flc", "frame numbers start at 1 (--first, --last, /S, /E)", 0},
      {{.playNum = 1000, .playDen = 1}, "a.flc", "", 0},
      {{.playNum = 30000, .playDen = 1001}, "a.flc", "", 0},
      {{.playNum = 1001, .playDen = 1},
       "a.flc",
       "the timing rate (--fps, /F) must be above 0 and at most 1000 frames a second",
       0},
      {{.playNum = 0, .playDen = 1},
       "a.flc",
       "the timing rate (--fps, /F) must be above 0 and at most 1000 frames a second",
       0},
      {{.outNum = 5, .outDen = 0},
       "a.flc",
       "the output frame rate (--out-fps, /A) must be above 0 and at most 1000 frames a second",
       0},
      // A palette asked for: an 8-bit file where the kind holds one.
      {{.paletteCount = 16}, "a.PNG", "", 1},
      {{.paletteImage = true}, "a.bmp", "", 1},
      {{.paletteCount = 16}, "a.tif", "", 1},
      {{.paletteCount = 16, .format = 3}, "a.png", "", 3},
      {{.paletteCount = 16}, "a.flc", "", 0},
      {{.paletteCount = 16},
       "a.jpg",
       "--colours and --palette (/Q, /&) make 8-bit palettes; a .jpg output keeps true colour",
       0},
      {{.paletteImage = true},
       "a.tga",
       "--colours and --palette (/Q, /&) make 8-bit palettes; a .tga output keeps true colour",
       0},
      {{.paletteCount = 16, .format = 1}, "a.jpg", "", 1},
      {{}, "a.png", "", 0},
  };
  // Not const, because checkPictureChoices settles the format inside the choices it is given, and
  // the second check reads it back from there.
  for (Case& c : cases) {
    EXPECT_EQ(qovtools::checkPictureChoices(c.choices, c.output), c.error) << c.output;
    EXPECT_EQ(c.choices.format, c.format) << c.output;
  }
}

// The number fills the places from the right with leading zeros: 5 in four places is 0005, and 12
// spread over f?x? gives f1x2. A name without a range after the star comes back unchanged.
TEST(SequenceRange, FirstFileOfARange) {
  const std::pair<std::string, std::string> cases[] = {
      {"shot????.png*5-9", "shot0005.png"}, {"f??.png*7", "f07.png"},
      {"f??.png*123-200", "f123.png"},      {"dir/f?x?.png*12-13", "dir/f1x2.png"},
      {"shot????.png", "shot????.png"},     {"plain*.png", "plain*.png"},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(qovtools::firstFileOf(name), want) << name;
}

// The reverse of the filling above: the digits in the places are joined into one number. Extra
// digits go to the first place, so f31x2 under f?x? reads as 312.
TEST(SequenceRange, NumbersOfNames) {
  struct Case {
    const char* pattern;
    const char* file;
    // -1 means that the file does not belong to the pattern, which keeps 0 free as a real number.
    // The type is wider than 32 bits so that 4294967295 and -1 both fit; one more, 4294967296, is
    // refused.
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

TEST(SequenceRange, FromTheFirstFilePresentToTheGap) {
  qovtest::TempDir dir;
  // The set holds a gap at 6, one shot with another extension and an unrelated name. The pair f9
  // and f10 checks that a count may outgrow its single place.
  for (const char* name : {"shot0003.png", "shot0004.png", "shot0005.png", "shot0007.png",
                           "shot0004.bmp", "other0001.png", "f9.png", "f10.png"})
    qovtest::writeFile(dir.file(name), std::string("x"));
  // The patterns are joined straight to this, so it has to end in the folder separator.
  const std::string d = dir.file("");
  // Where a name is to be left alone, want repeats given. Otherwise the range found is appended:
  // 3, 4 and 5 are present and 6 is not, so *3-5, and the file numbered 7 is ignored. A single
  // file still gets a range, *4-4.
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

TEST(InfoText, RatesDurationsAndJsonStrings) {
  // 100000/8333 is 12.0005 and shows as 12.00, with the exact fraction beside it. A denominator of
  // 0 must not be divided by, so only the fraction is printed.
  EXPECT_EQ(qovtools::rateText(100000, 8333), "12.00 fps (100000/8333)");
  EXPECT_EQ(qovtools::rateText(30000, 1001), "29.97 fps (30000/1001)");
  EXPECT_EQ(qovtools::rateText(0, 0), "0/0");

  // Here num/den is the length of one unit in seconds, the inverse of a rate: 90000 frames of
  // 1001/30000 s make 3003 s, or 50 min 3 s. Hours may run past two digits, and a denominator of 0
  // gives a duration of zero.
  struct Case {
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
