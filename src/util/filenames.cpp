// File-name helpers on POSIX paths.
//
// '/' is the separator these helpers write; '\' is also taken as one where a
// name is split (HasExtension, AddBackslash, GetFilePieces) so that names
// typed in the old style still come apart. Absolute names are made lexically:
// "." and ".." are folded without asking the file system, so the file need
// not exist. Every name written back into a caller's buffer fits the
// QOV_NAME_BYTES file-name buffers the callers use; a result that would not
// fit leaves the buffer as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qovutil/strings.h"
#include "util/file_names.h"

namespace qov::util {
namespace {

// Longest name (without its NUL) that fits a caller's file-name buffer.
constexpr size_t kMaxName = QOV_NAME_BYTES - 1;

inline bool currentDirectory(std::string& out) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return false;
  out = cwd;
  std::free(cwd);
  // Linux may report an unreachable directory without a leading '/'.
  return !out.empty() && out[0] == '/';
}

// The absolute form of name against the current directory, "." and ".."
// folded and repeated '/' collapsed; ".." at the root stays at the root. A
// trailing '/' is kept, so "dir/" stays recognisably a directory name. No
// length limit here: callers apply kMaxName to what they write back.
bool expandName(const char* name, std::string& out) {
  if (!name[0]) return false;
  std::string full;
  if (name[0] != '/') {
    if (!currentDirectory(full)) return false;
    full += '/';
  }
  full += name;

  std::vector<std::string> steps;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string step = full.substr(start, end - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }

  out.clear();
  for (const std::string& step : steps) {
    out += '/';
    out += step;
  }
  if (out.empty() || full.back() == '/') out += '/';
  return true;
}

void writeBack(char* buffer, const std::string& text) {
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// The directory a path names, as IsDirectory rewrites it: the path with "/*"
// appended (no '/' when it already ends in a separator), made absolute, and
// the "*" and its separator cut off again (only the "*" at the root). An
// empty path gives the current directory.
bool directoryName(const char* path, std::string& out) {
  std::string probe = path;
  if (!probe.empty() && !isPathSeparator(probe.back())) probe += '/';
  probe += '*';
  if (!expandName(probe.c_str(), out)) return false;
  // The expanded probe always ends in a separator and '*'.
  out.pop_back();
  if (out.size() > 1) out.pop_back();
  return out.size() <= kMaxName;
}

bool canEnter(const char* dir) {
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         faccessat(AT_FDCWD, dir, X_OK, AT_EACCESS) == 0;
}

}  // namespace
}  // namespace qov::util

using namespace qov::util;

QOV_API void AddBackslash(char* path) {
  Trim(path);
  const size_t n = std::strlen(path);
  if (n == 0 || qov::isPathSeparator(path[n - 1])) return;
  path[n] = '/';
  path[n + 1] = 0;
}

QOV_API char* HasExtension(const char* name) {
  for (const char* p = name + std::strlen(name); p != name;) {
    --p;
    if (*p == '.') return const_cast<char*>(p);
    if (qov::isPathSeparator(*p)) return nullptr;
  }
  return nullptr;
}

QOV_API void ExpandFileName(char* name) {
  std::string full;
  if (expandName(name, full) && full.size() <= kMaxName) writeBack(name, full);
}

QOV_API uint8_t IsDirectory(char* path, uint8_t stay) {
  Trim(path);
  std::string dir;
  if (!directoryName(path, dir)) return 0;
  writeBack(path, dir);
  if (stay) return chdir(path) == 0 ? 1 : 0;
  // Not staying: the answer chdir would give, found without moving the
  // process's current directory under other threads' feet.
  return canEnter(path) ? 1 : 0;
}

QOV_API void GetFilePieces(char* path, uint8_t drive, uint8_t directory, uint8_t name,
                           uint8_t extension) {
  (void)drive;  // there are no drive letters: the drive piece is always empty
  Trim(path);
  if (!path[0]) return;
  ExpandFileName(path);
  const bool isDir = IsDirectory(path, 0) != 0;

  // A directory is split as "dir/*.*" so that all of it lands in the
  // directory piece.
  std::string full = path;
  if (isDir) {
    if (!full.empty() && !qov::isPathSeparator(full.back())) full += '/';
    full += "*.*";
  }
  size_t dirEnd = full.find_last_of("/\\");
  dirEnd = dirEnd == std::string::npos ? 0 : dirEnd + 1;
  size_t extStart = full.rfind('.');
  if (extStart == std::string::npos || extStart < dirEnd) extStart = full.size();

  std::string result;
  if (directory) result += full.substr(0, dirEnd);
  if (!isDir) {
    if (name) result += full.substr(dirEnd, extStart - dirEnd);
    if (extension) result += full.substr(extStart);
  }
  if (result.size() <= kMaxName) writeBack(path, result);
}

QOV_API char GetDrive(char* path) {
  // Every absolute name starts at the one root.
  ExpandFileName(path);
  return '/';
}
