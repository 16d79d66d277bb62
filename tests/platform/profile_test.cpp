// The profile reader: where the file is looked for, how sections, keys and
// values are read, what a damaged or cut file gives, and that reading stops
// at the size bound.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/tempdir.h"

namespace {

using qov::platform::parseProfileInteger;
using qov::platform::profileInt;
using qov::platform::profileIntFromText;
using qov::platform::profilePath;

using qovtest::ScopedEnv;

// Blanks and a sign may lead, 0x switches to hexadecimal, and reading stops at the first character
// that is no digit, so "12abc" gives 12 and "abc" gives 0. Values out of range are clamped, not
// wrapped: 0xFFFFFFFFFFFF gives INT32_MAX rather than -1.
TEST(ProfileInteger, ReadAsTheSystemReaderDoes) {
  const std::pair<const char*, int32_t> cases[] = {
      {"90", 90},
      {"  90  ", 90},
      {"+7", 7},
      {"-5", -5},
      {"12abc", 12},
      {"abc", 0},
      {"-", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0x", 0},
      {"0xg", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"0xFFFFFFFFFFFF", INT32_MAX},
      {"1 2", 1},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parseProfileInteger(text), want) << '"' << text << '"';
}

// The default of -1 tells a missing value from one that reads as 0. An empty or blank value counts
// as missing, while "high" is present and gives 0. So does "JPEGLevel==5", whose value is "=5",
// because only the first '=' separates.
TEST(ProfileText, SectionsKeysAndDefaults) {
  struct Case {
    const char* label;
    const char* text;
    int32_t want;  // for [QOV Video Tools] JPEGLevel, default -1
  } cases[] = {
      {"plain", "[QOV Video Tools]\nJPEGLevel=90\n", 90},
      {"any case, blanks", " [ qov video TOOLS ] \n\t jpeglevel\t=  55 \n", 55},
      {"CRLF, no final line end", "[QOV Video Tools]\r\nJPEGLevel=80", 80},
      {"byte-order mark", "\xEF\xBB\xBF[QOV Video Tools]\nJPEGLevel=70\n", 70},
      {"comments", "; JPEGLevel=1\n[QOV Video Tools]\n# JPEGLevel=2\n;JPEGLevel=3\nJPEGLevel=4\n",
       4},
      {"other section", "[Quintor]\nJPEGLevel=90\n", -1},
      {"before any section", "JPEGLevel=90\n[QOV Video Tools]\n", -1},
      {"next section ends it", "[QOV Video Tools]\n[Quintor]\nJPEGLevel=90\n", -1},
      {"first occurrence wins", "[QOV Video Tools]\nJPEGLevel=30\nJPEGLevel=40\n", 30},
      {"repeated section", "[QOV Video Tools]\nOther=1\n[X]\n[QOV Video Tools]\nJPEGLevel=60\n",
       60},
      {"empty value", "[QOV Video Tools]\nJPEGLevel=\n", -1},
      {"blank value", "[QOV Video Tools]\nJPEGLevel=   \n", -1},
      {"not a number", "[QOV Video Tools]\nJPEGLevel=high\n", 0},
      {"longer key", "[QOV Video Tools]\nJPEGLevel2=5\n", -1},
      {"no '='", "[QOV Video Tools]\nJPEGLevel 5\n", -1},
      {"unclosed header", "[QOV Video Tools\nJPEGLevel=5\n", -1},
      {"text after header", "[QOV Video Tools] ; tools\nJPEGLevel=5\n", 5},
      {"'=' in value", "[QOV Video Tools]\nJPEGLevel==5\n", 0},
      {"empty", "", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(profileIntFromText(c.text, "QOV Video Tools", "JPEGLevel", -1), c.want) << c.label;
}

TEST(ProfileText, NulBytesAreOrdinaryBytes) {
  // The space after the second \0 keeps the 9 out of the escape, which would otherwise take in
  // octal digits that follow it.
  constexpr char kText[] = "[QOV Video Tools]\nA=1\0\nJPEGLevel=3\0 9\n";
  // The explicit length keeps the embedded NULs and drops only the terminator; built from the
  // pointer alone, the view would end after "A=1".
  const std::string_view text(kText, sizeof kText - 1);
  // The NUL ends the number like any other non-digit, so the 9 after it is not read.
  EXPECT_EQ(profileIntFromText(text, "QOV Video Tools", "JPEGLevel", -1), 3);
  EXPECT_EQ(profileIntFromText(text, "QOV Video Tools", "A", -1), 1);
}

// Every prefix of a profile reads without fault, and gives either the
// default or the value (a cut value gives its leading digits).
TEST(ProfileText, TruncatedProfiles) {
  const std::string text =
      "; settings\r\n[Quintor]\r\nDebug=1\r\n[QOV Video Tools]\r\nJPEGLevel = 875\r\n";
  // n runs up to the full size, so the uncut text is checked as well.
  for (size_t n = 0; n <= text.size(); ++n) {
    const int32_t v =
        profileIntFromText(std::string_view(text).substr(0, n), "QOV Video Tools", "JPEGLevel", -1);
    // The digits differ so that each cut shows: 8, 87, then 875. A 1 would mean that Debug from
    // the other section had leaked in.
    EXPECT_TRUE(v == -1 || v == 8 || v == 87 || v == 875) << n << ": " << v;
  }
}

// Owns a temporary configuration folder. A test must point XDG_CONFIG_HOME or HOME at it before
// profileInt can find what write() stored.
class ProfileFile : public ::testing::Test {
 protected:
  // Replaces the previous profile, so a test can call it again to change the contents.
  void write(const std::string& text) {
    std::filesystem::create_directories(dir.path() / "qov");
    qovtest::writeFile((dir.path() / "qov" / "qov.ini").string(), text);
  }
  qovtest::TempDir dir;
};

TEST_F(ProfileFile, PathFollowsTheConfigurationFolder) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/here");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(profilePath(), "/cfg/here/qov/qov.ini");
  }
  {
    // A relative or empty XDG_CONFIG_HOME does not count.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(profilePath(), "/home/u/.config/qov/qov.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(profilePath(), "/home/u/.config/qov/qov.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // With neither variable there is no path at all, and lookups fall back to the caller's
    // default.
    EXPECT_EQ(profilePath(), "");
    EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 100);
  }
}

TEST_F(ProfileFile, ReadsTheFileOrGivesTheDefault) {
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 100) << "no file";

