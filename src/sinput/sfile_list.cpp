// The list kind: a list file or a numbered pattern played entry by entry.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qovutil/strings.h"
#include "sinput/sound_list.h"
#include "util/file_names.h"
#include "util/list_lines.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

constexpr const char* kListTypeName = "List";
constexpr const char* kNoFilesMessage = "No files in the list file.";
// Room for a line: the record's RepeatLine, larger than a list-file line and
// than Name.
constexpr size_t kLineBuffer = sizeof(SFile::RepeatLine);
static_assert(kLineBuffer > kListLineBytes && kLineBuffer > sizeof(SFile::Name));

// The list's state behind SourceState: the numbers of the running pattern
// that name files, ascending.
std::vector<uint32_t>& patternNumbers(SFile& s) {
  if (!s.SourceState) s.SourceState = new std::vector<uint32_t>;
  return *static_cast<std::vector<uint32_t>*>(s.SourceState);
}

// The entry for the next number of the running pattern, from SeqNext on, that
// names a file; false (and SeqNext at SeqEnd) when none is left.
bool generate(SFile& s, ListEntry& out) {
  const std::vector<uint32_t>& numbers = patternNumbers(s);
  const auto next = std::lower_bound(numbers.begin(), numbers.end(), s.SeqNext);
  if (next == numbers.end()) {
    s.SeqNext = s.SeqEnd;
    return false;
  }
  out = ListEntry{sequenceName(s.Pattern, *next), 0, 0, true};
  s.SeqNext = *next + 1;
  return true;
}

// Negates a time value from a list line, as the entry's open takes it.
int32_t negated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(-value, INT32_MIN + 1, INT32_MAX));
}

// Opens an entry in the list's format (0 = the entry's own), with the start
// and end of its line; no callback, so entries that fail are skipped quietly.
SFile* openEntry(const ListFormat& format, const std::string& name, int64_t start, int64_t end) {
  return SFileOpen(name.c_str(), format.rate, format.bits, format.channels, negated(start),
                   negated(end), 0, 0, 0, 0, nullptr);
}

ListFormat formatOf(const SFile& list) {
  return {list.OutRate, list.OutBits, list.OutChannels};
}

// An entry's sound in bytes of the format (rate, frameBytes).
uint64_t bytesInFormat(const SFile& entry, uint32_t rate, uint32_t frameBytes) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(entry.Total) * rate * frameBytes /
                                  (uint64_t{entry.SrcFrameBytes} * entry.SrcRate);
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

void closeEntry(SFile& s) {
  SFileClose(s.ListEntry);
  s.ListEntry = nullptr;
}

// The further plays of the line just opened (RepeatCount, when above 0).
uint64_t furtherPlays(const SFile& s) {
  return s.RepeatCount > 0 ? static_cast<uint64_t>(s.RepeatCount) : 0;
}

// Opens the next entry that opens, has sound and passes the start skip still
// pending; null at the end of the list. A line is opened once for all its
// plays that fail or lie before the start, so a count on a line never makes
// more opens than the list has lines.
SFile* openNextEntry(SFile& s) {
  for (;;) {
    ListEntry e = nextListEntry(s);
    if (e.name.empty()) return nullptr;
    int64_t start = e.start;
    SFile* entry = openEntry(formatOf(s), e.name, start, e.end);
    if (!entry) {
      s.RepeatCount = 0;  // its further plays would fail as well
      continue;
    }
    const uint64_t length = bytesInFormat(*entry, s.OutRate, s.OutFrameBytes);
    if (length > s.PendingSkip) {
      if (s.PendingSkip == 0) return entry;
      // The start lies inside this entry: open it again that much later.
      SFileClose(entry);
      const uint64_t ms = s.PendingSkip * 1000 / (uint64_t{s.OutRate} * s.OutFrameBytes);
      start += static_cast<int64_t>(std::min<uint64_t>(ms, INT32_MAX));
      s.PendingSkip = 0;
      if ((entry = openEntry(formatOf(s), e.name, start, e.end))) return entry;
      continue;
    }
    // The whole entry lies before the start, or holds no sound: so do as many
    // of its further plays as the skip covers.
    SFileClose(entry);
    s.PendingSkip -= length;
    const uint64_t passed =
        length ? std::min(furtherPlays(s), s.PendingSkip / length) : furtherPlays(s);
    s.RepeatCount -= static_cast<int32_t>(passed);
    s.PendingSkip -= passed * length;
  }
}

uint32_t deliverList(SFile& s, uint8_t* out, uint32_t bytes) {
  uint64_t want = std::min<uint64_t>(bytes, s.Remaining);
  want -= want % s.OutFrameBytes;
  if (want == 0) {
    // Less than a frame left: the list can deliver nothing more.
    if (s.Remaining < s.OutFrameBytes) s.AtEnd = 1;
    return 0;
  }
  // Entries opened and read from here lie one level inside this list.
  const ListNesting nesting(s.Name);
  if (s.ListEntry && s.ListEntry->AtEnd) closeEntry(s);
  if (!s.ListEntry) {
    s.ListEntry = openNextEntry(s);
    if (!s.ListEntry) {
      s.AtEnd = 1;
      return 0;
    }
  }
  const uint32_t got = SFileGet(s.ListEntry, out, static_cast<uint32_t>(want));
  if (s.ListEntry->ReadError) s.ReadError = 1;
  s.Remaining -= got;
  if (s.Remaining == 0) s.AtEnd = 1;
  return got;
}

void rewindList(SFile& s) {
  if (s.ListFile) QOVFileSetPos(s.ListFile, 0);
  s.SeqNext = 0;
  s.SeqEnd = 0;
  s.PatternStarted = 0;
  closeEntry(s);
}

