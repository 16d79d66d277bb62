#include "util/list_lines.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qovutil/strings.h"
#include "util/file_names.h"

namespace qov {

namespace {
// The lists being opened or read on this thread, outermost first, over
// graphics and sound lists, by their full names.
thread_local std::vector<std::string> openLists;

std::string fullName(const char* name) {
  char resolved[PATH_MAX];
  return realpath(name, resolved) ? std::string(resolved) : std::string(name);
}

// True when a file answers to `name`: it exists, or the name has no
// extension and a file of the name with an extension lies in its folder.
bool answers(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(name, ec)) return true;
  if (hasExtension(name)) return false;
  const size_t slash = name.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string stem = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".";
  if (stem.size() == 1) return false;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() > stem.size() && file.compare(0, stem.size(), stem) == 0) return true;
  }
  return false;
}
}  // namespace

std::string resolveListEntry(const char* listName, const std::string& entry) {
  if (entry.empty() || isPathSeparator(entry[0]) || !listName) return entry;
  const char* end = listName + std::strlen(listName);
  while (end > listName && !isPathSeparator(end[-1]))
    --end;
  if (end == listName) return entry;  // the list lies in the current folder
  const std::string joined = std::string(listName, end) + entry;
  if (joined.size() > kMaxNameLength || answers(entry)) return entry;
  return answers(joined) ? joined : entry;
}

bool readListLine(QOVFile* listFile, const char* name, char* line, size_t size) {
  if (!listFile) {
    const size_t n = strnlen(name, size - 1);
    std::memcpy(line, name, n);
    line[n] = 0;
    return true;
  }
  const uint64_t before = QOVFileGetPos(listFile);
  QOVFileGetLine(listFile, line, kListLineBytes);
  if (line[0]) return true;
  return !QOVFileAtEnd(listFile) && QOVFileGetPos(listFile) != before;
}

ListLineSwitches takeListLineSwitches(char* line, int32_t defaultStart, int32_t defaultEnd) {
  ListLineSwitches out;
  out.start = GetSwitchNum(line, 'S', defaultStart);
  out.end = GetSwitchNum(line, 'E', defaultEnd);
  out.repeats = static_cast<uint32_t>(GetSwitchNum(line, 'L', 0)) - 1;
  Trim(line);
  if (line[0] == '#') {
    line[0] = 0;
    out.repeats = 0;
  }
  return out;
}

ListNesting::ListNesting(const char* name) {
  std::string key = fullName(name);
  cycle_ = std::find(openLists.begin(), openLists.end(), key) != openLists.end();
  openLists.push_back(std::move(key));
}

ListNesting::~ListNesting() {
  openLists.pop_back();
}

bool ListNesting::tooDeep() const {
  return cycle_ || openLists.size() > static_cast<size_t>(kMaxListNesting);
}

}  // namespace qov
