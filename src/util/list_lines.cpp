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

// `entry` joined to the folder of `listName`; empty when there is nothing
// to try beside the list: the entry is absolute, the list lies in the current
// folder, or the joined name would not fit the records.
std::string besideList(const char* listName, const std::string& entry) {
  if (entry.empty() || isPathSeparator(entry[0]) || !listName) return {};
  const char* end = listName + std::strlen(listName);
  while (end > listName && !isPathSeparator(end[-1]))
    --end;
  if (end == listName) return {};
  std::string joined = std::string(listName, end) + entry;
  return joined.size() > kMaxNameLength ? std::string() : joined;
}

// The number whose name in `place` (a file name with '?' places) is `file`,
// as sequenceName writes it; false when `file` is no such name.
bool numberOfName(const std::string& place, const std::string& file, uint32_t& number) {
  // At most 10 digits of a 32-bit number go in front of the first place.
  if (file.size() < place.size() || file.size() - place.size() > 10) return false;
  const size_t extra = file.size() - place.size();
  const size_t first = place.find('?');
  if (file.compare(0, first, place, 0, first) != 0) return false;
  uint64_t value = 0;
  const auto digit = [&value](char c) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    return value <= UINT32_MAX;
  };
  for (size_t i = first; i < first + extra; ++i)
    if (!digit(file[i])) return false;
  for (size_t i = first; i < place.size(); ++i) {
    const char c = file[i + extra];
    if (place[i] == '?' ? !digit(c) : c != place[i]) return false;
  }
  number = static_cast<uint32_t>(value);
  // Leading zeros in front of the places are not the number's name.
  return sequenceName(place, number) == file;
}

// sequenceNumbersPresent for one pattern, added to `out`.
void addNumbersPresent(const std::string& pattern, uint32_t first, uint32_t last,
                       std::vector<uint32_t>& out) {
  namespace fs = std::filesystem;
  const size_t slash = pattern.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  const std::string place = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (folder.find('?') != std::string::npos || place.find('?') == std::string::npos) {
    // Places in a folder name: one look at each name, up to a run of misses.
    uint32_t missing = 0;
    for (uint64_t n = first; n <= last && missing < kMaxMissingNumbers; ++n) {
      const bool found = answers(sequenceName(pattern, static_cast<uint32_t>(n)));
      if (found) out.push_back(static_cast<uint32_t>(n));
      missing = found ? 0 : missing + 1;
    }
    return;
  }
  // A name without an extension answers with any extension (the inputs add one).
  const bool bare = !hasExtension(place);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    uint32_t n = 0;
    const size_t dot = file.find('.');
    const bool named =
        numberOfName(place, file, n) ||
        (bare && dot != std::string::npos && numberOfName(place, file.substr(0, dot), n));
    if (named && n >= first && n <= last) out.push_back(n);
  }
}
}  // namespace

std::string resolveListEntry(const char* listName, const std::string& entry) {
  const std::string joined = besideList(listName, entry);
  if (joined.empty() || answers(entry)) return entry;
  return answers(joined) ? joined : entry;
}

std::vector<uint32_t> sequenceNumbersPresent(const char* listName, const std::string& pattern,
                                             uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  addNumbersPresent(pattern, first, last, out);
  if (const std::string joined = besideList(listName, pattern); !joined.empty())
    addNumbersPresent(joined, first, last, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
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

namespace {
// Blanks between the words of a list line. Bytes from 0x80 up belong to
// words: they are the bytes of non-ASCII names.
bool isLineBlank(char c) {
  return c != 0 && static_cast<unsigned char>(c) <= 0x20;
}

// A switch word of a list line, text[0, n): '/', S, E or L in either case,
// an optional '-' and decimal digits, and nothing else (32-bit wrap, as
// GetSwitchNum reads it).
bool readSwitchWord(const char* text, size_t n, char& letter, int32_t& value) {
  if (n < 3 || text[0] != '/') return false;
  letter = static_cast<char>(text[1] & ~0x20);
  if (letter != 'S' && letter != 'E' && letter != 'L') return false;
  const char* digits = text + 2;
  const bool negative = *digits == '-';
  if (negative) ++digits;
  const char* end = nullptr;
  const uint32_t n32 = readDigits(digits, &end);
  if (end == digits || end != text + n) return false;
  value = static_cast<int32_t>(negative ? 0u - n32 : n32);
  return true;
}
}  // namespace

namespace {
// Where a list line's name lies, [begin, end), with the switches after it
// read; a comment line has begin == end.
struct LineSplit {
  size_t begin = 0;
  size_t end = 0;
  ListLineSwitches switches;
};

LineSplit splitListLine(const char* line, int32_t defaultStart, int32_t defaultEnd) {
  LineSplit out;
  out.switches.start = defaultStart;
  out.switches.end = defaultEnd;
  size_t begin = 0;
  size_t end = std::strlen(line);
  while (end > 0 && isLineBlank(line[end - 1]))
    --end;
  while (begin < end && isLineBlank(line[begin]))
    ++begin;
  if (begin < end && line[begin] == '#') return out;

  // The switches are the words that end the line, each a whole switch; the
  // name is everything before them and always its first word. So a switch
  // never comes out of a path ("snd/S1/a.wav", "/L3/a.wav"), and a name
  // may hold blanks. Of a letter given twice, the first counts.
  int32_t plays = 0;
  for (;;) {
    size_t wordStart = end;
    while (wordStart > begin && !isLineBlank(line[wordStart - 1]))
      --wordStart;
    size_t before = wordStart;
    while (before > begin && isLineBlank(line[before - 1]))
      --before;
    char letter = 0;
    int32_t value = 0;
    if (before == begin || !readSwitchWord(line + wordStart, end - wordStart, letter, value)) break;
    if (letter == 'S') out.switches.start = value;
    if (letter == 'E') out.switches.end = value;
    if (letter == 'L') plays = value;
    end = before;
  }
  out.switches.repeats = static_cast<uint32_t>(plays) - 1;
  out.begin = begin;
  out.end = end;
  return out;
}
}  // namespace

ListLineSwitches takeListLineSwitches(char* line, int32_t defaultStart, int32_t defaultEnd) {
  const LineSplit split = splitListLine(line, defaultStart, defaultEnd);
  size_t begin = split.begin;
  size_t end = split.end;
  // A name in quotes loses them.
  if (end - begin >= 2 && line[begin] == '"' && line[end - 1] == '"') {
    ++begin;
    --end;
  }
  std::memmove(line, line + begin, end - begin);
  line[end - begin] = 0;
  return split.switches;
}

WorkingName withDefaultListExtension(const std::string& given, const char* extension) {
  const LineSplit split = splitListLine(given.c_str(), 0, 0);
  const std::string name = given.substr(0, split.end);
  if (split.end == split.begin || hasExtension(name)) return WorkingName{given, false};
  return WorkingName{name + extension + given.substr(split.end), true};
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
