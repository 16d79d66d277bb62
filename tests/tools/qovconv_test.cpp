// The qovconv tool, run as a user would: numbered stills to FLIC and back,
// stills of every kind with their numbering, the long options against the
// switches they stand for, numbered names without a range, and the refusals
// with their exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qovutil.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::toolPath;

class QovConvTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    // Three 64 x 48 frames with a moving circle: few enough colours for an
    // 8-bit palette to hold them at 6 bits per channel.
    for (int i = 1; i <= 3; ++i) {
      const std::string name = dir.file("shot000" + std::to_string(i) + ".png");
      const std::string x = std::to_string(i * 15);
      ASSERT_EQ(qovtest::runCommand("convert-im6.q16 -size 64x48 gradient:navy-orange -fill white "
                                    "-draw 'circle " +
                                    x + ",24 " + x + ",30' PNG24:'" + name + "'"),
                0);
    }
  }

  // Runs qovconv with the arguments (already quoted); stdout and stderr are
  // kept in out and err.
  int run(const std::string& args) {
    return qovtest::runCommand("cd '" + dir.file("") + "' && '" + tool + "' " + args + " >'" + out +
                               "' 2>'" + err + "'");
  }
  std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
  // Number of pixels of a and b that differ by more than `fuzz` percent.
  // Both are first turned upright: ImageMagick keeps a TGA's rows as stored
  // and only notes their origin.
  int differingPixels(const std::string& a, const std::string& b, int fuzz) {
    const std::string metric = dir.file("metric.txt");
    for (const auto& [from, to] : {std::pair{a, "a.png"}, std::pair{b, "b.png"}})
      qovtest::runCommand("convert-im6.q16 " + q(from) + " -auto-orient PNG24:" + q(to));
    qovtest::runCommand("compare-im6.q16 -metric AE -fuzz " + std::to_string(fuzz) + "% " +
                        q("a.png") + " " + q("b.png") + " null: 2>'" + metric + "'");
    return std::stoi(readText(metric));
  }
  std::string identify(const std::string& name) {
    const std::string text = dir.file("identify.txt");
    qovtest::runCommand("identify-im6.q16 -format '%m %wx%h' " + q(name) + " >'" + text + "'");
    return readText(text);
  }

  qovtest::TempDir dir;
  std::string tool = toolPath("qovconv");
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(QovConvTest, SequenceToFlicAndBack) {
  ASSERT_EQ(run(q("shot????.png*1-3") + " " + q("anim.flc")), 0) << readText(err);
  EXPECT_NE(readText(out).find("3 frames"), std::string::npos) << readText(out);
  ASSERT_EQ(run(q("anim.flc") + " " + q("back.png")), 0) << readText(err);
  for (int i = 1; i <= 3; ++i) {
    const std::string back = "back" + std::to_string(i - 1) + ".png";
    ASSERT_TRUE(std::filesystem::exists(dir.file(back))) << back;
    EXPECT_EQ(identify(back), "PNG 64x48");
    // 6 bits per channel in the palette: within 4 levels of the source.
    EXPECT_EQ(differingPixels("shot000" + std::to_string(i) + ".png", back, 2), 0) << back;
  }
}

TEST_F(QovConvTest, StillsOfEveryKindAreNumbered) {
  ASSERT_EQ(run(q("shot????.png*1-3") + " " + q("seq.bmp")), 0) << readText(err);
  struct Case {
    const char* ext;
    const char* format;
  };
  for (const Case& c : {Case{".tga", "TGA"}, Case{".tif", "TIFF"}, Case{".pcx", "PCX"},
                        Case{".gif", "GIF"}, Case{".jpg", "JPEG"}, Case{".png", "PNG"}}) {
    const std::string name = std::string("out") + c.ext;
    ASSERT_EQ(run(q("seq?.bmp*0-2") + " " + q(name)), 0) << c.ext << ": " << readText(err);
    EXPECT_NE(readText(out).find(std::string("out0") + c.ext + " to out2" + c.ext),
              std::string::npos)
        << readText(out);
    for (int i = 0; i < 3; ++i) {
      const std::string file = "out" + std::to_string(i) + c.ext;
      EXPECT_EQ(identify(file), std::string(c.format) + " 64x48") << file;
      // JPEG and the 8-bit kinds are close to the source; the others exact.
      const bool exact = std::string(c.ext) == ".tga" || std::string(c.ext) == ".tif" ||
                         std::string(c.ext) == ".png";
      EXPECT_EQ(differingPixels("seq" + std::to_string(i) + ".bmp", file, exact ? 0 : 6), 0)
          << file;
    }
  }
  // A single frame gets no number.
  ASSERT_EQ(run(q("shot0001.png") + " " + q("one.tga")), 0) << readText(err);
  EXPECT_TRUE(std::filesystem::exists(dir.file("one.tga")));
}

