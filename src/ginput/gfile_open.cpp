/*
 * Opens a source by name and builds the GFile record that the reading and delivery calls work
 * from. GFileOpen packs its arguments into an OpenArgs for openGFile, which zeroes a record, lets
 * storeSettings decode the flags, has detectSource find the source, and ends with finishOpen.
 * finishOpen needs the size, rate and frame count of the detected source to derive the window,
 * frame range and timing. A failure after allocation goes through GFileClose and returns null.
 */
#include "ginput/gfile_open.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "ginput/gfile_geometry.h"
#include "ginput/sources/gfile_detect.h"
#include "ginput/sources/source.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "util/file_names.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

// Above the 32000 that takesSourcePalette asks for, so an interval left at 0 does not stop an
// indexed source from using its own palette.
constexpr uint32_t kDefaultPaletteInterval = 65536;
constexpr const char* kDefaultActivity = "Processing";

using qov::copyText;

}  // namespace

const char kLargeAviWarning[] =
    "This AVI file is larger than 2 GB.\n\nYou need to install DirectShow to read these "
    "files.\nOtherwise, Windows will crash when the\nQOV Video Tools asks it to decompress the "
    "first frame past the 2 GB limit.\n\nYou should re-create this file in a format that "
    "supports greater than 2 GB files\n(like QuickTime) or use a series of still images.\n\nThe "
    "QOV Video Tools will try to use the file anyway unless you cancel the operation...";

// Returns true when the warning was shown, not merely when the file is large; without a callback
// the result is false.
bool warnIfLargeAvi(uint32_t kind, uint64_t fileSize, MessageCallback callback) {
  if (kind != GFILE_KIND_AVI || fileSize < kLargeAviBytes || !callback) return false;
  callback(kLargeAviWarning, 4);
  return true;
}

void reportOpenError(MessageCallback callback, const char* name) {
  if (!callback) return;
  const std::string text = std::string("Error opening: ") + (name ? name : "");
  callback(text.c_str(), 2);
}

// Copies the rates as the caller gave them, zeros included, not the resolved ones that finishOpen
// stores in PlayRateNum and OutRateNum.
void copyRateArgs(const GFile& from, OpenArgs& to) {
  to.playRateNum = from.PlayRateArgNum;
  to.playRateDen = from.PlayRateArgDen;
  to.outRateNum = from.OutRateArgNum;
  to.outRateDen = from.OutRateArgDen;
}

void storeSettings(GFile& g, const OpenArgs& a) {
  const uint32_t flags = a.flags;
  g.KeepAlpha = (flags & GFILE_KEEP_ALPHA) ? 1 : 0;
  // GFILE_FILTER1 wins when both filter bits are set.
  g.FilterKind = (flags & GFILE_FILTER1) ? 1 : (flags & GFILE_FILTER2) ? 2 : 0;
  const uint32_t format = flags & GFILE_FORMAT_MASK;
  g.TrueColour = format == 0 ? 1 : 0;
  // A format of 0 means 32-bit output; other values mean 8-bit output with the mode one lower, so
  // format 1 is palette mode 0.
  g.PaletteMode = format == 0 ? 0 : format - 1;

  // The second field wins over the first. Blending adds 8 on top, which gives the values 0, 1, 2,
  // 8, 9 and 10.
  g.Deinterlace = (flags & GFILE_FIELD_SECOND) ? 2 : (flags & GFILE_FIELD_FIRST) ? 1 : 0;
  if (flags & GFILE_FIELD_BLEND) g.Deinterlace += 8;

  // The filter bits are rebuilt from FilterKind, so at most one of them is passed on even if the
  // caller set both.
  g.ItemFlags =
      (g.FilterKind == 1 ? GFILE_FILTER1 : 0) | (g.FilterKind == 2 ? GFILE_FILTER2 : 0) |
      (flags & (GFILE_KEEP_ALPHA | GFILE_FIELD_FIRST | GFILE_FIELD_SECOND | GFILE_FIELD_BLEND)) |
      format;

  g.PreDither = a.preDither;
  g.PaletteInterval = a.paletteInterval ? a.paletteInterval : kDefaultPaletteInterval;
  g.StaticColours = a.staticColours;
  // The first copy is the working value; the second is what GFileReset restores.
  g.PaletteFirst = g.PaletteFirstArg = a.paletteFirst;
  g.PaletteCountArg = a.paletteCount;
  g.PlayRateArgNum = a.playRateNum;
  g.PlayRateArgDen = a.playRateDen;
  g.OutRateArgNum = a.outRateNum;
  g.OutRateArgDen = a.outRateDen;
  g.WidthArg = a.width;
  g.HeightArg = a.height;
  g.PaletteHalf = 0;

  // At most half the available entries (rounded up) are held back.
  const auto reserveLimit = static_cast<uint32_t>((uint64_t{a.paletteCount} + 1) / 2);
  // With 255 entries and a reserve of 200, the limit is 128, so 128 are held back and 127 remain.
  // The limit never exceeds paletteCount, so the subtraction below cannot wrap, and the 64-bit sum
  // keeps a count of 0xFFFFFFFF from turning into 0.
  g.PaletteReserve = std::min(a.paletteReserve, reserveLimit);
  g.PaletteCount = a.paletteCount - g.PaletteReserve;

  // Without a palette file the field stays empty from the zeroed record, which is what
  // takesSourcePalette tests.
  if (a.paletteFile && a.paletteFile[0]) copyText(g.PaletteFile, a.paletteFile);
  copyText(g.Name, a.name);
}

