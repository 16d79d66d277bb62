// qovinfo run as a user or a script would: rates and durations in the text
// form, the JSON form read back by jq, and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tempdir.h"
#include "support/tool_paths.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

// Gives each test a fresh folder with a one-picture PNG and a sound file. The helpers share the
// files out and err, and a further run overwrites both, so a test has to read them before it runs
// qovinfo again.
class QovInfoTest : public testing::Test {
 protected:
  // A failed ASSERT here ends the setup, and GoogleTest then skips the test body, so a missing
  // program or fixture is reported once and not as a string of odd mismatches.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(info)) << info << " is not built";
    ASSERT_EQ(qovtest::runCommand("convert-im6.q16 -size 64x48 gradient:navy-orange PNG24:" +
                                  q("still.png")),
              0);
    // 62.5 s at 22050 Hz, one byte a sample, is 22050 * 62.5 = 1378125 bytes, the figure that
    // JsonForScripts expects.
    ASSERT_EQ(qovtest::runCommand("sox -n -r 22050 -b 8 -c 1 " + q("tone.wav") +
                                  " synth 62.5 sine 300 2>/dev/null"),
              0);
  }

  std::string q(const std::string& name) const { return shellQuoted(dir.file(name)); }
  // The arguments are pasted into the shell command as they stand, so names in them must be quoted
  // already, with q or shellQuoted.
  int run(const std::string& args) {
    return qovtest::runCommand(shellQuoted(info) + " " + args + " >" + shellQuoted(out) + " 2>" +
                               shellQuoted(err));
  }
  // jq's verdict on the JSON that qovinfo wrote (with `name` as $name).
  std::string jq(const std::string& filter, const std::string& name) {
    // The filter reads what the last run left in out, so a run with --json has to come first. An
    // error from jq lands in the same result file and is returned as text, which then differs from
    // "true".
    const std::string result = dir.file("jq.txt");
    qovtest::runCommand("jq -r --arg name " + shellQuoted(name) + " " + shellQuoted(filter) + " " +
                        shellQuoted(out) + " >" + shellQuoted(result) + " 2>&1");
    return readText(result);
  }

  // Must stay ahead of out and err: members are initialised in the order of declaration, and those
  // two call dir.file.
  qovtest::TempDir dir;
  std::string info = qovtest::toolPath("qovinfo");
  std::string out = dir.file("stdout.txt");
  std::string err = dir.file("stderr.txt");
};

