// The tools on a Quintor movie: qovinfo shows its version and tracks, and
// qovconv turns it into a FLIC animation (read back frame by frame) and its
// sound into a WAV file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qovutil.h"
#include "quintor/quint.h"
#include "support/quintor_file.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::Bytes;
using qovtest::readText;
using qovtest::shellQuoted;

constexpr uint32_t kWidth = 16, kHeight = 8, kFrames = 4;

// Palette indices, row by row. Frame f has a bar of index 200, four columns wide from column 4 *
// f, over a background of two alternating indices below 6. In frame 1 the bar covers columns 4 to
// 7 and pixel 0 is (0 + 1) % 6 = 1.
std::vector<Bytes> pictures() {
  std::vector<Bytes> out;
  for (uint32_t f = 0; f < kFrames; ++f) {
    Bytes p(kWidth * kHeight);
    for (uint32_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<uint8_t>((i % kWidth) / 4 == f ? 200 : (i * 3 + f) % 6);
    out.push_back(p);
  }
  return out;
}

class QuintorToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::array<uint8_t, 768> palette{};
    // The remainder keeps components within 0 to 63. Entries 0 to 5 and 200, the ones the pictures
    // use, all get different colours.
    for (size_t i = 0; i < palette.size(); ++i)
      palette[i] = static_cast<uint8_t>(i * 11 % 64);
    qovtest::QuintPictures p{kWidth, kHeight, false, pictures(), {palette}};
    qovtest::QuintMovie m = qovtest::quintorPictureMovie(p);
    m.frameRate = 50;  // 20 frames a second
    // The index counts from 0 but qovinfo numbers tracks from 1, so this is its track 3. A bare
    // rate without flags means 8-bit mono PCM.
    m.tracks[2] = 8000;
    m.tracks[4] = 22050 | qov::quintor::kQuint16Bit | qov::quintor::kQuintStereo |
                  qov::quintor::kQuintCompressed | qov::quintor::kQuintZelk |
                  qov::quintor::kQuintZelkVariant;
    // 400 bytes at 8000 Hz last 50 ms, one frame at 20 a second. The value 100 + f tells which
    // frame a byte came from.
    for (uint32_t f = 0; f < kFrames; ++f)
      m.frames[f].sound[2] = qovtest::pcmChunk(Bytes(400, static_cast<unsigned char>(100 + f)));
    qovtest::writeFile(dir.file("movie.qnt"), qovtest::quintorFile(m));
  }

  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }
  int run(const char* tool, const std::string& args) {
    return qovtest::runCommand(shellQuoted(qovtest::toolPath(tool)) + " " + args + " >" +
                               shellQuoted(out) + " 2>" + shellQuoted(err));
  }

  qovtest::TempDir dir;
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(QuintorToolsTest, InfoShowsVersionAndTracks) {
  ASSERT_EQ(run("qovinfo", q("movie.qnt")), 0) << readText(err);
  const std::string text = readText(out);
  for (const char* line : {"kind:       129 (Quintor)\n", "size:       16 x 8\n", "frames:     4\n",
                           "rate:       20.00 fps (20/1)\n", "version:    2\n",
                           "tracks:     3: 8000 Hz, 8-bit, mono, PCM\n",
                           "            5: 22050 Hz, 16-bit, stereo, Zelk audio (cosine)\n",
                           "sound kind: 2 (Quintor)\n", "sound rate: 8000 Hz\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  ASSERT_EQ(run("qovinfo", "--json " + q("movie.qnt")), 0) << readText(err);
  const std::string verdict = dir.file("jq.txt");
  // -c puts the object on one line, so the whole text can be compared, key order included.
  qovtest::runCommand("jq -c .pictures.quintor " + shellQuoted(out) + " >" + shellQuoted(verdict));
  EXPECT_EQ(readText(verdict),
            "{\"version\":2,\"tracks\":[{\"track\":3,\"rate\":8000,\"bits\":8,\"channels\":1,"
            "\"coding\":\"PCM\"},{\"track\":5,\"rate\":22050,\"bits\":16,\"channels\":2,"
            "\"coding\":\"Zelk audio (cosine)\"}]}\n")
      << readText(out);
}

TEST_F(QuintorToolsTest, ConvertsPicturesAndSound) {
  ASSERT_EQ(run("qovconv", q("movie.qnt") + " " + q("anim.flc")), 0) << readText(err);
  QOVFlic* flic = QOVFlicOpen(dir.file("anim.flc").c_str());
  ASSERT_NE(flic, nullptr);
  EXPECT_EQ(flic->FrameCount, kFrames);
  // Rows are Pitch bytes apart, which may exceed the width, so the loop below compares kWidth
  // bytes of each row.
  std::vector<uint8_t> buffer(flic->Pitch * flic->Rows);
  const std::vector<Bytes> want = pictures();
  // A FLIC frame may hold only the changes from the one before, so the frames are read in order
  // into one buffer that is not cleared.
  for (uint32_t f = 0; f < kFrames; ++f) {
    QOVFlicGetNext(flic, buffer.data());
    for (uint32_t y = 0; y < kHeight; ++y)
      EXPECT_EQ(std::memcmp(buffer.data() + y * flic->Pitch, want[f].data() + y * kWidth, kWidth),
                0)
          << "frame " << f << " row " << y;
  }
  QOVFlicClose(flic);

  // The first track with sound is track 3: 8-bit PCM, 400 bytes a frame.
  ASSERT_EQ(run("qovconv", q("movie.qnt") + " " + q("sound.wav")), 0) << readText(err);
  const Bytes wav = qovtest::readFile(dir.file("sound.wav"));
  ASSERT_EQ(wav.size(), 44u + kFrames * 400);
  // Looks past the 44-byte header at the eighth byte of each frame's 400: for frame 2, offset 44 +
  // 800 + 7 = 851 must hold 102.
  for (uint32_t f = 0; f < kFrames; ++f)
    EXPECT_EQ(wav[44 + f * 400 + 7], 100 + f);
}

}  // namespace
