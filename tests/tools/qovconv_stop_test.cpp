// How qovconv ends when it cannot do all it was asked: damaged input (frames
// or sound that cannot be read), a signal, a Cancel, existing files among the
// numbered stills. Run as a user would, through the real binaries; the
// tests' build of the tool (qovconv_seam) stands a script of user actions in
// for the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/quintor_file.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::Bytes;
using qovtest::readText;
using qovtest::shellQuoted;

class QovConvStop : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    std::filesystem::create_directory(dir.file("out"));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(picture("shot000" + std::to_string(i) + ".png", i), 0);
  }

  // A 64 x 48 picture with a circle at x = 15 i, in any format ImageMagick
  // writes.
  int picture(const std::string& name, int i) {
    const std::string x = std::to_string(i * 15);
    return qovtest::runCommand(
        "convert-im6.q16 -size 64x48 gradient:navy-orange -fill white "
        "-draw 'circle " +
        x + ",24 " + x + ",30' " + q(name));
  }

  // Runs `program` (qovconv by default) with the arguments (already quoted)
  // and the environment settings before it; stdout and stderr go to out and
  // err.
  int run(const std::string& args, const std::string& env = "",
          const std::string& program = "qovconv") {
    return qovtest::runCommand(env + " " + shellQuoted(qovtest::toolPath(program.c_str())) + " " +
                               args + " >" + shellQuoted(out) + " 2>" + shellQuoted(err));
  }

  // Starts qovconv without a terminal, SIGINT ignored when asked for (as a
  // shell starts a background job).
  pid_t start(const std::vector<std::string>& args, bool ignoreInterrupt) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    ::signal(SIGINT, ignoreInterrupt ? SIG_IGN : SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{tool.data()};
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }

  // A run of many frames (every input picture shown 1000 times), so that a
  // signal finds it at work.
  std::vector<std::string> longRun(const std::string& output) {
    return {"--quiet",
            "--fps",
            "1",
            "--out-fps",
            "1000",
            dir.file("shot????.png*1-3"),
            dir.file("out/" + output)};
  }

  // Files in out/, the folder the outputs go to.
  size_t outputCount() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
      (void)entry;
      ++n;
    }
    return n;
  }

  // Waits until out/ holds `n` files or the process ended.
  void waitForOutputs(pid_t pid, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (outputCount() < n && std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended before it was stopped";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(outputCount(), n);
  }

  // Reaps the process within 60 s; one still running then is killed and
  // the test fails. Returns its wait status.
  static int reap(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the process did not end";
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
  }

  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }

  qovtest::TempDir dir;
  std::string tool = qovtest::toolPath("qovconv");
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(QovConvStop, ASignalRemovesTheOutputAndEndsTheProcessByIt) {
  struct Case {
    int signal;
    const char* output;
    size_t wait;  // files in out/ before the signal is sent
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, "st.bmp", 4, "qovconv: stopped after"},
      {SIGINT, "st.bmp", 4, "qovconv: cancelled after"},
      {SIGTERM, "anim.flc", 2, "qovconv: stopped after"},
      {SIGINT, "anim.flc", 2, "qovconv: cancelled after"},
      {SIGTERM, "anim.avi", 2, "qovconv: stopped after"},
      {SIGINT, "anim.avi", 2, "qovconv: cancelled after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.output << " signal " << c.signal);
    // A file that was there before is no output of the run.
    qovtest::writeFile(dir.file("out/keep.txt"), std::string("kept"));
    const pid_t pid = start(longRun(c.output), false);
    waitForOutputs(pid, c.wait);
    ASSERT_EQ(kill(pid, c.signal), 0);
    const int status = reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(outputCount(), 1u) << "only keep.txt is left";
    EXPECT_EQ(readText(dir.file("out/keep.txt")), "kept");
    EXPECT_NE(readText(err).find(c.line), std::string::npos) << readText(err);
    EXPECT_NE(readText(err).find("the output was removed"), std::string::npos) << readText(err);
  }
}

TEST_F(QovConvStop, AnInterruptIgnoredAtTheStartStaysIgnored) {
  const pid_t pid = start(longRun("st.bmp"), true);
  waitForOutputs(pid, 3);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "SIGINT stopped it";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  status = reap(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(outputCount(), 0u);
}

// The Cancel button, then the question "Do you want to cancel?": yes, and a
// second Ctrl-C, cancel; no goes on.
TEST_F(QovConvStop, CancelRemovesWhatWasWrittenAndEndsAsInterrupted) {
  struct Case {
    const char* script;
    int status;
    size_t outputs;
  };
  const Case cases[] = {
      {"press frame 2 of;yes", 128 + SIGINT, 0},
      {"press frame 2 of;interrupt", 128 + SIGINT, 0},
      {"press frame 2 of;no", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));
    const std::string env = "QOV_TEST_SCRIPT=" + shellQuoted(c.script);
    // The shell reports a child ended by SIGINT as 130.
    EXPECT_EQ(run(q("shot????.png*1-3") + " " + q("out/st.bmp") + "; exit $?", env, "qovconv_seam"),
              c.status)
        << readText(err);
    EXPECT_EQ(outputCount(), c.outputs);
  }
}

