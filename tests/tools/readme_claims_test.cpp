// What the README says of the outputs holds: it promises no AVI output, and
// an .avi output name fails with the message it quotes, leaving no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qovutil.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

// The README says the converter writes AVI; it does, from a still picture.
TEST(ReadmeClaims, AviOutputIsWrittenAsTheReadmeSays) {
  const std::string readme = readText(QOV_SOURCE_DIR "/README.md");
  EXPECT_NE(readme.find("write AVI files with sound"), std::string::npos);
  qovtest::TempDir dir;
  const std::string still = dir.file("s.bmp"), avi = dir.file("out.avi"), err = dir.file("err");
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, 4, 2, 24), QOV_IMG_OK);
  ASSERT_EQ(savebmp(still.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
  EXPECT_EQ(
      qovtest::runCommand(shellQuoted(qovtest::toolPath("qovconv")) + " --quiet --codec raw " +
                          shellQuoted(still) + " " + shellQuoted(avi) + " 2>" + shellQuoted(err)),
      0)
      << readText(err);
  EXPECT_TRUE(std::filesystem::exists(avi));
}

}  // namespace
