// qovconv writing AVI: pictures and the input's sound, paced against the
// frames, that GStreamer plays back; the compressor options; a full disk
// leaves no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"
#include "support/wave_writer.h"
#include "support/zelk_movies.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

class QovConvAvi : public testing::Test {
 protected:
  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }
  int run(const std::string& args, const std::string& env = "",
          const std::string& tool = qovtest::toolPath("qovconv")) {
    return qovtest::runCommand(env + shellQuoted(tool) + " --quiet " + args + " >" +
                               shellQuoted(out) + " 2>" + shellQuoted(err));
  }
  // The bytes GStreamer's demuxer gives for one of the file's pads.
  std::vector<unsigned char> demuxed(const std::string& avi, const char* pad,
                                     const char* convert = "") {
    const std::string file = dir.file("pad.bin");
    std::filesystem::remove(file);
    const int status = qovtest::runCommand(
        "gst-launch-1.0 -q filesrc location=" + q(avi) + " ! avidemux name=d d." + pad + " ! " +
        convert + "filesink location=" + shellQuoted(file) + " >/dev/null 2>&1");
    EXPECT_EQ(status, 0) << pad;
    return std::filesystem::exists(file) ? qovtest::readFile(file) : std::vector<unsigned char>{};
  }

  qovtest::TempDir dir;
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

// A movie with a sound track: the AVI holds every frame and the sound the
// WAV output of the same movie holds, up to the length of the pictures.
TEST_F(QovConvAvi, PicturesAndSoundOfTheInput) {
  const std::vector<qovtest::ZelkSound> sounds = {qovtest::zelkToneTrack(22050, 2, true, 15, 1.0)};
  qovtest::writeFile(dir.file("movie.zlk"),
                     qovtest::zelkFile(qovtest::zelkMovieWithSound(15, sounds)));
  for (const char* codec : {"raw", "mjpeg"}) {
    SCOPED_TRACE(codec);
    std::filesystem::remove(dir.file("movie.avi"));
    ASSERT_EQ(run("--codec " + std::string(codec) + " " + q("movie.zlk") + " " + q("movie.avi")), 0)
        << readText(err);
    EXPECT_NE(readText(out).find("qovconv: 15 frames, "), std::string::npos) << readText(out);
    const char* decode = std::string(codec) == "raw" ? "" : "jpegdec ! ";
    const std::vector<unsigned char> video =
        demuxed(dir.file("movie.avi"), "video_0",
                (std::string(decode) + "videoconvert ! video/x-raw,format=BGRx ! ").c_str());
    EXPECT_EQ(video.size(), 15u * 16 * 16 * 4);
    const std::vector<unsigned char> sound = demuxed(dir.file("movie.avi"), "audio_0");

    std::filesystem::remove(dir.file("movie.wav"));
    ASSERT_EQ(run(q("movie.zlk") + " " + q("movie.wav")), 0) << readText(err);
    const std::vector<unsigned char> wav = qovtest::readFile(dir.file("movie.wav"));
    ASSERT_GT(wav.size(), 44u);
    const std::vector<unsigned char> pcm(wav.begin() + 44, wav.end());
    // One second of pictures at 15 frames a second: 22050 x 4 bytes.
    ASSERT_EQ(sound.size(), 88200u);
    ASSERT_GE(pcm.size(), sound.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), pcm.begin()));
  }
}

// --sound gives pictures without sound a track from a sound file: the
// lead and each frame's share of it, up to the length of the pictures.
TEST_F(QovConvAvi, SoundFromASoundFile) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(qovtest::makeTestPicture(dir.file("shot000" + std::to_string(i) + ".png"), 16, 8));
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>((i % 80) * 400 - 16000);
  const std::vector<unsigned char> pcm = qovtest::samples16(tone);
  qovtest::writeFile(dir.file("tone.wav"), qovtest::canonicalWave(8000, 16, 1, pcm));
  // Three frames at 2 a second: 1.5 s, 24000 bytes of the tone's 32000.
  ASSERT_EQ(run("--codec raw --fps 2 --sound " + q("tone.wav") + " " + q("shot????.png*1-3") + " " +
                q("s.avi")),
            0)
      << readText(err);
  const std::vector<unsigned char> sound = demuxed(dir.file("s.avi"), "audio_0");
  ASSERT_EQ(sound.size(), 24000u);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), pcm.begin()));

  std::filesystem::remove(dir.file("s.avi"));
  EXPECT_EQ(
      run("--codec raw --sound " + q("none.wav") + " " + q("shot????.png*1-3") + " " + q("s.avi")),
      1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.avi")));
}

TEST_F(QovConvAvi, CompressorOptionsAreChecked) {
  ASSERT_TRUE(qovtest::makeTestPicture(dir.file("p.png"), 16, 8));
  for (const char* bad : {"--codec xvid", "--quality 0", "--quality 101", "--quality x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(std::string(bad) + " " + q("p.png") + " " + q("p.avi")), 2);
    EXPECT_NE(readText(err).find("bad value for --"), std::string::npos) << readText(err);
  }
  // --quality alone means Motion-JPEG.
  ASSERT_EQ(run("--quality 50 " + q("p.png") + " " + q("p.avi")), 0) << readText(err);
  const std::vector<unsigned char> bytes = qovtest::readFile(dir.file("p.avi"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("MJPG"), std::string::npos);
}

// A full disk at the first write, inside the frames and at the close: the
// run fails and the AVI file is gone.
TEST_F(QovConvAvi, FullDiskRemovesTheFile) {
  ASSERT_TRUE(qovtest::makeTestPicture(dir.file("p.png"), 64, 48));
  ASSERT_EQ(run("--codec raw " + q("p.png") + " " + q("p.avi")), 0) << readText(err);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(dir.file("p.avi")));
  for (const int64_t limit : {int64_t{0}, int64_t{3000}, size - 1}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(dir.file("p.avi"));
    EXPECT_EQ(run("--codec raw " + q("p.png") + " " + q("p.avi"),
                  "QOV_TEST_WRITE_LIMIT=" + std::to_string(limit) + " ",
                  qovtest::toolPath("qovconv_seam")),
              1);
    EXPECT_EQ(readText(err), "qovconv: Error writing the output file " + dir.file("p.avi") +
                                 ". The incomplete file was removed.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.avi")));
  }
}

}  // namespace
