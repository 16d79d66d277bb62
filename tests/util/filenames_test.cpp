// File-name helpers, run inside a private folder that is made the current
// directory for each test and left again afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "qovutil/strings.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Checks the helpers that find, complete and split file names, most of which rewrite the caller's
// buffer in place. Buffer holds such a name, and str reads back what the helper left up to the
// first NUL. The FileNames tests also compare the current directory, because IsDirectory can
// change it and the other helpers must not. That directory belongs to the whole process, so a test
// that moves has to call home before it uses a relative name again.
struct Buffer {
  explicit Buffer(const std::string& text) {
    // Filling with a non-zero byte makes a missing terminator visible: the result would run on
    // into 0x5A bytes instead of ending by luck.
    std::memset(bytes, 0x5A, sizeof bytes);
    std::memcpy(bytes, text.c_str(), text.size() + 1);
  }
  // The extra 512 bytes let a test hold names longer than QOV_NAME_BYTES.
  char bytes[QOV_NAME_BYTES + 512];
  std::string str() const { return bytes; }
};

TEST(HasExtension, LooksBackToTheLastSeparator) {
  // The number is the index of the last dot, or -1 for a null result. A dot before the last '/' or
  // '\' does not count, so "dir.x\file" has no extension, while in "a.b.c" the dot at 3 wins over
  // the one at 1.
  const std::pair<const char*, int> cases[] = {
      {"a.avi", 1},          {".avi", 0},         {"file.", 4},  {"a.b.c", 3},
      {"/c/dir.x/file", -1}, {"dir.x\\file", -1}, {"noext", -1}, {"", -1},
      {"a:b.c", 3},          {"dir/.hidden", 4},  {"dir/", -1},
  };
  for (const auto& [name, at] : cases) {
    const char* p = HasExtension(name);
    if (at < 0) {
      EXPECT_EQ(p, nullptr) << name;
    } else {
      EXPECT_EQ(p, name + at) << name;
    }
  }
}

TEST(AddBackslash, AppendsTheSeparatorOnce) {
  // Blanks around the name are dropped first, and a name that is then empty stays empty; adding a
  // separator to it would turn it into the root.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"  ", ""},    {" dir ", "dir/"}, {"dir/", "dir/"},
      {"dir\\", "dir\\"}, {"c:", "c:/"}, {"/", "/"},
  };
  for (const auto& [path, want] : cases) {
    Buffer b(path);
    AddBackslash(b.bytes);
    EXPECT_EQ(b.str(), want) << path;
  }
}

class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the move below, or TearDown would have no way back.
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
    // The form getcwd reports, in case the temporary folder sits behind a link.
    base_ = fs::current_path().string();
    fs::create_directory("clips");
    qovtest::writeFile("clips/a.avi", "x");
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder by the
  // time dir_ goes.
  void TearDown() override { fs::current_path(saved_); }

  std::string cwd() const { return fs::current_path().string(); }
  // Moves back to the folder after a test step that stayed elsewhere.
  void home() { fs::current_path(base_); }

  qovtest::TempDir dir_;
  fs::path saved_;
  std::string base_;
};

