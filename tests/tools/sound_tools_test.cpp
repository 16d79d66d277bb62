// The tools' sound path, run as a user would: qovconv writing WAV files from
// WAV, headerless and list inputs through the sound switches, read back by
// sox; qovinfo's sound lines; and the refusals, which leave no output behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::toolPath;

class SoundToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(conv)) << conv << " is not built";
    // 4 s of two tones, one to each channel, 44100 Hz 16-bit stereo.
    ASSERT_EQ(sox("-n -r 44100 -b 16 -c 2 " + q("src.wav") + " synth 4 sine 440 sine 660"), 0);
  }

  std::string q(const std::string& name) const { return qovtest::shellQuoted(dir.file(name)); }
  int sox(const std::string& args) {
    return qovtest::runCommand("sox " + args + " 2>'" + err + "'");
  }
  // Runs a tool (shell words already quoted); stdout and stderr go to out and
  // err.
  int run(const std::string& tool, const std::string& args, const std::string& prefix = "") {
    return qovtest::runCommand(prefix + qovtest::shellQuoted(tool) + " " + args + " >'" + out +
                               "' 2>'" + err + "'");
  }
  // One figure of `sox --i` or `soxi` (the same reader under two names, both
  // asked): -r rate, -b bits, -c channels, -s sample frames.
  std::string soxInfo(const char* command, const char* flag, const std::string& name) {
    const std::string text = dir.file("soxinfo.txt");
    qovtest::runCommand(std::string(command) + " " + flag + " " + q(name) + " >'" + text +
                        "' 2>&1");
    std::string value = readText(text);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
      value.pop_back();
    return value;
  }
  // The sound bytes of a file as sox reads them, after the effects given.
  std::vector<unsigned char> soxRaw(const std::string& name, const std::string& effects = "") {
    const std::string raw = dir.file("soxraw.raw");
    EXPECT_EQ(sox(q(name) + " -t raw '" + raw + "' " + effects), 0) << readText(err);
    return qovtest::readFile(raw);
  }
  // A WAV file's format as sox sees it.
  void expectWave(const std::string& name, uint32_t rate, uint32_t bits, uint32_t channels) {
    for (const char* command : {"sox --i", "soxi"}) {
      EXPECT_EQ(soxInfo(command, "-r", name), std::to_string(rate)) << command;
      EXPECT_EQ(soxInfo(command, "-b", name), std::to_string(bits)) << command;
      EXPECT_EQ(soxInfo(command, "-c", name), std::to_string(channels)) << command;
    }
  }
  uint64_t framesOf(const std::string& name) {
    const std::string a = soxInfo("sox --i", "-s", name), b = soxInfo("soxi", "-s", name);
    EXPECT_EQ(a, b);
    return std::stoull(a);
  }

  qovtest::TempDir dir;
  std::string conv = toolPath("qovconv");
  std::string info = toolPath("qovinfo");
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(SoundToolsTest, SwitchSetsGiveTheAskedFormatAndLength) {
  constexpr uint64_t kSourceFrames = 4 * 44100;
  struct Case {
    const char* switches;
    uint32_t rate, bits, channels;
    uint64_t sourceFrames;   // the source frames the trimming leaves
    const char* soxEffects;  // when set: the output's bytes are sox's, exactly
  };
  const Case cases[] = {
      {"", 44100, 16, 2, kSourceFrames, ""},
      {"/S1000 /E3000", 44100, 16, 2, 2 * 44100, "trim 1 2"},
      {"/S3500 /E9000", 44100, 16, 2, 44100 / 2, "trim 3.5"},
      {"/R8000 /-R", 44100, 16, 2, kSourceFrames, ""},  // a later /-R cancels /R
      {"/B8", 44100, 8, 2, kSourceFrames, nullptr},
      {"/R22050 /B8 /C1", 22050, 8, 1, kSourceFrames, nullptr},
      {"/R11025 /S500", 11025, 16, 2, kSourceFrames - 44100 / 2, nullptr},
      {"/R7999 /S1000 /E3000", 7999, 16, 2, 2 * 44100, nullptr},
      {"/C1 /R48000", 48000, 16, 1, kSourceFrames, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    ASSERT_EQ(run(conv, q("src.wav") + " " + q("out.WAV") + " " + c.switches), 0) << readText(err);
    expectWave("out.WAV", c.rate, c.bits, c.channels);
    const uint64_t frames = framesOf("out.WAV");
    // Same rate: every source frame. Down: one frame for each box of source
    // frames, the last box maybe short. Up: the interpolating converter stops
    // once it has read the last source frame ahead, so the frames toward it
    // (two source frames' worth at most) are not made.
    const uint64_t exact = c.sourceFrames * c.rate / 44100;
    if (c.rate == 44100) {
      EXPECT_EQ(frames, c.sourceFrames);
    } else if (c.rate < 44100) {
      EXPECT_EQ(frames, (c.sourceFrames * c.rate + 44099) / 44100);
    } else {
      EXPECT_LE(frames, exact);
      EXPECT_GE(frames + 2 * (c.rate / 44100 + 1) + 1, exact);
    }
    const uint64_t bytes = std::filesystem::file_size(dir.file("out.WAV"));
    EXPECT_EQ(bytes, 44 + (frames * c.channels * c.bits / 8 + 1) / 2 * 2);
    EXPECT_EQ(readText(out), "qovconv: " + std::to_string(frames) + " sample frames, " +
                                 std::to_string(bytes) + " bytes: " + std::to_string(c.rate) +
                                 " Hz " + std::to_string(c.bits) + "-bit " +
                                 (c.channels == 1 ? "mono" : "stereo") + " WAV\n");
    if (c.soxEffects) {
      EXPECT_EQ(soxRaw("out.WAV"), soxRaw("src.wav", c.soxEffects));
    }
    std::filesystem::remove(dir.file("out.WAV"));
  }
}

TEST_F(SoundToolsTest, HeaderlessInputConverts) {
  struct Case {
    const char* switches;
    const char* soxFormat;  // the raw file's format, as sox writes it
    size_t headerBytes;
    uint32_t rate, bits, channels;
  };
  const Case cases[] = {
      {"/Y4 /D22050 /K1000", "-r 22050 -b 16 -c 2 -e signed", 1000, 22050, 16, 2},
      {"/Y1 /D8000", "-r 8000 -b 8 -c 1 -e unsigned", 0, 8000, 8, 1},
      {"/Y64003", "-r 8000 -b 16 -c 2 -e signed", 0, 8000, 16, 2},  // a format word as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    ASSERT_EQ(sox(q("src.wav") + " " + c.soxFormat + " -t raw " + q("sound.raw")), 0);
    const std::vector<unsigned char> sound = qovtest::readFile(dir.file("sound.raw"));
    // A header of bytes that are not silence, so that a wrong skip shows.
    std::vector<unsigned char> file(c.headerBytes, 0x5A);
    file.insert(file.end(), sound.begin(), sound.end());
    qovtest::writeFile(dir.file("input.pcm"), file);

    ASSERT_EQ(run(conv, q("input.pcm") + " " + q("out.wav") + " " + c.switches), 0)
        << readText(err);
    expectWave("out.wav", c.rate, c.bits, c.channels);
    EXPECT_EQ(framesOf("out.wav"), 4u * c.rate);
    EXPECT_EQ(soxRaw("out.wav"), sound);
    std::filesystem::remove(dir.file("out.wav"));
  }
}

TEST_F(SoundToolsTest, ListOfTwoWavsPlaysOneAfterTheOther) {
  ASSERT_EQ(sox("-n -r 22050 -b 8 -c 1 " + q("a.wav") + " synth 1 sine 300"), 0);
  ASSERT_EQ(sox("-n -r 22050 -b 8 -c 1 " + q("b.wav") + " synth 1.5 square 500"), 0);
  qovtest::writeFile(dir.file("both.lst"), dir.file("a.wav") + "\n" + dir.file("b.wav") + "\n");

  ASSERT_EQ(run(conv, q("both.lst") + " " + q("both.wav")), 0) << readText(err);
  expectWave("both.wav", 22050, 8, 1);
  EXPECT_EQ(framesOf("both.wav"), 55125u);
  // The canonical header, and a pad byte after the odd data that the RIFF
  // size counts.
  const std::vector<unsigned char> file = qovtest::readFile(dir.file("both.wav"));
  // clang-format off
  const std::vector<unsigned char> header = {
      'R', 'I', 'F', 'F', 0x7A, 0xD7, 0, 0,  'W', 'A', 'V', 'E',  // 55170 - 8
      'f', 'm', 't', ' ', 16, 0, 0, 0,  1, 0,  1, 0,  // PCM, mono
      0x22, 0x56, 0, 0,  0x22, 0x56, 0, 0,  1, 0,  8, 0,  // 22050 Hz, bytes/s, frame, bits
      'd', 'a', 't', 'a', 0x55, 0xD7, 0, 0};  // 55125
  // clang-format on
  ASSERT_EQ(file.size(), 44u + 55125 + 1);
  EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 44), header);
  EXPECT_EQ(file.back(), 0);
  EXPECT_EQ(readText(out), "qovconv: 55125 sample frames, 55170 bytes: 22050 Hz 8-bit mono WAV\n");
  std::vector<unsigned char> both = soxRaw("a.wav");
  const std::vector<unsigned char> b = soxRaw("b.wav");
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(soxRaw("both.wav"), both);
}

