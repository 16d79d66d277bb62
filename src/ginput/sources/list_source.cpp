#include "ginput/sources/list_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ginput/gfile_geometry.h"
#include "ginput/gfile_open.h"
#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "qovutil/qovfile.h"
#include "qovutil/strings.h"
#include "util/file_names.h"
#include "util/list_lines.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

constexpr const char* kListTypeName = "List";
constexpr const char* kNoFilesMessage = "No files in the list file.";
// Fixed options of every item open.
constexpr uint32_t kItemPaletteInterval = 65536;
constexpr uint32_t kItemPaletteCount = 256;
constexpr uint32_t kItemPreDither = 2;
// Room for a line: the record's RepeatLine size, larger than both a list-file
// line and Name.
constexpr size_t kLineBuffer = sizeof(GFile::RepeatLine);
static_assert(kLineBuffer > kListLineBytes && kLineBuffer > sizeof(GFile::Name));

using qov::copyText;

ListEntry generate(GFile& g) {
  const uint32_t number = g.SeqReverse ? g.SeqReverse - g.SeqNext : g.SeqNext;
  ListEntry out;
  out.name = sequenceName(g.Pattern, number);
  out.fromSequence = true;
  ++g.SeqNext;
  return out;
}

// A line with '?': sets up the sequence. Returns false when a single
// sequence (no list file) has just been played through once.
bool startSequence(GFile& g, char* line, uint32_t first, uint32_t last) {
  char* const place = std::strchr(line, '?');
  uint32_t base = 1;
  bool hasMax = false;
  uint32_t maxNumber = 0;
  if (char* star = std::strchr(place, '*')) {
    *star = 0;
    const char* rest = nullptr;
    base = readDigits(star + 1, &rest);
    if (const char* dash = std::strchr(rest, '-')) {
      hasMax = true;
      maxNumber = readDigits(dash + 1, &rest);
    }
  }
  uint32_t start = first + base - 1;
  uint32_t end = last + base - 1;
  if (hasMax) end = std::min(end, maxNumber);
  if (start > end) {
    g.SeqReverse = start + end;
    std::swap(start, end);
  } else {
    g.SeqReverse = 0;
  }
  copyText(g.Pattern, line);
  const uint32_t oldEnd = g.SeqEnd;
  g.SeqNext = start;
  // One past the last number. A sequence ending at 0 still gets 1 here, so
  // that a running sequence is never mistaken for none; the largest number
  // of all is given up for the same reason.
  g.SeqEnd = end == std::numeric_limits<uint32_t>::max() ? end : end + 1;
  return g.ListFile || oldEnd == 0;
}

// The further plays of the plain line just taken (RepeatCount, when above 0).
uint32_t furtherPlays(const GFile& g) {
  return static_cast<int32_t>(g.RepeatCount) > 0 ? g.RepeatCount : 0;
}

// The sums a list keeps over its items; `plays` is how many times the item
// is played.
void addItem(GFile& list, const GFile& item, uint64_t plays) {
  list.SourceDepth = std::max(list.SourceDepth, item.SourceDepth);
  list.SourceWidth = std::max(list.SourceWidth, item.ScaledWidth);
  list.SourceHeight = std::max(list.SourceHeight, item.ScaledHeight);
  if (list.SourceRateNum == 0) {
    list.SourceRateNum = item.OutRateNum;
    list.SourceRateDen = item.OutRateDen;
  }
  if (item.HasSound) list.HasSound = 1;
  if (item.HasAlpha) list.HasAlpha = 1;
  const uint64_t frames = uint64_t{list.Frames} + item.OutFrames * plays;
  list.Frames = static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
  const unsigned __int128 size = static_cast<unsigned __int128>(item.FileSize) * plays;
  list.FileSize =
      size > UINT64_MAX - list.FileSize ? UINT64_MAX : list.FileSize + static_cast<uint64_t>(size);
}

void report(MessageCallback callback, const std::string& text, int32_t code) {
  if (callback) callback(text.c_str(), code);
}

// Opens every item once, starting with `item`, and adds them up.
OpenResult openList(GFile& g, ListEntry item, MessageCallback callback) {
  const ListNesting nesting(g.Name);
  if (nesting.tooDeep()) return OpenResult::kFailed;
  copyText(g.TypeName, kListTypeName);
  for (;;) {
    report(callback, "Opening " + item.name + "...", 0);
    if (item.name.empty()) break;
    GFile* opened = openListItem(g, item, callback);
    if (!opened) return OpenResult::kFailedReported;
    // A plain line is opened once: its further plays are the same item.
    uint64_t plays = 1;
    if (!item.fromSequence) {
      plays += furtherPlays(g);
      g.RepeatCount = 0;
    }
    addItem(g, *opened, plays);
    GFileClose(opened);
    item = nextListEntry(g);
  }
  if (g.Frames == 0) {
    report(callback, kNoFilesMessage, 2);
    return OpenResult::kFailedReported;
  }
  g.Kind = GFILE_KIND_LIST;
  // The items deinterlace.
  g.Deinterlace = 0;
  // Reading starts from where a reset would put it.
  if (g.ListFile) QOVFileSetPos(g.ListFile, 0);
  g.SeqNext = 0;
  g.SeqEnd = 0;
  g.RepeatCount = 0;
  return OpenResult::kOpened;
}