TEST_F(QovInfoTest, RatesAndDurations) {
  // One picture at 15 fps lasts 1/15 s = 66.67 ms, which is shown rounded as 0.067.
  ASSERT_EQ(run(q("still.png")), 0) << readText(err);
  std::string text = readText(out);
  for (const char* line : {"rate:       15.00 fps (15/1)\n", "frames:     1\n",
                           "play time:  0:00:00.067\n", "sound kind: no sound\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  ASSERT_EQ(run(q("tone.wav")), 0) << readText(err);
  text = readText(out);
  EXPECT_NE(text.find("duration:   0:01:02.500\n"), std::string::npos) << text;
}

TEST_F(QovInfoTest, JsonForScripts) {
  // A name that needs escaping: a quote, a backslash, a tab and UTF-8.
  const std::string odd = dir.file("say \"caf\xC3\xA9\"\\\tnow.png");
  std::filesystem::copy_file(dir.file("still.png"), odd);
  ASSERT_EQ(run("--json " + shellQuoted(odd)), 0) << readText(err);
  // The name reaches jq through --arg, outside the filter, so it needs no escaping there. The
  // comparison holds if the escapes in the JSON decode back to the very name that was given.
  EXPECT_EQ(jq(".file == $name and .sound == null and (.pictures | .kind == 8 and .type == "
               "\"PNG still image\" and .width == 64 and .height == 48 and .depth == 24 and "
               ".alpha == false and .sound == false and .rate == {num: 15, den: 1, fps: 15} and "
               ".frames == 1 and .duration == \"0:00:00.067\" and .seconds == 0.067 and "
               ".file_size > 0)",
               odd),
            "true\n")
      << readText(out);

  // Here the option follows the input, while the run above has it in front; both orders must work.
  ASSERT_EQ(run(q("tone.wav") + " --json"), 0) << readText(err);
  EXPECT_EQ(jq(".sound | .kind == 1 and .type == \"Wave\" and .rate == 22050 and .bits == 8 and "
               ".channels == 1 and .bytes == 1378125 and .duration == \"0:01:02.500\" and "
               ".seconds == 62.5",
               ""),
            "true\n")
      << readText(out);
  // The picture side of a sound file: an object or null, never missing.
  EXPECT_EQ(jq("has(\"pictures\") and (.pictures | type == \"object\" or type == \"null\")", ""),
            "true\n");
}

TEST_F(QovInfoTest, ANumberedNameTakesTheFilesPresent) {
  // As qovconv takes it: from the lowest number present to the last before a gap.
  for (const char* name : {"shot0002.png", "shot0003.png", "shot0005.png"})
    std::filesystem::copy_file(dir.file("still.png"), dir.file(name));
  // The quotes keep the shell from expanding the question marks, so qovinfo itself gets the
  // pattern.
  ASSERT_EQ(run(q("shot????.png")), 0) << readText(err);
  // Numbers 2 and 3 are present and 4 is missing, so two frames count and shot0005.png is left
  // out.
  EXPECT_NE(readText(out).find("frames:     2\n"), std::string::npos) << readText(out);
  EXPECT_NE(readText(out).find("file:       " + dir.file("shot????.png*2-3") + "\n"),
            std::string::npos)
      << readText(out);
}

TEST_F(QovInfoTest, ExitStatuses) {
  // The err text is compared as a prefix. An empty one matches whatever was written, so those
  // entries check the status alone.
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"--version", 0, ""},
      {"--help", 0, ""},
      {q("still.png") + " --jsn", 2, "qovinfo: unknown option --jsn\n"},
      {q("still.png") + " " + q("tone.wav"), 2, "qovinfo: one INPUT only\n"},
      {"--json", 2, "usage: qovinfo [--json] INPUT\n"},
      {"--json " + q("missing.png"), 1,
       "qovinfo: Error opening: " + dir.file("missing.png") + "\n"},
      // After "--" a name may start with a dash.
      {"-- -x.png", 1, "qovinfo: Error opening: -x.png\n"},
      {"-V", 0, ""},
      {"-h", 0, ""},
      {"-", 2, "qovinfo: INPUT must name a file; standard input is not read"},
      {"-- -", 2, "qovinfo: INPUT must name a file; standard input is not read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args;
    EXPECT_EQ(readText(err).rfind(c.err, 0), 0u) << c.args << ": " << readText(err);
  }
  for (const char* flag : {"--version", "-V"}) {
    EXPECT_EQ(run(flag), 0);
    EXPECT_EQ(readText(out).rfind("qovinfo 0.", 0), 0u) << readText(out);
  }
  EXPECT_EQ(run("-h"), 0);
  EXPECT_EQ(readText(out).rfind("usage: qovinfo", 0), 0u) << readText(out);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(readText(out).find("--json"), std::string::npos);
  EXPECT_NE(readText(out).find("2 for bad usage"), std::string::npos);
  // A full output device is a failure, not a success, whatever was written.
  const std::string conv = qovtest::toolPath("qovconv");
  // Whole commands, because run would send the standard output to a file of its own. The last one
  // writes its picture to copy.bmp, so what meets the full device is the text it prints.
  const std::string full[] = {
      shellQuoted(info) + " " + q("still.png"),
      shellQuoted(info) + " --version",
      shellQuoted(info) + " --help",
      shellQuoted(conv) + " --version",
      shellQuoted(conv) + " --help",
      shellQuoted(conv) + " --yes " + q("still.png") + " " + q("copy.bmp"),
  };
  // Writes to /dev/full fail with "no space left", which the tools must turn into status 1 and a
  // message on the error output.
  for (const std::string& command : full) {
    EXPECT_EQ(qovtest::runCommand(command + " >/dev/full 2>" + shellQuoted(err)), 1) << command;
    EXPECT_NE(readText(err).find("error writing the output"), std::string::npos) << command;
  }
}

}  // namespace
