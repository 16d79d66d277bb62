// Lists of sound files: a list file (".LST") with one entry per line, or a
// numbered-name pattern with '?' digit places given as the name. The list
// plays its entries one after another, each an SFile of its own opened in
// the list's format, as one sound.
//
// A list line reads `name [/Sstart] [/Eend] [/Lcount]`: the entry's start and
// end times (as SFileOpen takes them, negated: /S500 is 500 ms) and how many
// times it plays; each switch is a whole word after the name, so '/' in the
// name only ever separates folders, and the name may hold blanks or be
// quoted. '#' starts a comment line; blank lines are skipped. A line
// with '?' is a pattern: "snd??.wav*5-12" stands for snd05.wav to snd12.wav,
// "snd??.wav*5" for snd05.wav alone; without '*' the numbers run from /S to
// /E. A pattern given as the name plays its files once. A relative name in a
// list file (or made by a pattern line there) that names nothing from the
// current folder is taken from the list file's own folder when a file
// answers to it there (resolveListEntry).
//
// The work is bounded by the files that exist, not by what a line claims: a
// pattern tries only the numbers that name files (sequenceNumbersPresent), a
// line played n times is opened once to add up its sound, and the plays of a
// line that fails, holds no sound or lies before the start are not opened
// one by one.
//
// The walk's state lives in the record: ListFile, Pattern, SeqNext, SeqEnd,
// the Repeat* fields and PatternStarted; SourceState holds the numbers of the
// running pattern that name files.
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/sfile.h"
#include "sinput/source.h"

namespace qov::sinput {

// One result of the next-entry step.
struct ListEntry {
  std::string name;   // empty: the end of the list
  int32_t start = 0;  // the line's /S and /E values
  int32_t end = 0;
  bool fromPattern = false;  // the name was made from a '?' pattern
};

// The next entry: the next repetition of a /L line, the next number of a
// running pattern, or the next line of the list file (of Name when there is
// no list file). At the end of a list file the file is moved back to its
// start and the result is the empty name; a pattern given as the name yields
// its numbers and then the empty name, and starts again on the call after.
ListEntry nextListEntry(SFile& s);

// The format a list is opened in; 0 = the first opened entry's.
struct ListFormat {
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
};

// Opens every entry once, from `first` (the entry the pattern in the name
// gave) or from the list file's first line, adds up the sound in the list's
// format and trims it. Fails with "No files in the list file." when no entry
// has sound.
OpenResult openSoundList(SFile& s, const OpenContext& ctx, ListFormat format,
                         const ListEntry* first);

}  // namespace qov::sinput
