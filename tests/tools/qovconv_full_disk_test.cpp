// qovconv on a file system that fills up (the library's write limit, which
// the tests' build of the tool takes from QOV_TEST_WRITE_LIMIT): at the first
// write, in the middle and at the last byte, every output kind ends with
// status 1, one line that says what became of the output, and no success
// line. The installed tools do not read the variable.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"
#include "support/wave_writer.h"

namespace {

using qovtest::readText;

class QovConvFullDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(
          qovtest::makeTestPicture(dir.file("shot000" + std::to_string(i) + ".png"), 64, 48));
    std::vector<int16_t> tone(20000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>((i % 100) * 300 - 15000);
    qovtest::writeFile(dir.file("tone.wav"),
                       qovtest::canonicalWave(22050, 16, 1, qovtest::samples16(tone)));
  }

  // Runs the tests' build of qovconv (or `program`) on the frames (or the
  // tone for a .wav output) with writes limited to `limit` bytes (none when
  // negative).
  int run(const std::string& output, int64_t limit, const std::string& program = "") {
    const std::string input = output.ends_with(".wav") ? q("tone.wav") : q("shot????.png*1-3");
    const std::string env = limit < 0 ? "" : "QOV_TEST_WRITE_LIMIT=" + std::to_string(limit) + " ";
    return qovtest::runCommand(env + qovtest::shellQuoted(program.empty() ? tool : program) + " " +
                               input + " " + q(output) + " >'" + out + "' 2>'" + err + "'");
  }
  std::string q(const std::string& name) const { return qovtest::shellQuoted(dir.file(name)); }
  uint64_t size(const std::string& name) const {
    return std::filesystem::file_size(dir.file(name));
  }

  qovtest::TempDir dir;
  std::string tool = qovtest::toolPath("qovconv_seam");
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

// Limits at the first write, a few hundred bytes in, the last byte written
// (a FLIC's header rewritten at the close, a WAV file's data size), and just
// past it: every write goes through, and the fsync and close fail.
std::vector<int64_t> limitsFor(uint64_t writes) {
  return {0, 300, static_cast<int64_t>(writes) - 1, static_cast<int64_t>(writes)};
}

TEST_F(QovConvFullDisk, FlicAndWavOutputsAreRemovedWithOneLine) {
  struct Case {
    const char* output;
    uint64_t rewritten;  // bytes written a second time at the close
    std::string line;    // after the output's full name
  };
  const Case cases[] = {
      {"anim.flc", 128,
       "qovconv: Error writing the output file " + dir.file("anim.flc") +
           ". The incomplete file was removed.\n"},
      {"tone.out.wav", 8,
       "qovconv: error writing " + dir.file("tone.out.wav") +
           ": No space left on device (the incomplete file was removed)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(run(c.output, -1), 0) << readText(err);
    const uint64_t writes = size(c.output) + c.rewritten;
    for (int64_t limit : limitsFor(writes)) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " of " << writes);
      std::filesystem::remove(dir.file(c.output));  // qovconv does not replace it
      EXPECT_EQ(run(c.output, limit), 1);
      EXPECT_EQ(readText(err), c.line);
      EXPECT_EQ(readText(out), "");
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)));
    }
  }
}

// A failed run leaves none of the stills it wrote, whole or cut (a PNG cut
// short, empty BMP files); a file that was there before and is no name of
// the run stays.
TEST_F(QovConvFullDisk, StillsWrittenBeforeTheFailureAreRemoved) {
  ASSERT_EQ(run("seq.bmp", -1), 0) << readText(err);
  const uint64_t sizes[] = {size("seq0.bmp"), size("seq1.bmp"), size("seq2.bmp")};
  const uint64_t writes = sizes[0] + sizes[1] + sizes[2];
  qovtest::writeFile(dir.file("seq.txt"), std::string("kept"));
  struct Case {
    int64_t limit;
    int failed;  // the first still that failed
    int tried;   // stills written or tried
  };
  const Case cases[] = {
      {0, 0, 3},
      {300, 0, 3},
      {static_cast<int64_t>(sizes[0] + 10), 1, 3},
      {static_cast<int64_t>(writes) - 1, 2, 3},
      // Every byte written, but the system refuses the last close.
      {static_cast<int64_t>(writes), 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " of " << writes);
    for (int i = 0; i < 3; ++i)
      std::filesystem::remove(dir.file("seq" + std::to_string(i) + ".bmp"));
    EXPECT_EQ(run("seq.bmp", c.limit), 1);
    const std::string failed = dir.file("seq" + std::to_string(c.failed) + ".bmp");
    EXPECT_EQ(readText(err), "qovconv: Error writing the output file " + failed + ". The " +
                                 std::to_string(c.tried) + " still images written were removed.\n");
    EXPECT_EQ(readText(out), "");
    for (int i = 0; i < 3; ++i)
      EXPECT_FALSE(std::filesystem::exists(dir.file("seq" + std::to_string(i) + ".bmp"))) << i;
    EXPECT_EQ(readText(dir.file("seq.txt")), "kept");
  }
  // A PNG cut in the middle of its data.
  ASSERT_EQ(run("big.png", -1), 0) << readText(err);
  const auto half = static_cast<int64_t>(size("big0.png") / 2);
  for (int i = 0; i < 3; ++i)
    std::filesystem::remove(dir.file("big" + std::to_string(i) + ".png"));
  EXPECT_EQ(run("big.png", half), 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(std::filesystem::exists(dir.file("big" + std::to_string(i) + ".png"))) << i;
}

TEST_F(QovConvFullDisk, TheInstalledToolIgnoresTheTestLimit) {
  for (const char* output : {"anim.flc", "seq.bmp", "tone.out.wav"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run(output, 0, qovtest::toolPath("qovconv")), 0) << readText(err);
    EXPECT_NE(readText(out).find(" bytes: "), std::string::npos) << readText(out);
  }
}

}  // namespace
