// A movie as a phone makes it: H.264 High with B-frames at 1920 x 1080 and
// 29.97 frames a second, AAC stereo sound, and a rotation tag in the MP4.
// qovconv turns it into an AVI with sound and into numbered stills.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/aac_tone_writer.h"
#include "support/gst_pull.h"
#include "support/movie_fixtures.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

constexpr int kFrames = 12;

class PhoneMovieTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    qovtest::startGstreamer();
    qovtest::AacTone tone;
    tone.channels = 2;
    // About as long as the pictures (17 AAC frames and the encoder's closing
    // one): the frame count comes from the movie's duration, which is its
    // longest track's, so longer sound would add frames that repeat the last.
    tone.samples = 17 * qovtest::kAacFrameSamples;
    const qovtest::AacStream sound = qovtest::encodeAacTone(tone, false);
    movie_ = new std::string(folder().file("phone clip.mp4"));
    made_ =
        !sound.frames.empty() &&
        qovtest::writeAacMp4(sound, *movie_,
                             "videotestsrc num-buffers=" + std::to_string(kFrames) +
                                 " pattern=ball ! video/x-raw,format=I420,width=1920,height=1080,"
                                 "framerate=30000/1001 ! x264enc speed-preset=ultrafast bframes=2 "
                                 "threads=2 ! video/x-h264,profile=high ! "
                                 "taginject tags=\"image-orientation=rotate-90\" ! mux.");
  }
  static void TearDownTestSuite() {
    delete movie_;
    movie_ = nullptr;
  }
  static qovtest::TempDir& folder() {
    static qovtest::TempDir d;
    return d;
  }

  int run(const char* tool, const std::string& args) {
    return qovtest::runCommand(shellQuoted(qovtest::toolPath(tool)) + " " + args + " >" +
                               shellQuoted(out) + " 2>" + shellQuoted(err));
  }
  static std::string* movie_;
  static bool made_;
  qovtest::TempDir dir;
  const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
};
std::string* PhoneMovieTest::movie_ = nullptr;
bool PhoneMovieTest::made_ = false;

TEST_F(PhoneMovieTest, ConvertsToAviWithSoundAndToStills) {
  ASSERT_TRUE(made_);
  ASSERT_EQ(run("qovinfo", shellQuoted(*movie_)), 0) << readText(err);
  const std::string info = readText(out);
  // The rotation tag is not applied: pictures come as they are stored.
  for (const char* line : {"size:       1920 x 1080\n", "rate:       29.97 fps (30000/1001)\n",
                           "frames:     12\n", "sound rate: 44100 Hz\n", "channels:   2\n",
                           "(decoded by qovh264dec)", "(decoded by qovaacdec)"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }

  const std::string avi = dir.file("phone.avi");
  ASSERT_EQ(run("qovconv", "--yes " + shellQuoted(*movie_) + " " + shellQuoted(avi)), 0)
      << readText(err);
  ASSERT_EQ(run("qovinfo", shellQuoted(avi)), 0) << readText(err);
  const std::string written = readText(out);
  for (const char* line : {"size:       1920 x 1080\n", "frames:     12\n",
                           "sound rate: 44100 Hz\n", "channels:   2\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << written;
  }

  ASSERT_EQ(run("qovconv", "--yes --last 3 " + shellQuoted(*movie_) + " " +
                               shellQuoted(dir.file("still.png"))),
            0)
      << readText(err);
  for (const char* still : {"still0.png", "still1.png", "still2.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(still))) << still;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("still3.png")));
}

}  // namespace