  write("[QOV Video Tools]\nJPEGLevel=42\n[Quintor]\nDebug=1\n");
  // The first lookup found no file and this one sees the new contents, so a missing file must not
  // be remembered between calls.
  EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 42);
  EXPECT_EQ(profileInt("Quintor", "Debug", 0), 1);
  EXPECT_EQ(profileInt("Quintor", "Missing", 7), 7);
  // The file does hold Debug=1, so 7 shows that a null section or key gives the default.
  EXPECT_EQ(profileInt(nullptr, "Debug", 7), 7);
  EXPECT_EQ(profileInt("Quintor", nullptr, 7), 7);

  {
    // Through HOME when XDG_CONFIG_HOME is not set.
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", dir.path().c_str());
    std::filesystem::create_directories(dir.path() / ".config" / "qov");
    // The profile with 42 still exists under dir/qov, so reading 12 proves that the HOME path was
    // taken.
    qovtest::writeFile((dir.path() / ".config" / "qov" / "qov.ini").string(),
                       std::string("[QOV Video Tools]\nJPEGLevel=12\n"));
    EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 12);
  }

  // A folder in the file's place reads as no file.
  std::filesystem::remove(dir.path() / "qov" / "qov.ini");
  // The file has to be removed first, since a folder cannot be created over it.
  std::filesystem::create_directories(dir.path() / "qov" / "qov.ini");
  EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 100);
}

TEST_F(ProfileFile, ReadingStopsAtTheSizeBound) {
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  // One long comment line. The header line adds 18 bytes and the key line with its line ends 14,
  // so the first file is 32 bytes below the bound and is read whole.
  const std::string filler(qov::platform::kMaxProfileBytes - 64, ';');
  write("[QOV Video Tools]\n" + filler + "\nJPEGLevel=33\n");
  EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 33);
  // With 128 more bytes the key starts 83 bytes past the bound, so it is not seen and the default
  // comes back.
  write("[QOV Video Tools]\n" + filler + std::string(128, ';') + "\nJPEGLevel=33\n");
  EXPECT_EQ(profileInt("QOV Video Tools", "JPEGLevel", 100), 100);
}

}  // namespace
