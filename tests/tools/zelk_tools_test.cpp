// The tools on a Zelk movie: qovinfo shows its version, decoded and
// delivered size, scaling mode, frames, rate, key frames, alpha, grey, the
// planes its frames carry and tracks (also as JSON, and for a movie inside a program file), and
// qovconv turns each of its sound tracks into a WAV file holding the decoded sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pe_writer.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"
#include "support/zelk_movies.h"

namespace {

using qovtest::Bytes;
using qovtest::readText;
using qovtest::shellQuoted;

// Runs qovinfo and qovconv through the shell on movies built in a temporary folder, and checks
// their exit status, text, JSON and WAV output. SetUp writes one grey movie of six frames with two
// sound tracks, and keeps the tracks in sounds, from which the tests take the expected ids and
// samples. Each run sends its output to the same two files, so a test has to read the text before
// it starts the next tool. The JSON checks also need jq on the path.
class ZelkToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The two tracks differ in rate, channel count and coding, so output that mixes them up cannot
    // match.
    sounds = {qovtest::zelkToneTrack(22050, 2, true, 6, 0.4),
              qovtest::zelkToneTrack(8000, 1, false, 6, 0.4)};
    qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(6, sounds, 4);
    m.version = 'g';
    m.width = 20;
    m.height = 12;
    m.headerFlags = 3u << 28 | 0x20000;  // width doubled, grey
    qovtest::zelkBlackVideo(m);
    movie = qovtest::zelkFile(m);
    qovtest::writeFile(dir.file("movie.zlk"), movie);
  }

  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }
  int run(const char* tool, const std::string& args) {
    return qovtest::runCommand(shellQuoted(qovtest::toolPath(tool)) + " " + args + " >" +
                               shellQuoted(out) + " 2>" + shellQuoted(err));
  }

  // dir has to stay declared before out and err: members are initialised in this order, and both
  // paths are built from dir.
  qovtest::TempDir dir;
  std::vector<qovtest::ZelkSound> sounds;
  Bytes movie;
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(ZelkToolsTest, InfoShowsTheMovieAndItsTracks) {
  // The same movie placed inside a program file must give the same report, so both files go
  // through identical checks.
  qovtest::writeFile(dir.file("player.exe"), qovtest::programWith(movie));
  for (const char* file : {"movie.zlk", "player.exe"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(run("qovinfo", q(file)), 0) << readText(err);
    const std::string text = readText(out);
    const std::string first = "tracks:     0: 22050 Hz, 16-bit, stereo, Zelk audio (cosine), id " +
                              std::to_string(sounds[0].entry.id) + "\n";
    // Only the first track line carries the label; this one starts with twelve blanks, the width
    // of "tracks:" and its padding.
    const std::string second = "            1: 8000 Hz, 16-bit, mono, Zelk audio (Fourier), id " +
                               std::to_string(sounds[1].entry.id) + "\n";
    // The closing newline is part of each search, so "frames:     6" cannot be satisfied by 60.
    // The shown size is 40 x 12 because scaling mode 3 doubles the decoded width of 20.
    for (const std::string& line :
         {std::string("kind:       131 (Zelk)\n"), std::string("size:       40 x 12\n"),
          std::string("frames:     6\n"), std::string("rate:       15.00 fps (15/1)\n"),
          std::string("alpha:      no\n"), std::string("version:    g\n"),
          std::string("decoded:    20 x 12\n"), std::string("scaling:    mode 3\n"),
          std::string("key frames: 2\n"), std::string("grey:       yes\n"),
          std::string("planes:     luma 20 x 12\n"), first, second,
          std::string("sound kind: 6 (Zelk)\n"), std::string("sound rate: 22050 Hz\n")})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    ASSERT_EQ(run("qovinfo", "--json " + q(file)), 0) << readText(err);
    const std::string verdict = dir.file("jq.txt");
    // The exit status of jq is not looked at: if it fails, the shell has still created the file,
    // and the comparison below fails on its content.
    qovtest::runCommand("jq -c .pictures.zelk " + shellQuoted(out) + " >" + shellQuoted(verdict));
    // jq -c prints the object on one line with its keys in their original order, so an added,
    // missing or moved key fails as well as a wrong value.
    EXPECT_EQ(readText(verdict),
              "{\"version\":\"g\",\"decoded_width\":20,\"decoded_height\":12,\"scaling\":3,"
              "\"key_frames\":2,\"alpha\":false,\"grey\":true,\"planes\":[\"luma\"],\"track_"
              "count\":2,\"tracks\":[{"
              "\"track\":0,\"id\":" +
                  std::to_string(sounds[0].entry.id) +
                  ",\"rate\":22050,\"bits\":16,\"channels\":2,\"coding\":\"Zelk audio "
                  "(cosine)\"},{\"track\":1,\"id\":" +
                  std::to_string(sounds[1].entry.id) +
                  ",\"rate\":8000,\"bits\":16,\"channels\":1,\"coding\":\"Zelk audio "
                  "(Fourier)\"}]}\n")
        << readText(out);
  }
}

// Which planes the frames carry follows the grey and alpha flags; chroma
// planes are half the decoded size, rounded up.
TEST_F(ZelkToolsTest, InfoShowsThePlanes) {
  struct Case {
    uint32_t flags;
    const char* text;
    const char* json;
  };
  // The odd size shows the rounding: 21 x 13 gives chroma planes of 11 x 7, where rounding down
  // would give 10 x 6. The last case sets both flags, 0x100000 | 0x20000: grey removes the two
  // chroma planes and alpha still follows luma.
  const Case cases[] = {
      {0, "luma 21 x 13, chroma 11 x 7 (cr, cb)", "[\"luma\",\"cr\",\"cb\"]"},
      {0x100000, "luma 21 x 13, chroma 11 x 7 (cr, cb), alpha 21 x 13",
       "[\"luma\",\"cr\",\"cb\",\"alpha\"]"},
      {0x20000, "luma 21 x 13", "[\"luma\"]"},
      {0x120000, "luma 21 x 13, alpha 21 x 13", "[\"luma\",\"alpha\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(2, {});
    m.width = 21;
    m.height = 13;
    m.headerFlags = c.flags;
    qovtest::zelkBlackVideo(m);
    qovtest::writeFile(dir.file("planes.zlk"), qovtest::zelkFile(m));
    ASSERT_EQ(run("qovinfo", q("planes.zlk")), 0) << readText(err);
    const std::string text = readText(out);
    // Without the newline, "luma 21 x 13" would also match the start of the longer lists with
    // chroma or alpha.
    EXPECT_NE(text.find(std::string("planes:     ") + c.text + "\n"), std::string::npos) << text;
    ASSERT_EQ(run("qovinfo", "--json " + q("planes.zlk")), 0) << readText(err);
    const std::string verdict = dir.file("jq.txt");
    qovtest::runCommand("jq -c .pictures.zelk.planes " + shellQuoted(out) + " >" +
                        shellQuoted(verdict));
    EXPECT_EQ(readText(verdict), std::string(c.json) + "\n");
  }
}

TEST_F(ZelkToolsTest, ConvertsEachTrackToWav) {
  for (uint32_t track = 0; track < 2; ++track) {
    SCOPED_TRACE(track);
    const std::string wav = "sound" + std::to_string(track) + ".wav";
    // Tracks are numbered from 0 after /T, in the order of sounds.
    ASSERT_EQ(run("qovconv", q("movie.zlk") + " " + q(wav) + " /T" + std::to_string(track)), 0)
        << readText(err);
    const Bytes file = qovtest::readFile(dir.file(wav));
    const Bytes want = qovtest::zelkDecodedSound(sounds[track]);
    // The 44 bytes are the WAV header: 12 for RIFF, 24 for the format chunk and 8 for the data
    // chunk's head. This has to be an ASSERT, since a shorter file would make begin() + 44 below
    // invalid.
    ASSERT_EQ(file.size(), 44 + want.size());
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), want);
    // The sample rate lies at byte 24 of the header, after 12 bytes of RIFF, 8 of chunk head, 2 of
    // format tag and 2 of channel count.
    EXPECT_EQ(qovtest::getLe32(file, 24), track == 0 ? 22050u : 8000u);
  }
}

}  // namespace