TEST_F(SoundToolsTest, QovinfoShowsTheSoundOrItsAbsence) {
  ASSERT_EQ(sox("-n -r 22050 -b 8 -c 1 " + q("tone.wav") + " synth 1.5 sine 300"), 0);
  ASSERT_EQ(run(info, q("tone.wav")), 0) << readText(err);
  const std::string text = readText(out);
  for (const char* line :
       {"sound:      yes\n", "sound kind: 1 (Wave)\n", "sound rate: 22050 Hz\n", "sound bits: 8\n",
        "channels:   1\n", "sound data: 33075 bytes\n", "duration:   0:00:01.500\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  ASSERT_EQ(qovtest::runCommand("convert-im6.q16 -size 16x16 xc:navy PNG24:" + q("still.png")), 0);
  ASSERT_EQ(run(info, q("still.png")), 0) << readText(err);
  const std::string still = readText(out);
  EXPECT_NE(still.find("size:       16 x 16\n"), std::string::npos) << still;
  EXPECT_NE(still.find("sound kind: no sound\n"), std::string::npos) << still;
  EXPECT_EQ(still.find("sound rate"), std::string::npos) << still;
}

TEST_F(SoundToolsTest, RefusalsExplainAndLeaveNoOutput) {
  qovtest::writeFile(dir.file("kept.wav"), std::string("not to be replaced"));
  ASSERT_EQ(qovtest::runCommand("convert-im6.q16 -size 16x16 xc:navy PNG24:" + q("still.png")), 0);
  // Sparse: 4.5 GB of 8-bit mono silence that would pass what a WAV holds.
  {
    std::ofstream(dir.file("huge.pcm")).close();
    std::filesystem::resize_file(dir.file("huge.pcm"), 4'500'000'000ull);
  }
  struct Case {
    std::string args;
    std::string prefix;  // shell words before the tool
    int status;
    std::string message;
    std::string output;  // must not be there afterwards (kept.wav: unchanged)
  };
  const Case cases[] = {
      {q("src.wav") + " " + q("x.wav") + " /Q3", "", 2, "unknown switch or argument: /Q3", "x.wav"},
      {q("src.wav") + " " + q("x.wav") + " /B24", "", 2, "/B takes 8 or 16", "x.wav"},
      {q("src.wav") + " " + q("x.wav") + " /C3", "", 2, "/C takes 1 or 2", "x.wav"},
      {q("missing.wav") + " " + q("x.wav"), "", 1,
       dir.file("missing.wav") + ": Error opening the audio input file.", "x.wav"},
      {q("still.png") + " " + q("x.wav"), "", 1, "Error opening the audio input file.", "x.wav"},
      {q("src.wav") + " " + q("nowhere/x.wav"), "", 1,
       "cannot create " + dir.file("nowhere/x.wav") + ": No such file or directory",
       "nowhere/x.wav"},
      {q("src.wav") + " " + q("src.wav"), "", 1,
       "Output filename must be different than the input filename.", ""},
      {q("src.wav") + " " + q("kept.wav"), "", 1, "kept.wav exists; not overwritten", ""},
      {q("huge.pcm") + " " + q("x.wav") + " /Y1 /D8000", "", 1,
       "passes the 4 GiB a WAV file can describe", "x.wav"},
      // A file-size limit of 64 KiB: the writes past it fail like a full disk.
      {q("src.wav") + " " + q("x.wav"), "ulimit -f 64; ", 1, "error writing", "x.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + c.args);
    EXPECT_EQ(run(conv, c.args, c.prefix), c.status);
    const std::string text = readText(err);
    EXPECT_NE(text.find("qovconv: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(readText(out), "");
    if (!c.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)));
    }
    EXPECT_EQ(readText(dir.file("kept.wav")), "not to be replaced");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("src.wav")));
}

}  // namespace