void closeList(SFile& s) {
  closeEntry(s);
  if (s.ListFile) QOVFileClose(s.ListFile);
  s.ListFile = nullptr;
  delete static_cast<std::vector<uint32_t>*>(s.SourceState);
  s.SourceState = nullptr;
}

OpenResult declineListName(SFile&, OpenContext&) {
  return OpenResult::kDeclined;  // lists are recognised by SFileOpen itself
}

}  // namespace

extern const SFileSource kListSource{"list",      ".wav",     declineListName, nullptr,
                                     deliverList, rewindList, closeList,       false};

namespace {

// The next entry as the list gives it: names as written.
ListEntry nextWrittenEntry(SFile& s) {
  // A count of 0 or below means no repetition is pending; it is not taken
  // further down, so it cannot wrap round to a large count.
  if (s.RepeatCount > 0) {
    --s.RepeatCount;
    return ListEntry{s.RepeatLine, s.RepeatStart, s.RepeatEnd, false};
  }
  ListEntry out;
  if (s.SeqNext < s.SeqEnd && generate(s, out)) return out;

  char line[kLineBuffer];
  for (;;) {
    const bool more = readListLine(s.ListFile, s.Name, line, sizeof line);
    const ListLineSwitches taken = takeListLineSwitches(line, 0, 0);
    int32_t start = taken.start;
    int32_t end = taken.end;
    s.RepeatCount = static_cast<int32_t>(taken.repeats);

    if (char* place = std::strchr(line, '?')) {
      // A count on a pattern line would repeat whatever plain line was saved
      // last; it is ignored.
      s.RepeatCount = 0;
      if (char* star = std::strchr(place, '*')) {
        *star = 0;
        const char* rest = nullptr;
        start = end = static_cast<int32_t>(readDigits(star + 1, &rest));
        if (const char* dash = std::strchr(rest, '-'))
          end = static_cast<int32_t>(readDigits(dash + 1, &rest));
      }
      copyText(s.Pattern, line);
      const uint32_t oldEnd = s.SeqEnd;
      s.SeqNext = static_cast<uint32_t>(start);
      s.SeqEnd = end ? static_cast<uint32_t>(end) + 1 : 0;
      if (!s.ListFile) {
        // A pattern given as the name: its numbers once, then the end.
        if (oldEnd != 0 || s.PatternStarted) {
          s.PatternStarted = 0;
          return ListEntry{};
        }
        s.PatternStarted = 1;
      }
      // The first number is played even when the end lies below it. Only
      // the numbers that name files are tried.
      const uint32_t last = s.SeqEnd > s.SeqNext ? s.SeqEnd - 1 : s.SeqNext;
      patternNumbers(s) =
          sequenceNumbersPresent(s.ListFile ? s.Name : nullptr, s.Pattern, s.SeqNext, last);
      if (generate(s, out)) return out;
      // A pattern given as the name that names no file is still a list, of
      // nothing; in a list file the next line follows.
      if (!s.ListFile) return ListEntry{"", 0, 0, true};
      continue;
    }

    if (!line[0] && s.ListFile) {
      if (more) continue;
      QOVFileSetPos(s.ListFile, 0);
      return ListEntry{};
    }
    if (s.RepeatCount > 0) {
      copyText(s.RepeatLine, line);
      s.RepeatStart = start;
      s.RepeatEnd = end;
    }
    return ListEntry{line, start, end, false};
  }
}

}  // namespace

ListEntry nextListEntry(SFile& s) {
  ListEntry e = nextWrittenEntry(s);
  // Names in a list file may be relative to the list's folder.
  if (s.ListFile && !e.name.empty()) e.name = resolveListEntry(s.Name, e.name);
  return e;
}

OpenResult openSoundList(SFile& s, const OpenContext& ctx, ListFormat format,
                         const ListEntry* first) {
  s.Source = &kListSource;
  s.Kind = SFILE_KIND_LIST;
  copyText(s.TypeName, kListTypeName);
  const ListNesting nesting(s.Name);
  if (nesting.tooDeep()) return OpenResult::kDeclined;

  // A bit or channel count the converter does not deliver takes the first
  // entry's, as 0 does, so that every entry is delivered in one format.
  if (format.bits != 8 && format.bits != 16) format.bits = 0;
  if (format.channels != 1 && format.channels != 2) format.channels = 0;

  uint64_t total = 0;
  for (ListEntry e = first ? *first : nextListEntry(s); !e.name.empty(); e = nextListEntry(s)) {
    SFile* entry = openEntry(format, e.name, e.start, e.end);
    // A line is opened once: its further plays are the same sound.
    const unsigned __int128 plays = 1 + furtherPlays(s);
    s.RepeatCount = 0;
    if (!entry) continue;  // entries that do not open are skipped
    if (!format.rate) format.rate = entry->OutRate;
    if (!format.bits) format.bits = entry->OutBits;
    if (!format.channels) format.channels = entry->OutChannels;
    const unsigned __int128 bytes =
        plays * bytesInFormat(*entry, format.rate, format.channels * format.bits / 8) + total;
    total = bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
    SFileClose(entry);
  }
  if (total == 0) {
    reportFailure(ctx.callback, kNoFilesMessage);
    return OpenResult::kFailedReported;
  }
  setSourceFormat(s, format.rate, format.bits, format.channels);
  const SoundTrim t = trimSound(total, s.SrcFrameBytes, s.SrcRate, startMilliseconds(ctx.start, 0),
                                endMilliseconds(ctx.end, 0));
  s.Total = t.total;
  s.PendingSkip = s.InitialSkip = t.skip;
  // Reading starts from where a reset puts it.
  rewindList(s);
  return OpenResult::kOpened;
}

}  // namespace qov::sinput