// The next entry as the list gives it: names as written.
ListEntry nextWrittenEntry(GFile& g) {
  // A count of 0 or below means no repetition is pending. It is not taken
  // further down, so it cannot wrap round to a large count.
  if (static_cast<int32_t>(g.RepeatCount) > 0) {
    --g.RepeatCount;
    return ListEntry{g.RepeatLine, g.RepeatStart, g.RepeatEnd, true};
  }
  if (g.SeqNext < g.SeqEnd) return generate(g);

  char line[kLineBuffer];
  for (;;) {
    const bool more = readListLine(g.ListFile, g.Name, line, sizeof line);
    const ListLineSwitches taken = takeListLineSwitches(line, 1, kListLastDefault);
    uint32_t first = static_cast<uint32_t>(taken.start);
    uint32_t last = static_cast<uint32_t>(taken.end);
    g.RepeatCount = taken.repeats;

    if (std::strchr(line, '?')) {
      if (!startSequence(g, line, first, last)) return ListEntry{};
      return generate(g);
    }

    if (first == 1 && last == kListLastDefault) {
      first = 0;
      last = 0;
      g.SeqReverse = 0;
    }
    if (!line[0] && g.ListFile) {
      if (more) continue;
      QOVFileSetPos(g.ListFile, 0);
      return ListEntry{};
    }
    if (static_cast<int32_t>(g.RepeatCount) > 0) {
      copyText(g.RepeatLine, line);
      g.RepeatStart = first;
      g.RepeatEnd = last;
    }
    return ListEntry{line, first, last, false};
  }
}

}  // namespace

ListEntry nextListEntry(GFile& g) {
  ListEntry e = nextWrittenEntry(g);
  // Names in a list file may be relative to the list's folder.
  if (g.ListFile && !e.name.empty()) e.name = resolveListEntry(g.Name, e.name);
  return e;
}

GFile* openListItem(const GFile& list, const ListEntry& item, MessageCallback callback) {
  OpenArgs a;
  a.name = item.name.c_str();
  a.flags = list.ItemFlags;
  copyRateArgs(list, a);
  a.width = list.WidthArg;
  a.height = list.HeightArg;
  a.first = item.first;
  a.last = item.last;
  a.paletteInterval = kItemPaletteInterval;
  a.paletteCount = kItemPaletteCount;
  a.preDither = kItemPreDither;
  a.activity = "";
  a.callback = callback;
  return openGFile(a);
}

namespace {

// openNextListItem, also telling whether the list wrapped (a list file
// rewound, or a single sequence restarted) on the way, and whether the item
// is a plain line's first play (RepeatCount further plays of it follow).
bool openNext(GFile& list, bool* wrapped, bool* plainLine) {
  ListEntry entry = nextListEntry(list);
  *wrapped = entry.name.empty();
  if (*wrapped) entry = nextListEntry(list);
  *plainLine = !entry.fromSequence;
  list.ListItem = entry.name.empty() ? nullptr : openListItem(list, entry, list.Callback);
  return list.ListItem != nullptr;
}

// The list's frame at hand lies in its item's buffers: it must not outlive
// the item. With no frame at hand the previous output is delivered again.
void closeItem(GFile& list) {
  if (!list.ListItem) return;
  clearFrameAtHand(list);
  GFileClose(list.ListItem);
  list.ListItem = nullptr;
}

// One step of the skip: true when the item is passed whole (k reduced by its
// frames), false when the target frame lies inside it at offset k.
bool passesItem(uint32_t& k, uint32_t itemFrames) {
  if (k < itemFrames) return false;
  k -= itemFrames;
  return true;
}

}  // namespace

bool openNextListItem(GFile& list) {
  bool wrapped = false;
  bool plainLine = false;
  return openNext(list, &wrapped, &plainLine);
}

ListPosition locateListFrame(uint32_t skip, std::span<const uint32_t> itemFrames) {
  ListPosition at;
  at.offset = skip;
  while (at.item < itemFrames.size() && passesItem(at.offset, itemFrames[at.item]))
    ++at.item;
  return at;
}