TEST_F(FileNames, ExpandFileNameFoldsLexically) {
  const std::string parent = fs::path(base_).parent_path().string();
  // The folding works on the text alone: "./x/../y" loses x although no such folder exists, and
  // "/.." stops at the root. A closing separator is kept, as in "sub/", and an empty name stays
  // empty instead of becoming the current folder.
  const std::pair<std::string, std::string> cases[] = {
      {"a.avi", base_ + "/a.avi"},
      {"./x/../y", base_ + "/y"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/", "/"},
      {"//a//b/.", "/a/b"},
      {"sub/", base_ + "/sub/"},
      {".", base_},
      {"..", parent},
      {":c", base_ + "/:c"},  // ':' is an ordinary character
      {"a\\b", base_ + "/a\\b"},
      {"", ""},
  };
  for (const auto& [name, want] : cases) {
    Buffer b(name);
    ExpandFileName(b.bytes);
    EXPECT_EQ(b.str(), want) << name;
  }
  EXPECT_EQ(cwd(), base_);
}

TEST_F(FileNames, ExpandFileNameKeepsNamesThatWouldNotFit) {
  // base + '/' + name: exactly 4095 bytes fit a QOV_NAME_BYTES buffer, 4096
  // do not. The name need not exist, so one name of its length will do.
  const size_t fits = QOV_NAME_BYTES - 1 - base_.size() - 1;
  // With a base_ of 20 characters, fits is 4096 - 1 - 20 - 1 = 4074; 20 + 1 + 4074 makes 4095, and
  // the NUL takes the last byte.
  const std::string longest(fits, 'x');
  Buffer ok(longest);
  ExpandFileName(ok.bytes);
  EXPECT_EQ(ok.str(), base_ + "/" + longest);

  // One character more leaves no room for the NUL, and the name must then stay as it was, not be
  // cut short.
  const std::string tooLong(fits + 1, 'x');
  Buffer kept(tooLong);
  ExpandFileName(kept.bytes);
  EXPECT_EQ(kept.str(), tooLong);
}

struct DirCase {
  const char* path;
  // Passed as the second argument: when set, a successful call leaves the process inside the
  // folder.
  bool stay;
  bool isDir;
  std::string want;  // relative to the test folder unless it starts with '/'
};

TEST_F(FileNames, IsDirectoryRewritesPathAndMovesOnlyWhenStaying) {
  // The path becomes absolute even when the answer is 0, as for "missing" and the plain file. An
  // empty path means the current folder.
  const DirCase cases[] = {
      {"clips", false, true, "clips"},
      {" clips/ ", false, true, "clips"},
      {"clips\\", false, true, "clips"},
      {"clips/..", false, true, ""},
      {"", false, true, ""},
      {"clips", true, true, "clips"},
      {"/", false, true, "/"},
      {"/", true, true, "/"},
      {"missing", false, false, "missing"},
      {"missing", true, false, "missing"},
      {"clips/a.avi", false, false, "clips/a.avi"},
      {"clips/a.avi", true, false, "clips/a.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.stay ? " (stay)" : ""));
    const std::string want =
        c.want.starts_with("/") ? c.want : (c.want.empty() ? base_ : base_ + "/" + c.want);
    Buffer b(c.path);
    EXPECT_EQ(IsDirectory(b.bytes, c.stay), c.isDir ? 1 : 0);
    EXPECT_EQ(b.str(), want);
    EXPECT_EQ(cwd(), c.stay && c.isDir ? want : base_);
    // Needed before the next case: after "/" with stay set, "missing" would otherwise expand to
    // "/missing".
    home();
  }
}

TEST_F(FileNames, IsDirectoryAgreesWithChdirOnLockedFolder) {
  fs::create_directory("locked");
  // Without the execute bit an ordinary user cannot enter the folder, though its type can still be
  // read. A plain look must therefore answer as a real attempt to enter does.
  ASSERT_EQ(chmod("locked", 0600), 0);
  Buffer look("locked"), enter("locked");
  const uint8_t looked = IsDirectory(look.bytes, 0);
  EXPECT_EQ(cwd(), base_);
  const uint8_t entered = IsDirectory(enter.bytes, 1);
  // Goes first because "locked" in the chmod below is relative to the test folder.
  home();
  chmod("locked", 0700);
  EXPECT_EQ(looked, entered);
  // Root passes the permission check, so for root only the agreement of both answers is tested.
  if (geteuid() != 0) {
    EXPECT_EQ(looked, 0);
  }
}

TEST_F(FileNames, IsDirectoryOnANameTooLongLeavesItAlone) {
  const std::string tooLong(QOV_NAME_BYTES + 10, 'x');
  Buffer b(tooLong);
  // Unlike a missing folder, whose path is still made absolute, a name that cannot fit is left
  // untouched.
  EXPECT_EQ(IsDirectory(b.bytes, 1), 0);
  EXPECT_EQ(b.str(), tooLong);
  EXPECT_EQ(cwd(), base_);
}

struct PiecesCase {
  const char* path;
  uint8_t drive, directory, name, extension;
  std::string want;  // "@" stands for the test folder
};

TEST_F(FileNames, GetFilePiecesRebuildsFromRequestedPieces) {
  // The directory piece is the full path from the root with its closing separator, and the
  // extension includes its dot. "a.b.c" splits at the last dot into "a.b" and ".c", and ".rc" is
  // all extension with an empty name.
  const PiecesCase cases[] = {
      {"clips/a.avi", 0, 0, 1, 1, "a.avi"},
      {"clips/a.avi", 1, 1, 0, 0, "@/clips/"},
      {"clips/a.avi", 1, 1, 1, 1, "@/clips/a.avi"},
      {"clips/a.avi", 0, 0, 0, 1, ".avi"},
      {"clips/a.avi", 0, 0, 1, 0, "a"},
      {"clips/a.avi", 1, 0, 0, 0, ""},  // no drive letters here
      {" clips/a.avi ", 0, 1, 1, 0, "@/clips/a"},
      // A directory gives only its directory piece, with the separator.
      {"clips", 1, 1, 1, 1, "@/clips/"},
      {"clips/", 0, 0, 1, 1, ""},
      {"/", 0, 1, 1, 1, "/"},
      // Names need not exist.
      {"d.x/noext", 0, 0, 1, 1, "noext"},
      {"d.x/noext", 0, 0, 0, 1, ""},
      {"a.b.c", 0, 0, 1, 0, "a.b"},
      {".rc", 0, 0, 1, 0, ""},
      {".rc", 0, 0, 0, 1, ".rc"},
      // '\' also splits.
      {"a\\b.c", 0, 1, 0, 0, "@/a\\"},
      {"a\\b.c", 0, 0, 1, 1, "b.c"},
      {"   ", 1, 1, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string want = c.want;
    if (want.starts_with("@")) want.replace(0, 1, base_);
    Buffer b(c.path);
    GetFilePieces(b.bytes, c.drive, c.directory, c.name, c.extension);
    EXPECT_EQ(b.str(), want);
    EXPECT_EQ(cwd(), base_);
  }
}

TEST_F(FileNames, GetDriveIsTheRootAndExpandsTheBuffer) {
  Buffer b("clips/a.avi");
  // Asking for the drive has a side effect: the caller's relative name is replaced by the full
  // path.
  EXPECT_EQ(GetDrive(b.bytes), '/');
  EXPECT_EQ(b.str(), base_ + "/clips/a.avi");
}

}  // namespace
