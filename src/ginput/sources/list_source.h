// Lists and numbered sequences: a GFile of kind GFILE_KIND_LIST plays a
// series of ordinary GFile "items" one after another, either the lines of a
// list file (".LST") or the files named by a pattern with '?' digit places.
//
// List-file lines are a file name with optional switches (/Sn first frame,
// /En last frame, /Ln play the line n times), each switch a whole word after
// the name, so '/' in the name only ever separates folders (takeListLineSwitches);
// a pattern given as the name reads the same way. '#' starts a comment line and
// empty lines are skipped. A relative name that names nothing from the
// current folder is taken from the list file's own folder when a file
// answers to it there (resolveListEntry); so are the names a pattern line
// makes. A pattern may carry "*b" (base number) and, after
// that, "-m" (last number) behind its first '?'; both are cut off the name.
//
// A line played n times (/Ln) is opened once to add up the list, and a skip
// passes its plays together; a missing item ends the open at once. So the
// work of a list is bounded by its lines and the files that exist, not by
// the counts its lines claim.
//
// The state of the walk lives in the record: ListFile, Pattern, SeqNext,
// SeqEnd (one past the last number; 0 when no sequence runs), SeqReverse
// (start + end of a descending sequence, else 0) and the Repeat* fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "qovutil/gfile.h"

namespace qov::ginput {

// The /E value of a line that gives none.
constexpr uint32_t kListLastDefault = 0x3FFFFFFF;

// One result of the next-item step.
struct ListEntry {
  std::string name;    // empty: no item (a list file wrapped, a sequence ended)
  uint32_t first = 0;  // 1-based first frame; 0 = from the first
  uint32_t last = 0;   // last frame; 0 = to the last
  // True when the item was generated from a pattern or repeats a line.
  bool fromSequence = false;
};

// The next-item step: the next repetition of a /L line, the next number of a
// running sequence, or the next line of the list file (of Name when there is
// no list file). Names from a list file are resolved against its folder as
// above.
//
// - A plain line without /S and /E (or with exactly /S1 /E1073741823) gets
//   the range 0, 0 (the whole file).
// - At the end of a list file the file is moved back to its start and the
//   result is an empty name.
// - A single pattern given as the name (no list file) yields its numbers and
//   then one empty name; the call after that starts it again.
// - A line with '?' and /L: the repetitions that follow return the line last
//   stored by a repeated plain line (an empty name when there was none), not
//   the pattern's numbers. Callers see an empty name there and end or wrap.
ListEntry nextListEntry(GFile& g);

// Opens an item with the list's settings: the list's ItemFlags, rate, width
// and height arguments, the item's range, and the fixed item options (no
// window, palette interval 65536 over 256 entries, no pre-dither, empty
// activity word). Null when the item cannot be opened (it reported why).
GFile* openListItem(const GFile& list, const ListEntry& item, MessageCallback callback);

// Reading: with no item open, takes the next item (a second time when the
// first yields an empty name, which wraps a list file or restarts a
// sequence) and opens it into ListItem with the list's callback. False when
// no item could be opened; ListItem is then null.
bool openNextListItem(GFile& list);

// Where the list frame after `skip` source frames lies, over items with the
// given frame counts in order: the item index and the frame offset inside it
// (0-based). An item whose frames are all skipped is passed; when the counts
// run out first, `item` is itemFrames.size() and `offset` the frames left.
struct ListPosition {
  size_t item = 0;
  uint32_t offset = 0;
};
ListPosition locateListFrame(uint32_t skip, std::span<const uint32_t> itemFrames);

// The first read after open or reset: passes `skip` source frames of the
// items from the one open in ListItem (opening the first when none is), and
// leaves ListItem open at the target frame (an item opened again with its
// first frame moved on). False when an item cannot be opened or no item of a
// whole pass has frames; ListItem is then null.
bool skipIntoList(GFile& list, uint32_t skip);

// The list kinds (kSequenceSource, a name with '?' places, and
// kListFileSource, a ".LST" file) are registered with the other sources.

}  // namespace qov::ginput