void finishOpen(GFile& g, const OpenArgs& a, const std::string& opened) {
  copyText(g.Name, opened.c_str());
  // A list adds up the sizes of its items itself.
  if (!g.Source->playsItems) g.FileSize = qovfilesize(g.Name);
  warnIfLargeAvi(g.Kind, g.FileSize, a.callback);

  // Saved before Frames is narrowed to the requested range. First 11 and last 20 of 100 frames
  // give Skip 10 and Frames 10, while AllFrames stays 100.
  g.AllFrames = g.Frames;
  const FrameRange range = frameRange(a.first, a.last, g.AllFrames);
  g.Skip = range.skip;
  g.Frames = range.frames;

  // Detection has already finished by now; it was given the callback through its request instead.
  g.Callback = a.callback;

  const Size source{g.SourceWidth, g.SourceHeight};
  const Size scaled = scaledSize(a.width, a.height, source, a.flags);
  g.ScaledWidth = scaled.width;
  g.ScaledHeight = scaled.height;
  // A window size of 0 means the scaled size, decided separately for each axis.
  g.WindowWidth = a.windowWidth ? a.windowWidth : scaled.width;
  g.WindowHeight = a.windowHeight ? a.windowHeight : scaled.height;
  g.XArg = a.x;
  g.YArg = a.y;

  // fitWindow works from the window size and from XArg and YArg in the record, so those must be
  // set first.
  const WindowCrop crop = fitWindow(g, scaled.width, scaled.height);
  g.CropX = crop.x;
  g.CropY = crop.y;

  // Keeps the source's own depth, because a scaled picture counts as 32-bit from here on.
  g.NativeDepth = g.SourceDepth;
  if (scaled.width != source.width || scaled.height != source.height) g.SourceDepth = 32;

  // Frames already holds the requested range, so OutFrames counts output for that range and not
  // for the whole source.
  const Timing t =
      computeTiming(Rate{g.SourceRateNum, g.SourceRateDen}, Rate{a.playRateNum, a.playRateDen},
                    Rate{a.outRateNum, a.outRateDen}, g.Frames);
  g.SourceRateNum = t.source.num;
  g.SourceRateDen = t.source.den;
  g.PlayRateNum = t.play.num;
  g.PlayRateDen = t.play.den;
  g.OutRateNum = t.out.num;
  g.OutRateDen = t.out.den;
  g.FramePeriod = t.framePeriod;
  g.OutFrames = t.outFrames;

  copyText(g.Activity, a.activity ? a.activity : kDefaultActivity);
}

}  // namespace qov::ginput

using namespace qov::ginput;

