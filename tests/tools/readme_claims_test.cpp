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

TEST(ReadmeClaims, AviOutputIsRefusedAsTheReadmeSays) {
  const std::string readme = readText(QOV_SOURCE_DIR "/README.md");
  const std::string refusal = "Error creating the output AVI file.";
  EXPECT_EQ(readme.find("write AVI"), std::string::npos);
  // The README's lines are wrapped: compare its words, not its line breaks.
  std::string words;
  for (char c : readme)
    words += c == '\n' ? ' ' : c;
  EXPECT_NE(words.find("AVI output is not there yet"), std::string::npos);
  EXPECT_NE(words.find(refusal), std::string::npos);

  qovtest::TempDir dir;
  const std::string still = dir.file("s.bmp"), avi = dir.file("out.avi"), err = dir.file("err");
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, 4, 2, 24), QOV_IMG_OK);
  ASSERT_EQ(savebmp(still.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
  EXPECT_NE(
      qovtest::runCommand(shellQuoted(qovtest::toolPath("qovconv")) + " --quiet " +
                          shellQuoted(still) + " " + shellQuoted(avi) + " 2>" + shellQuoted(err)),
      0);
  EXPECT_NE(readText(err).find(refusal), std::string::npos) << readText(err);
  EXPECT_FALSE(std::filesystem::exists(avi));
}

}  // namespace
