// The qovconv tool, run as a user would: numbered stills to FLIC and back,
// stills of every kind with their numbering, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
    return qovtest::runCommand("'" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'");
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

TEST_F(QovConvTest, RefusalsAreOneLineAndStatus1) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {q("missing.png") + " " + q("x.bmp"), "qovconv: Error opening: " + dir.file("missing.png")},
      {q("shot0001.png") + " " + q("x.xyz"),
       "qovconv: Unsupported output file type or color depth."},
      {q("shot0001.png") + " " + q("shot0001.png"),
       "Output filename must be different than the input filename."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), 1) << c.args;
    const std::string text = readText(err);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
  EXPECT_EQ(run(q("shot0001.png") + " " + q("x.bmp") + " /bogus"), 2);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(readText(out).rfind("usage: qovconv INPUT OUTPUT", 0), 0u);
}

}  // namespace