namespace qov::ginput {

GFile* openGFile(const OpenArgs& args) {
  auto* g = static_cast<GFile*>(utilmalloc(sizeof(GFile)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  // Image and AlphaImage point into the record itself, so a GFile must not be moved or copied byte
  // by byte.
  g->Image = &g->ImageDesc;
  g->AlphaImage = &g->AlphaImageDesc;
  g->ExeHandle = -1;

  // A private copy, since the name and, for lists, the size and rate are changed below.
  OpenArgs a = args;
  if (!a.name) a.name = "";
  storeSettings(*g, a);

  // A name the record cannot hold is never opened under a shortened name.
  const char* tooLong = !nameFits(a.name)          ? a.name
                        : !nameFits(a.paletteFile) ? a.paletteFile
                                                   : nullptr;
  // This default also covers an empty name, which skips detection and is reported as an ordinary
  // open error.
  DetectResult result = DetectResult::kFailed;
  std::string opened;
  if (tooLong) {
    reportOpenError(a.callback, tooLong);
    if (a.callback) a.callback(nameTooLongText(tooLong).c_str(), 2);
    // Marks the failure as already reported, so the general message below is not sent a second
    // time.
    result = DetectResult::kFailedReported;
  } else if (a.name[0]) {
    DetectRequest request;
    request.name = a.name;
    request.playRateNum = a.playRateNum;
    request.playRateDen = a.playRateDen;
    request.callback = a.callback;
    result = detectSource(*g, request, opened);
  }
  if (result != DetectResult::kFound) {
    if (result == DetectResult::kFailed) reportOpenError(a.callback, a.name);
    // The record is closed rather than just freed, so anything detection had attached to it is
    // released too.
    GFileClose(g);
    return nullptr;
  }
  // A list's items do the scaling and the re-timing: its scaled size is its
  // source size, and its frames, already at the items' output rate, are
  // timed at that rate (timing them at the given play rate again would
  // stretch every item twice).
  if (g->Source->playsItems) {
    // Zero selects the source size and the source rate in finishOpen. The values given by the
    // caller are not lost: storeSettings has already put them in the record.
    a.width = 0;
    a.height = 0;
    a.playRateNum = 0;
    a.playRateDen = 0;
  }
  finishOpen(*g, a, opened);
  return g;
}

}  // namespace qov::ginput

QOV_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t playRateNum,
                         uint32_t playRateDen, uint32_t outRateNum, uint32_t outRateDen,
                         int32_t width, int32_t height, int32_t x, int32_t y, uint32_t windowWidth,
                         uint32_t windowHeight, uint32_t first, uint32_t last,
                         uint32_t paletteInterval, uint32_t paletteFirst, uint32_t paletteCount,
                         uint32_t paletteReserve, uint32_t staticColours, uint32_t preDither,
                         const char* paletteFile, const char* activity, MessageCallback callback) {
  // The name, palette file and activity text are copied into the record during the open. The
  // callback is kept as a pointer, so it must stay callable until GFileClose.
  OpenArgs a;
  a.name = name;
  a.flags = flags;
  a.playRateNum = playRateNum;
  a.playRateDen = playRateDen;
  a.outRateNum = outRateNum;
  a.outRateDen = outRateDen;
  a.width = width;
  a.height = height;
  a.x = x;
  a.y = y;
  a.windowWidth = windowWidth;
  a.windowHeight = windowHeight;
  a.first = first;
  a.last = last;
  a.paletteInterval = paletteInterval;
  a.paletteFirst = paletteFirst;
  a.paletteCount = paletteCount;
  a.paletteReserve = paletteReserve;
  a.staticColours = staticColours;
  a.preDither = preDither;
  a.paletteFile = paletteFile;
  a.activity = activity;
  a.callback = callback;
  return openGFile(a);
}

namespace {
// Process-wide "done" flags of the two initialisers.
std::atomic<bool> aviInitDone{false};
std::atomic<bool> imageInitDone{false};
}  // namespace

QOV_API void QOVAVIInit(void) {
  // The exchange reads and sets the flag in one step, so just one caller gets past it even when
  // several threads arrive together.
  if (aviInitDone.exchange(true)) return;
  // The AVI layer has no set-up of its own yet; the flag keeps the
  // once-per-process contract for when it does.
}

QOV_API uint8_t QOVVICInit(void) {
  // The image layer is plain code over the system's codec libraries: there
  // is nothing to set up, and it is usable as soon as it is linked.
  imageInitDone.exchange(true);
  // Returns 1 on repeated calls as well, so callers need not track whether it has run.
  return 1;
}
