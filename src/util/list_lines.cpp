#include "util/list_lines.h"

#include <cstring>

namespace qov {

namespace {
// Nesting depth of list opens on this thread, over graphics and sound lists.
thread_local int listNesting = 0;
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

ListNesting::ListNesting() {
  ++listNesting;
}

ListNesting::~ListNesting() {
  --listNesting;
}

bool ListNesting::tooDeep() const {
  return listNesting > kMaxListNesting;
}

}  // namespace qov
