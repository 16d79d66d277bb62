#include "util/list_lines.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qovutil/strings.h"

namespace qov {

namespace {
// The lists being opened or read on this thread, outermost first, over
// graphics and sound lists, by their full names.
thread_local std::vector<std::string> openLists;

std::string fullName(const char* name) {
  char resolved[PATH_MAX];
  return realpath(name, resolved) ? std::string(resolved) : std::string(name);
}
}  // namespace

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
