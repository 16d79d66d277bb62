// The qovinfo tool, run as a user would: it is built beside this test
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace {

// Runs the tool through command lines that redirect its output into files in a temporary
// directory, then compares that text and the exit status with the expected ones. Each test first
// asserts that the binary exists, so a missing build stops it with a clear message.
std::string qovinfoPath() {
  // The link resolves to the running test's own executable, so the lookup does not depend on the
  // current directory.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qovinfo").string();
}

std::string readText(const std::string& name) {
  const std::vector<unsigned char> bytes = qovtest::readFile(name);
  return std::string(bytes.begin(), bytes.end());
}

TEST(QovInfo, DescribesAPng) {
  const std::string tool = qovinfoPath();
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
  qovtest::TempDir dir;
  const std::string png = dir.file("sample.png");
  ASSERT_EQ(
      qovtest::runCommand("convert-im6.q16 -size 64x48 gradient:navy-orange PNG24:'" + png + "'"),
      0);
  const std::string out = dir.file("out.txt");
  ASSERT_EQ(qovtest::runCommand("'" + tool + "' '" + png + "' >'" + out + "' 2>&1"), 0);
  const std::string text = readText(out);
  EXPECT_NE(text.find("kind:       8 (PNG still image)"), std::string::npos) << text;
  EXPECT_NE(text.find("size:       64 x 48"), std::string::npos) << text;
  EXPECT_NE(text.find("depth:      24 bits"), std::string::npos) << text;
  EXPECT_NE(text.find("alpha:      no"), std::string::npos) << text;
  EXPECT_NE(text.find("rate:       15.00 fps (15/1)\n"), std::string::npos) << text;
  // The newline pins the end of the value; without it, 10 or 12 frames would match too.
  EXPECT_NE(text.find("frames:     1\n"), std::string::npos) << text;
  // The expected size is read from the picture just made, so no encoder's byte count is fixed
  // here.
  EXPECT_NE(text.find("file size:  " + std::to_string(std::filesystem::file_size(png)) + " bytes"),
            std::string::npos)
      << text;
}

TEST(QovInfo, FailureSaysWhyOnStderrAndStatus1) {
  const std::string tool = qovinfoPath();
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
  qovtest::TempDir dir;
  const std::string missing = dir.file("missing.png");
  const std::string out = dir.file("out.txt");
  const std::string err = dir.file("err.txt");
  EXPECT_EQ(qovtest::runCommand("'" + tool + "' '" + missing + "' >'" + out + "' 2>'" + err + "'"),
            1);
  EXPECT_EQ(readText(out), "");
  // The whole stream is compared, so an extra line or a changed order fails.
  EXPECT_EQ(readText(err), "qovinfo: Error opening: " + missing + "\nqovinfo: " + missing +
                               ": No such file or directory\n");

  EXPECT_EQ(qovtest::runCommand("'" + tool + "' --help >'" + out + "'"), 0);
  // Searching backwards from position 0 can match only at the very start, so more help text may
  // follow.
  EXPECT_EQ(readText(out).rfind("usage: qovinfo [--json] INPUT", 0), 0u);
  EXPECT_EQ(qovtest::runCommand("'" + tool + "' >/dev/null 2>&1"), 2);
}

}  // namespace
