// The tools on names as deep as the system allows: a numbered sequence to a
// FLIC animation, the animation to numbered stills, a WAV file to a WAV
// file and qovinfo, in folders of a few hundred and of nearly 4096 bytes;
// and names past the limit refused with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "qovutil.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"
#include "support/wave_writer.h"

namespace {

namespace fs = std::filesystem;
using qovtest::readText;
using qovtest::shellQuoted;
using qovtest::toolPath;

void writeStill(const std::string& name, uint8_t shade) {
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, 8, 6, 24), QOV_IMG_OK);
  for (int32_t y = 0; y < image.Height; ++y)
    std::memset(image.Pixels + static_cast<ptrdiff_t>(y) * image.Pitch, shade, 3 * 8);
  ASSERT_EQ(savebmp(name.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
}

class LongToolNames : public testing::Test {
 protected:
  // Runs a tool with arguments (each quoted here); its output goes to out
  // and err.
  int run(const char* tool, std::initializer_list<std::string> args) {
    std::string command = shellQuoted(toolPath(tool));
    for (const std::string& a : args)
      command += " " + shellQuoted(a);
    return qovtest::runCommand(command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err));
  }

  qovtest::TempDir dir;
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(LongToolNames, ConvertAndShowDeepFiles) {
  // The longest name of each run, the sequence with the range qovconv gives
  // it ("s?.bmp*1-2"), is the folder and 10 bytes.
  for (const size_t depth : {size_t{300}, size_t{QOV_NAME_BYTES - 1 - 10}}) {
    SCOPED_TRACE("a folder of " + std::to_string(depth));
    const std::string folder = qovtest::deepFolder(dir.path() / std::to_string(depth), depth);
    writeStill(folder + "s1.bmp", 0x30);
    writeStill(folder + "s2.bmp", 0x90);
    qovtest::writeFile(folder + "t.wav", qovtest::canonicalWave(8000, 8, 1, qovtest::Bytes(50, 9)));

    ASSERT_EQ(run("qovconv", {"--quiet", folder + "s?.bmp", folder + "a.flc"}), 0) << readText(err);
    EXPECT_NE(readText(out).find("2 frames"), std::string::npos) << readText(out);
    ASSERT_EQ(run("qovconv", {"--quiet", folder + "a.flc", folder + "b.png"}), 0) << readText(err);
    EXPECT_TRUE(fs::exists(folder + "b0.png") && fs::exists(folder + "b1.png"));
    ASSERT_EQ(run("qovconv", {"--quiet", folder + "t.wav", folder + "o.wav"}), 0) << readText(err);
    EXPECT_EQ(fs::file_size(folder + "o.wav"), 44u + 50u);
    ASSERT_EQ(run("qovinfo", {folder + "a.flc"}), 0) << readText(err);
    EXPECT_NE(readText(out).find("Flic"), std::string::npos) << readText(out);
  }
}

TEST_F(LongToolNames, NamesPastTheLimitAreRefusedWithTheReason) {
  const std::string folder = qovtest::deepFolder(dir.path(), 3000);
  writeStill(folder + "s.bmp", 0x50);
  // Names of the same files through enough "./" steps to pass the limit.
  std::string deeper = folder;
  while (deeper.size() < QOV_NAME_BYTES)
    deeper += "./";

  EXPECT_NE(run("qovconv", {"--quiet", deeper + "s.bmp", folder + "a.flc"}), 0);
  EXPECT_NE(readText(err).find("bytes long; at most 4095 bytes are taken."), std::string::npos)
      << readText(err);
  EXPECT_FALSE(fs::exists(folder + "a.flc"));

  EXPECT_NE(run("qovconv", {"--quiet", folder + "s.bmp", deeper + "a.flc"}), 0);
  EXPECT_NE(readText(err).find("Output file name is too long."), std::string::npos)
      << readText(err);
}

}  // namespace