TEST_F(QovConvStop, DamagedInputIsStatus3AndStrictOrUnreadableInputFails) {
  // A still whose pixel data is cut after a valid header (a PCX keeps its
  // palette at the end), and a FLIC cut in the middle of its frames.
  auto cut = [&](const std::string& from, const std::string& to, bool keepPalette) {
    const Bytes whole = qovtest::readFile(dir.file(from));
    const size_t tail = keepPalette ? 769 : 0;
    Bytes part(whole.begin(),
               whole.begin() + static_cast<long>(128 + (whole.size() - 128 - tail) / 2));
    part.insert(part.end(), whole.end() - static_cast<long>(tail), whole.end());
    qovtest::writeFile(dir.file(to), part);
  };
  for (const char* ext : {"png", "jpg", "pcx"}) {
    const std::string whole = std::string("whole.") + ext;
    ASSERT_EQ(picture(whole, 1), 0);
    cut(whole, std::string("bad.") + ext, ext == std::string("pcx"));
  }
  ASSERT_EQ(run(q("shot????.png*1-3") + " " + q("six.flc") + " /F1 /A2"), 0) << readText(err);
  cut("six.flc", "cut.flc", false);

  struct Case {
    std::string input;
    int status;  // without --strict; with it 1
    bool output;
  };
  const Case cases[] = {
      {"cut.flc", 3, true},
      {"bad.png", 1, false},
      {"bad.jpg", 1, false},
      {"bad.pcx", 1, false},
  };
  for (const Case& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(c.input + (strict ? " --strict" : ""));
      std::filesystem::remove(dir.file("out/anim.flc"));
      EXPECT_EQ(run(q(c.input) + " " + q("out/anim.flc") + (strict ? " --strict" : "")),
                strict ? 1 : c.status)
          << readText(err);
      EXPECT_EQ(std::filesystem::exists(dir.file("out/anim.flc")), c.output && !strict);
      const std::string text = readText(err);
      if (c.status == 3 && !strict) {
        EXPECT_NE(text.find("qovconv: damaged input: "), std::string::npos) << text;
        EXPECT_NE(readText(out).find(" frames, "), std::string::npos) << readText(out);
      } else {
        EXPECT_NE(text.find(strict ? "could not be read; the output was removed"
                                   : "none of its frames could be read"),
                  std::string::npos)
            << text;
        EXPECT_EQ(readText(out), "");
      }
    }
  }
}

// A Quintor movie cut in the middle of its third frame: its pictures and its
// sound are damaged input.
TEST_F(QovConvStop, ACutQuintorMovieIsDamagedInput) {
  constexpr uint32_t kFrames = 4;
  std::vector<Bytes> pictures;
  for (uint32_t f = 0; f < kFrames; ++f) {
    Bytes p(16 * 8);
    for (uint32_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<uint8_t>((i % 16) / 4 == f ? 200 : (i * 3 + f) % 6);
    pictures.push_back(p);
  }
  std::array<uint8_t, 768> palette{};
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<uint8_t>(i * 11 % 64);
  qovtest::QuintMovie m = qovtest::quintorPictureMovie({16, 8, false, pictures, {palette}});
  m.tracks[2] = 8000;
  for (uint32_t f = 0; f < kFrames; ++f)
    m.frames[f].sound[2] = qovtest::pcmChunk(Bytes(400, static_cast<unsigned char>(100 + f)));
  Bytes file = qovtest::quintorFile(m);
  qovtest::writeFile(dir.file("whole.qnt"), file);
  ASSERT_EQ(run(q("whole.qnt") + " " + q("out/whole.wav")), 0) << readText(err);
  const uint64_t soundBytes = std::filesystem::file_size(dir.file("out/whole.wav"));
  // The last frame and a half gone.
  const size_t frameBytes = (file.size() - 2000) / kFrames;
  file.resize(file.size() - frameBytes * 3 / 2);
  qovtest::writeFile(dir.file("cut.qnt"), file);

  for (const char* output : {"out/anim.flc", "out/sound.wav"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run(q("cut.qnt") + " " + q(output)), 3) << readText(err);
    EXPECT_NE(readText(err).find("qovconv: damaged input: "), std::string::npos) << readText(err);
    ASSERT_TRUE(std::filesystem::exists(dir.file(output)));
    if (std::string(output).ends_with(".wav")) {
      EXPECT_LT(std::filesystem::file_size(dir.file(output)), soundBytes);
    }
    std::filesystem::remove(dir.file(output));
    EXPECT_EQ(run(q("cut.qnt") + " " + q(output) + " --strict"), 1) << readText(err);
    EXPECT_FALSE(std::filesystem::exists(dir.file(output)));
  }
}

TEST_F(QovConvStop, EveryNumberedStillIsCheckedBeforeWriting) {
  // frame1.png is the second of the three names; frame0.png is free.
  for (const char* name : {"out/frame1.png", "out/frame2.png"})
    qovtest::writeFile(dir.file(name), std::string("old"));
  const std::string args = q("shot????.png*1-3") + " " + q("out/frame.png");
  EXPECT_EQ(run("--quiet " + args), 1);
  EXPECT_NE(readText(err).find("2 files exist, replace them? -> No"), std::string::npos)
      << readText(err);
  EXPECT_NE(readText(err).find("out/frame.png would write exist; not overwritten"),
            std::string::npos)
      << readText(err);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/frame0.png")));
  EXPECT_EQ(readText(dir.file("out/frame1.png")), "old");
  // Asked once, and yes replaces them all; so does --yes without a question.
  EXPECT_EQ(run(args, "QOV_TEST_SCRIPT=yes", "qovconv_seam"), 0) << readText(err);
  EXPECT_GT(std::filesystem::file_size(dir.file("out/frame1.png")), 100u);
  qovtest::writeFile(dir.file("out/frame2.png"), std::string("old"));
  EXPECT_EQ(run("--yes --quiet " + args), 0) << readText(err);
  EXPECT_EQ(readText(err), "");
  EXPECT_GT(std::filesystem::file_size(dir.file("out/frame2.png")), 100u);
}

}  // namespace