TEST_F(QovConvTest, RefusalsSayWhyAndStatus1) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      // The library's line, then the reason.
      {q("missing.png") + " " + q("x.bmp"), "qovconv: Error opening: " + dir.file("missing.png") +
                                                "\nqovconv: " + dir.file("missing.png") +
                                                ": No such file or directory\n"},
      {q("shot0001.png") + " " + q("x.xyz"),
       "qovconv: Unsupported output file type or color depth."},
      {q("shot0001.png") + " " + q("shot0001.png"),
       "Output filename must be different than the input filename."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), 1) << c.args;
    const std::string text = readText(err);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    const size_t lines = std::count(c.message.begin(), c.message.end(), '\n');
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
              std::max<size_t>(lines, 1))
        << text;
  }
  EXPECT_EQ(run(q("shot0001.png") + " " + q("x.bmp") + " /bogus"), 2);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(readText(out).rfind("usage: qovconv [options] INPUT OUTPUT", 0), 0u);
}

TEST_F(QovConvTest, LongOptionsActAsTheirSwitches) {
  // The palette is named without a folder in the switch form: a '/' in a
  // switch's value would start another switch.
  struct Case {
    std::string options, switches;
  } cases[] = {
      {"--first=2 --last 3 --size 32x24", "/S2 /E3 /(32 /)24"},
      {"--window 8,4,32x16 --brightness=150 --gamma 2", "/X8 /Y4 /W32 /H16 /[150 /]2"},
      {"--filter box --size=-0.5x-1 --deinterlace", "/Z200 /(-0.5 /)-1 /;1"},
      {"--filter=triangle --size 48x-1", "/Z100 /(48 /)-1"},
      {"--colours 16 --palette " + q("shot0003.png"), "/Q16 /&shot0003.png"},
      {"--fps 5 --out-fps=10", "/F5 /A10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    for (const char* name : {"long.flc", "short.flc"})
      std::filesystem::remove(dir.file(name));
    // Options before, between and after the files.
    ASSERT_EQ(run(c.options + " " + q("shot????.png*1-3") + " " + q("long.flc")), 0)
        << readText(err);
    std::string words;
    for (size_t at = 0, end; at < c.switches.size(); at = end + 1) {
      end = std::min(c.switches.find(' ', at), c.switches.size());
      words += " " + qovtest::shellQuoted(c.switches.substr(at, end - at));
    }
    ASSERT_EQ(qovtest::runCommand("cd '" + dir.file("") + "' && '" + tool +
                                  "' 'shot????.png*1-3' short.flc" + words + " >'" + out + "' 2>'" +
                                  err + "'"),
              0)
        << readText(err);
    EXPECT_EQ(qovtest::readFile(dir.file("long.flc")), qovtest::readFile(dir.file("short.flc")));
  }
  // The options do change the output.
  ASSERT_EQ(run(q("shot????.png*1-3") + " " + q("plain.flc")), 0) << readText(err);
  EXPECT_NE(qovtest::readFile(dir.file("plain.flc")), qovtest::readFile(dir.file("long.flc")));
  ASSERT_EQ(run("--first=2 " + q("shot????.png*1-3") + " " + q("two.flc")), 0);
  EXPECT_NE(readText(out).find("2 frames"), std::string::npos) << readText(out);
}

TEST_F(QovConvTest, ANumberedNameTakesTheFilesPresent) {
  // 1-3 present, 4 missing, 5 present: the run stops at the gap.
  std::filesystem::copy_file(dir.file("shot0001.png"), dir.file("shot0005.png"));
  ASSERT_EQ(run(q("shot????.png") + " " + q("run.flc")), 0) << readText(err);
  EXPECT_NE(readText(out).find("3 frames"), std::string::npos) << readText(out);
  // From the first number present, whatever it is.
  for (int i : {1, 2})
    std::filesystem::remove(dir.file("shot000" + std::to_string(i) + ".png"));
  ASSERT_EQ(run(q("shot????.png") + " " + q("late.png")), 0) << readText(err);
  EXPECT_NE(readText(out).find("1 frames"), std::string::npos) << readText(out);
  EXPECT_EQ(differingPixels("shot0003.png", "late.png", 0), 0);
  // No file matches: the name goes to the library as it is, which tries
  // its first number.
  EXPECT_EQ(run(q("none????.png") + " " + q("x.flc")), 1);
  EXPECT_NE(readText(err).find("none0001.png"), std::string::npos) << readText(err);
}

TEST_F(QovConvTest, YesReplacesWithoutAsking) {
  qovtest::writeFile(dir.file("kept.bmp"), std::string("old"));
  qovtest::writeFile(dir.file("kept.wav"), std::string("old"));
  ASSERT_EQ(
      qovtest::runCommand("sox -n -r 8000 -b 8 -c 1 " + q("tone.wav") + " synth 0.1 sine 300"), 0);
  // Without --yes the question takes its default, No; with it none is asked.
  for (const char* output : {"kept.bmp", "kept.wav"}) {
    const std::string input = std::string(output) == "kept.bmp" ? "shot0001.png" : "tone.wav";
    EXPECT_EQ(run(q(input) + " " + q(output)), 1);
    EXPECT_NE(readText(err).find("exists; not overwritten"), std::string::npos) << readText(err);
    EXPECT_EQ(readText(dir.file(output)), "old");
    EXPECT_EQ(run(q(input) + " " + q(output) + " --yes --quiet"), 0) << readText(err);
    EXPECT_EQ(readText(err), "");
    EXPECT_GT(std::filesystem::file_size(dir.file(output)), 100u) << output;
  }
}

TEST_F(QovConvTest, ShortFlagsAndAPaletteForAStill) {
  qovtest::writeFile(dir.file("kept.png"), std::string("old"));
  // -y replaces, -q shows no progress; together or apart, anywhere.
  for (const char* flags : {"-y -q", "-yq", "-qy"}) {
    std::filesystem::remove(dir.file("kept.png"));
    qovtest::writeFile(dir.file("kept.png"), std::string("old"));
    ASSERT_EQ(run(std::string(flags) + " " + q("shot0001.png") + " " + q("kept.png")), 0)
        << flags << ": " << readText(err);
    EXPECT_EQ(readText(err), "") << flags;
    EXPECT_EQ(identify("kept.png"), "PNG 64x48") << flags;
  }
  // A palette asked for makes the PNG an 8-bit file of that many colours.
  ASSERT_EQ(run("--colours 8 " + q("shot0001.png") + " " + q("eight.png")), 0) << readText(err);
  const std::string text = dir.file("type.txt");
  qovtest::runCommand("identify-im6.q16 -format '%[type] %k' " + q("eight.png") + " >'" + text +
                      "'");
  EXPECT_EQ(readText(text).rfind("Palette", 0), 0u) << readText(text);
  EXPECT_LE(std::stoi(readText(text).substr(readText(text).find(' ') + 1)), 8) << readText(text);
  // And an AVI an 8-bit one.
  ASSERT_EQ(run("--colours 8 --codec raw " + q("shot0001.png") + " " + q("eight.avi")), 0)
      << readText(err);
  GFile* g = GFileOpen(dir.file("eight.avi").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       256, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->NativeDepth, 8u);
  GFileClose(g);
}

TEST_F(QovConvTest, UsageErrorsAreStatus2) {
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--frist=2 " + q("shot0001.png") + " " + q("x.bmp"), "qovconv: unknown option --frist\n"},
      {q("shot0001.png") + " " + q("x.bmp") + " --size", "option --size needs a value"},
      {q("shot0001.png") + " " + q("x.bmp") + " --size 3", "bad value for --size: '3'"},
      {q("shot0001.png"), "INPUT and OUTPUT are needed"},
      {q("shot0001.png") + " " + q("x.wav") + " --first 2",
       "qovconv: --first is for pictures; a .wav output takes the sound"},
      // An option together with its own switch leaves the switch over.
      {q("shot0001.png") + " " + q("x.bmp") + " /S1 --first 1", "unknown switch or argument"},
      // Values that make no sense, in either form.
      {"--first 5 --last 3 " + q("shot????.png") + " " + q("x.bmp"),
       "qovconv: the first frame (5) comes after the last (3)\n"},
      {q("shot????.png") + " " + q("x.bmp") + " /S3 /E2", "the first frame (3) comes after"},
      {"--fps 1001 " + q("shot0001.png") + " " + q("x.bmp"),
       "qovconv: the timing rate (--fps, /F) must be above 0 and at most 1000 frames a second\n"},
      {"--fps 0 " + q("shot0001.png") + " " + q("x.bmp"), "the timing rate (--fps, /F) must"},
      // A period of half a millisecond is 2000 frames a second.
      {q("shot0001.png") + " " + q("x.bmp") + " /F-0.5", "the timing rate (--fps, /F) must"},
      {"--out-fps '5;0' " + q("shot0001.png") + " " + q("x.bmp"),
       "qovconv: bad value for --out-fps: '5;0'"},
      {"--colours 16 " + q("shot0001.png") + " " + q("x.jpg"),
       "qovconv: --colours and --palette (/Q, /&) make 8-bit palettes; a .jpg output keeps true "
       "colour\n"},
      {q("shot0001.png") + " " + q("x.tga") + " /Q16", "a .tga output keeps true colour"},
      // Names that are no files of a kind.
      {q("shot0001.png") + " " + q("x"),
       "qovconv: OUTPUT '" + dir.file("x") + "' needs an extension"},
      {q("shot0001.png") + " -", "qovconv: OUTPUT must name a file; '-' (standard output)"},
      {"- " + q("x.bmp"), "qovconv: INPUT must name a file; '-' (standard input)"},
      // A word with a dash is an option, not the input.
      {"-x " + q("shot0001.png") + " " + q("x.bmp"), "qovconv: unknown option -x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), 2) << c.args;
    EXPECT_NE(readText(err).find(c.message), std::string::npos) << readText(err);
    for (const char* name : {"x.bmp", "x.jpg", "x.tga", "x.flc", "-.flc", "-x"})
      EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << c.args << ": " << name;
  }
  // --version and --help win over anything after them.
  EXPECT_EQ(run("--version --bogus"), 0);
  const std::string version = readText(out);
  EXPECT_EQ(version.rfind("qovconv ", 0), 0u) << version;
  EXPECT_EQ(version.find_first_not_of("0123456789.", 8), version.size() - 1) << version;
  // The short flags as GNU tools have them.
  for (const char* flag : {"-V", "--version"}) {
    EXPECT_EQ(run(flag), 0) << flag;
    EXPECT_EQ(readText(out), version) << flag;
  }
  EXPECT_EQ(run("-h"), 0);
  EXPECT_EQ(readText(out).rfind("usage: qovconv", 0), 0u);
  EXPECT_EQ(run(q("x") + " --help"), 0);
  EXPECT_NE(readText(out).find("--window X,Y,WxH   /XX /YY /WW /HH"), std::string::npos);
  EXPECT_NE(readText(out).find("2 bad usage"), std::string::npos);
}

}  // namespace
