// Inputs that do not open, through both tools: after the library's message
// comes one line that says why - the system's error text, or what the file
// is when this build does not read it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/avi_riff_writer.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

class OpenFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& tool : {info, conv})
      ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    const std::string made[] = {
        "convert-im6.q16 -size 8x8 gradient: -depth 16 " + q("grey16.tif"),
        "convert-im6.q16 -size 8x8 xc:red xc:lime xc:blue -loop 0 " + q("anim.gif"),
        "convert-im6.q16 -size 8x8 xc:red PNG24:" + q("still.png"),
    };
    for (const std::string& command : made)
      ASSERT_EQ(qovtest::runCommand(command + " >/dev/null 2>&1"), 0) << command;
    std::filesystem::create_directory(dir.file("folder"));
    qovtest::writeFile(dir.file("empty.png"), std::string());
    qovtest::writeFile(dir.file("notes.txt"), std::string("not a picture\n"));
    // A PNG cut inside its header; a movie of a version this build does not know.
    std::vector<unsigned char> png = qovtest::readFile(dir.file("still.png"));
    png.resize(20);
    qovtest::writeFile(dir.file("cut.png"), png);
    qovtest::writeFile(dir.file("v3.qnt"), std::string("QNT3") + std::string(96, '\0'));
    // An AVI movie of a codec no decompressor takes, without sound.
    qovtest::AviTestFile avi;
    avi.streams.resize(1);
    avi.streams[0].format = qovtest::bitmapFormat(16, 16, 24, 0x57005A58);
    avi.streams[0].chunks = {qovtest::AviBytes(16, 0)};
    qovtest::writeFile(dir.file("movie.avi"), qovtest::buildAvi(avi));
  }

  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }
  // Runs `tool` with the arguments; returns its status, stderr in err.
  int run(const std::string& tool, const std::string& args, const std::string& prefix = "") {
    return qovtest::runCommand(prefix + shellQuoted(tool) + " " + args + " >/dev/null 2>" +
                               shellQuoted(err));
  }
  // Checks the three ways an input is opened: qovinfo, qovconv to pictures
  // and qovconv to sound. The library's own first line stays; the reason
  // follows it as the last line.
  // The sound input names no file: its line is about `soundFile` (the
  // one it tried first), when that is not `file`.
  void expectReasons(const std::string& given, const std::string& file, const std::string& pictures,
                     const std::string& sound, const std::string& prefix = "",
                     std::string soundFile = "") {
    if (soundFile.empty()) soundFile = file;
    SCOPED_TRACE(given);
    const std::string opening = "Error opening: " + dir.file(file) + "\n";
    EXPECT_EQ(run(info, q(given), prefix), 1);
    EXPECT_EQ(readText(err),
              "qovinfo: " + opening + "qovinfo: " + dir.file(file) + ": " + pictures + "\n");
    EXPECT_EQ(run(conv, "--yes " + q(given) + " " + q("out.flc"), prefix), 1);
    std::string text = readText(err);
    EXPECT_NE(text.find("qovconv: " + opening), std::string::npos) << text;
    const std::string last = "\nqovconv: " + dir.file(file) + ": " + pictures + "\n";
    EXPECT_EQ(text.size() >= last.size() ? text.substr(text.size() - last.size()) : text, last);
    EXPECT_EQ(run(conv, "--yes " + q(given) + " " + q("out.wav"), prefix), 1);
    text = readText(err);
    const std::string soundLast = "\nqovconv: " + dir.file(soundFile) + ": " + sound + "\n";
    EXPECT_EQ(text.size() >= soundLast.size() ? text.substr(text.size() - soundLast.size()) : text,
              soundLast);
  }

  qovtest::TempDir dir;
  std::string info = qovtest::toolPath("qovinfo");
  std::string conv = qovtest::toolPath("qovconv");
  std::string err = dir.file("stderr.txt");
};

TEST_F(OpenFailureTest, EachInputSaysWhy) {
  std::filesystem::copy_file(dir.file("still.png"), dir.file("shot1.png"));
  struct Case {
    std::string given, file, pictures, sound, soundFile = "";
  } cases[] = {
      {"missing.png", "missing.png", "No such file or directory", "No such file or directory"},
      {"folder", "folder", "Is a directory", "Is a directory"},
      {"notes.txt/a.png", "notes.txt/a.png", "Not a directory", "Not a directory"},
      {"empty.png", "empty.png", "not a format this build reads: an empty file",
       "not a sound format this build reads: an empty file"},
      {"grey16.tif", "grey16.tif", "not a format this build reads: a 16-bit TIFF",
       "not a sound format this build reads: a 16-bit TIFF"},
      {"anim.gif", "anim.gif", "not a format this build reads: an animated GIF of 3 frames",
       "not a sound format this build reads: an animated GIF of 3 frames"},
      {"movie.avi", "movie.avi",
       "not a format this build reads: an AVI movie whose streams this build does not decode",
       "not a sound format this build reads: an AVI movie whose streams this build does not "
       "decode"},
      {"v3.qnt", "v3.qnt", "not a format this build reads: a Quintor movie of version 3",
       "not a sound format this build reads: a Quintor movie of version 3"},
      {"notes.txt", "notes.txt", "not a format this build reads",
       "not a sound format this build reads"},
      {"cut.png", "cut.png", "a damaged or cut PNG image",
       "not a sound format this build reads: a PNG image"},
      // A numbered name: the picture input names the member that failed,
      // the sound input starts with the first.
      {"shot?.png*1-2", "shot2.png", "No such file or directory",
       "not a sound format this build reads: a PNG image", "shot1.png"},
  };
  for (const Case& c : cases)
    expectReasons(c.given, c.file, c.pictures, c.sound, "", c.soundFile);
}

TEST_F(OpenFailureTest, AFileWithoutReadPermission) {
  const std::string file = dir.file("locked.png");
  std::filesystem::copy_file(dir.file("still.png"), file);
  std::filesystem::permissions(file, std::filesystem::perms::none);
  // Root reads any file; without the two capabilities that let it, the
  // owner's missing read bit counts for it too.
  const std::string prefix =
      geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
  if (qovtest::runCommand(prefix + "cat " + q("locked.png") + " >/dev/null 2>&1") == 0)
    GTEST_SKIP() << "this user reads a file without read permission";
  expectReasons("locked.png", "locked.png", "Permission denied", "Permission denied", prefix);
}

}  // namespace