bool skipIntoList(GFile& list, uint32_t skip) {
  bool wrapped = false;
  bool plainLine = false;
  if (!list.ListItem && !openNext(list, &wrapped, &plainLine)) return false;
  uint32_t k = skip;
  // Frames passed since the list last wrapped. Once a whole pass (wrap to
  // wrap) is known, further whole passes are taken off k at once, and a pass
  // without frames, which would never use k up, ends the skip.
  uint64_t passFrames = 0;
  bool completePass = false;
  while (passesItem(k, list.ListItem->Frames)) {
    const uint32_t frames = list.ListItem->Frames;
    passFrames += frames;
    if (plainLine) {
      // The line's further plays that the skip passes whole are passed
      // together, not opened one by one.
      const uint32_t passed =
          frames ? std::min(furtherPlays(list), k / frames) : furtherPlays(list);
      list.RepeatCount -= passed;
      k -= passed * frames;
      passFrames += uint64_t{passed} * frames;
    }
    closeItem(list);
    if (!openNext(list, &wrapped, &plainLine)) return false;
    if (!wrapped) continue;
    if (completePass) {
      if (passFrames == 0) {
        closeItem(list);
        return false;
      }
      k = static_cast<uint32_t>(k % passFrames);
    }
    completePass = true;
    passFrames = 0;
  }
  if (k == 0) return true;

  // Open the item again with its first frame moved on by k. Its range was
  // first..last as the list gave it, clamped to the item's frames; the skip
  // and count of the open item hold that clamped range.
  const GFile& item = *list.ListItem;
  ListEntry again{item.Name, item.Skip + 1 + k, item.Skip + item.Frames, true};
  closeItem(list);
  list.ListItem = openListItem(list, again, list.Callback);
  return list.ListItem != nullptr;
}

namespace {

OpenResult openSequence(GFile& g, OpenContext& ctx) {
  ListEntry first = nextListEntry(g);
  ctx.opened = ctx.given;
  if (first.fromSequence) return openList(g, std::move(first), ctx.callback);
  // A plain name is not a list; nothing of the line may carry over into a
  // list file opened next.
  g.RepeatCount = 0;
  g.RepeatLine[0] = 0;
  g.RepeatStart = 0;
  g.RepeatEnd = 0;
  return OpenResult::kDeclined;
}

OpenResult openListFile(GFile& g, OpenContext& ctx) {
  if (!extensionIs(ctx.given, ".LST")) return OpenResult::kDeclined;
  g.ListFile = QOVFileOpen(kListFileBuffer, ctx.given.c_str(), QOVFILE_READ);
  if (!g.ListFile) return OpenResult::kFailed;
  return openList(g, nextListEntry(g), ctx.callback);
}

ReadResult readList(GFile& g, const FrameSettings& settings) {
  if (g.ListItem && g.ListItem->AtEnd) closeItem(g);
  if (!g.Started) {
    if (!skipIntoList(g, g.Skip)) return {};
  } else if (!g.ListItem && !openNextListItem(g)) {
    return {};
  }
  GFile& item = *g.ListItem;
  item.CropX = g.CropX;
  item.CropY = g.CropY;
  const uint32_t damagedBefore = item.FramesDamaged;
  const SourceRead paced = paceSourceFrames(item, settings);
  // The item's source frames that could not be read are the list's too.
  g.FramesDamaged += item.FramesDamaged - damagedBefore;
  ReadResult out;
  out.changed = paced.changed;
  // No frame read: the item shows its frame again, and so does the list.
  if (paced.reads == 0) return out;
  // The item's read gave no picture of its own (it reported why): the list
  // shows its previous picture again.
  if (!paced.frame.start) {
    out.status = ReadStatus::kRepeat;
    return out;
  }

  g.FramePalette = item.FramePalette;
  g.FrameBytes = item.FrameBytes;
  if (out.changed) std::memcpy(g.SourcePalette, item.SourcePalette, sizeof g.SourcePalette);
  out.frame = paced.frame;
  out.frame.palette = g.SourcePalette;

  // Items of different sizes share the list's window; the items crop as the
  // list does. The item's frame has the size its stages gave it (for an
  // item that is a list, that of its own item's frame).
  const uint32_t width = out.frame.width;
  const uint32_t height = out.frame.height;
  fitWindow(g, width, height);

  // The list's own stages run with neutral settings (the item did the
  // filtering). Their resampler takes frames of the list's source size, so
  // they run only when the item's frame has that size or the list leaves the
  // size as it is (the stages then touch only the visible part).
  const bool sameSize = width == g.SourceWidth && height == g.SourceHeight;
  const bool listScales = g.ScaledWidth != g.SourceWidth || g.ScaledHeight != g.SourceHeight;
  out.status = sameSize || !listScales ? ReadStatus::kPicture : ReadStatus::kFinished;
  return out;
}

void resetList(GFile& g) {
  if (g.ListFile) QOVFileSetPos(g.ListFile, 0);
  g.SeqNext = 0;
  g.SeqEnd = 0;
  closeItem(g);
}

void closeList(GFile& g) {
  closeItem(g);
  if (g.ListFile) QOVFileClose(g.ListFile);
  g.ListFile = nullptr;
}

}  // namespace

extern const GFileSource kSequenceSource{"sequence", nullptr,   openSequence, readList,
                                         resetList,  closeList, true};
extern const GFileSource kListFileSource{"list file", nullptr,   openListFile, readList,
                                         resetList,   closeList, true};

}  // namespace qov::ginput
