// What the graphics and sound lists share: reading a list line, and a bound
// on lists opened inside lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qovutil/qovfile.h"
#include "util/file_names.h"

namespace qov {

// List files are read through a buffer of this size, a line at a time; a line holds at most
// kListLineBytes - 1 bytes (the rest of a longer line is read as the next
// line).
constexpr int32_t kListFileBuffer = 4096;
constexpr uint32_t kListLineBytes = QOV_LINE_BYTES - 1;
// Lists inside lists are opened at most this deep; a list that names itself
// would otherwise recurse until the stack runs out.
constexpr int kMaxListNesting = 16;

// Reads the next line of `listFile` into `line` (`size` bytes, more than
// kListLineBytes), or copies `name` there when there is no list file. False
// at the end of the list file; a read that makes no progress counts as the
// end too, so a file that fails under us cannot keep the caller reading
// empty lines forever.
bool readListLine(QOVFile* listFile, const char* name, char* line, size_t size);

// The file a list entry names. Lists name their entries as the user's
// current folder sees them or, as playlists do, relative to the list's own
// folder: the name as given comes first, and when nothing answers to it a
// relative name is tried in the folder of `listName`. A name answers when a
// file of that name exists or, for a name without an extension, a file of
// that name with some extension does (the inputs add default extensions).
// A joined name longer than kMaxNameLength is not tried. Returns the name to
// open: the joined one when only it answers, otherwise `entry` as given.
std::string resolveListEntry(const char* listName, const std::string& entry);

// A numbered pattern whose '?' places lie in a folder name is looked at
// number by number; such a walk ends after this many missing numbers in a
// row.
constexpr uint32_t kMaxMissingNumbers = 1000;

// The numbers from `first` to `last` (inclusive) for which `pattern` names
// a file that answers, ascending: the work a pattern makes is bounded by the
// files that exist, not by the numbers it claims. Found from one listing of
// the pattern's folder, or of that folder beside the list `listName` as
// resolveListEntry tries it (null: not in a list file). A pattern with '?'
// in a folder name is walked instead, up to kMaxMissingNumbers misses in a
// row.
std::vector<uint32_t> sequenceNumbersPresent(const char* listName, const std::string& pattern,
                                             uint32_t first, uint32_t last);

// The switches of a list line (or of a pattern given as the name), taken out
// of it: /S (start), /E (end) and /L (plays), with the line trimmed. A line
// reads `name [switch]...`: a switch is a whole blank-separated word after
// the name ("/S5", "/e-1"), so '/' inside a name is always a folder
// separator ("snd/S1/a.wav" keeps its folder S1). The name may hold blanks
// and may be quoted; the quotes are removed. A line starting with '#' is a
// comment: it becomes empty and plays no repeats. `repeats` is the further
// plays after this one (/L - 1, wrapping as the record's counters do).
struct ListLineSwitches {
  int32_t start = 0;
  int32_t end = 0;
  uint32_t repeats = 0;
};
ListLineSwitches takeListLineSwitches(char* line, int32_t defaultStart, int32_t defaultEnd);

// A name that may carry list switches after it ("snd??.wav /S2"), with the
// default extension added to the name itself when it has none, in front of
// the switches (withDefaultExtension for a plain name).
WorkingName withDefaultListExtension(const std::string& given, const char* extension);

// One list open or read on this thread, by the name it was opened with;
// while it lives, lists opened inside it count one level deeper.
class ListNesting {
 public:
  explicit ListNesting(const char* name);
  ~ListNesting();
  ListNesting(const ListNesting&) = delete;
  ListNesting& operator=(const ListNesting&) = delete;
  // True when the list lies deeper than kMaxListNesting, or is already open
  // further out (it names itself, directly or through other lists): such a
  // list would play itself without end.
  bool tooDeep() const;

 private:
  bool cycle_ = false;
};

}  // namespace qov
