// The tools on movies read through the media framework: qovinfo shows the
// container and streams, qovconv converts pictures and sound, and a movie
// whose decoder this build lacks says which one.
#include <gtest/gtest.h>

#include <string>

#include "support/movie_fixtures.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

// Each test starts a tool as a separate process and judges it by its exit status and by the text
// it leaves in two files of the test's own folder.
class MovieToolsTest : public testing::Test {
 protected:
  // The arguments go into the shell command as they stand, so callers quote each path themselves.
  // Both output files are overwritten on every call, so a test must read the text it needs before
  // the next run.
  int run(const char* tool, const std::string& args) {
    return qovtest::runCommand(shellQuoted(qovtest::toolPath(tool)) + " " + args + " >" +
                               shellQuoted(out) + " 2>" + shellQuoted(err));
  }
  qovtest::TempDir dir;
  // These initialisers call dir.file, so dir has to stay declared above them.
  const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
};

TEST_F(MovieToolsTest, InfoShowsContainerStreamsAndSound) {
  const std::string movie = qovtest::testMovies().vp8Vorbis;
  ASSERT_EQ(run("qovinfo", shellQuoted(movie)), 0) << readText(err);
  const std::string text = readText(out);
  // The closing newline in an entry pins the value's end: "frames:     10\n" does not match a
  // count of 100.
  for (const char* line :
       {"kind:       34 (DirectShow)\n", "size:       64 x 48\n", "rate:       25.00 fps (25/1)\n",
        "frames:     10\n", "container:  WebM\n",
        "stream 0:   video VP8, 64 x 48, 25.00 fps (25/1) (decoded by vp8dec)\n",
        "stream 1:   audio Vorbis, 22050 Hz, 2 channels (decoded by vorbisdec)\n",
        "sound kind: 7 (DirectShow)\n", "sound rate: 22050 Hz\n", "channels:   2\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  ASSERT_EQ(run("qovinfo", "--json " + shellQuoted(movie)), 0) << readText(err);
  // One unbroken string from the container to the first stream's decoder, so a change in key order
  // or spacing fails here too.
  EXPECT_NE(readText(out).find("\"movie\": {\"container\": \"WebM\", \"streams\": [{\"kind\": "
                               "\"video\", \"codec\": \"VP8\", \"decoder\": \"vp8dec\""),
            std::string::npos)
      << readText(out);
}

TEST_F(MovieToolsTest, ConvConvertsPicturesAndSound) {
  const std::string movie = qovtest::testMovies().theoraOgg;
  // The FLIC and PNG outputs are checked by exit status alone; the AVI and WAV files are read back
  // with qovinfo below.
  for (const char* output : {"m.flc", "m.avi", "m0001.png", "m.wav"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run("qovconv", "--yes " + shellQuoted(movie) + " " + shellQuoted(dir.file(output))),
              0)
        << readText(err);
  }
  ASSERT_EQ(run("qovinfo", shellQuoted(dir.file("m.avi"))), 0);
  const std::string avi = readText(out);
  EXPECT_NE(avi.find("frames:     10\n"), std::string::npos) << avi;
  EXPECT_NE(avi.find("sound rate: 44100 Hz\n"), std::string::npos) << avi;
  ASSERT_EQ(run("qovinfo", shellQuoted(dir.file("m.wav"))), 0);
  // At 44100 Hz and 2 bytes per sample frame, 35280 bytes are 17640 sample frames, or 0.4 s.
  EXPECT_NE(readText(out).find("sound data: 35280 bytes\n"), std::string::npos) << readText(out);
}

TEST_F(MovieToolsTest, AMissingDecoderIsNamed) {
  // MPEG-4 video in Matroska: no installed element decodes it.
  const std::string movie = dir.file("mpeg4.mkv");
  // The frames are really JPEG pictures; capssetter with join=false replaces their caps outright,
  // so the muxer records them as MPEG-4.
  ASSERT_TRUE(qovtest::gstLaunch(
      "videotestsrc num-buffers=3 ! video/x-raw,width=16,height=16,framerate=10/1 ! jpegenc ! "
      "capssetter join=false caps=video/mpeg,mpegversion=4,systemstream=false,width=16,height=16,"
      "framerate=10/1 ! matroskamux ! filesink location=" +
          movie,
      movie));
  for (const char* tool : {"qovinfo", "qovconv"}) {
    SCOPED_TRACE(tool);
    // qovinfo takes only the input, while qovconv also needs an output name.
    const std::string args = std::string(tool) == "qovinfo" ? shellQuoted(movie)
                                                            : "--yes " + shellQuoted(movie) + " " +
                                                                  shellQuoted(dir.file("x.flc"));
    EXPECT_EQ(run(tool, args), 1);
    EXPECT_NE(readText(err).find(movie + ": no decoder for MPEG-4 Video in this build\n"),
              std::string::npos)
        << readText(err);
  }
}

}  // namespace
