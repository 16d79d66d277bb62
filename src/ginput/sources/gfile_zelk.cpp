// Zelk movies as a graphics source: each frame is decoded into the movie's
// planes and converted into ZelkBuffer as 32-bit pixels, stretched to the
// delivered size. A movie inside a program file opens through the same steps
// (gfile_program.cpp).
#include "ginput/sources/gfile_zelk.h"

#include <algorithm>
#include <cstring>

#include "ginput/gfile_read.h"
#include "util/zeroed_block.h"
#include "zelk/zelk.h"
#include "zelk/zelk_copy.h"

namespace qov::ginput {

namespace {

using zelk::ZelkMovie;

// The record keeps the first tracks' values.
constexpr uint32_t kRecordedTracks = 8;

ZelkMovie* movieOf(const GFile& g) {
  return static_cast<ZelkMovie*>(g.ZelkHandle);
}

bool hasZelkSignature(const FileProbe* probe) {
  if (!probe || probe->head().size() < 4) return false;
  const uint8_t* h = probe->head().data();
  return std::memcmp(h, "ZLK", 3) == 0 && h[3] >= 'f' && h[3] <= 'i';
}

OpenResult openZelk(GFile& g, OpenContext& ctx) {
  if (!hasZelkSignature(ctx.probe())) return OpenResult::kDeclined;
  ZelkMovie* h = zelk::ZelkOpen(ctx.name.c_str(), zelk::kZelkGraphicsByName);
  if (!h) return OpenResult::kDeclined;
  return takeZelkMovie(g, h);
}

// The decoder keeps the previous picture in its planes; ZelkBuffer is the
// conversion of the current one, zeroed at first so that rows a stretch mode
// leaves alone are black.
ReadResult readZelk(GFile& g, const FrameSettings&) {
  ZelkMovie* h = movieOf(g);
  const uint32_t pitch = h->Width * 4;
  if (!g.ZelkBuffer) {
    g.ZelkBuffer = allocZeroed(uint64_t{pitch} * h->Height);
    if (!g.ZelkBuffer) return outOfMemory();
  }
  uint8_t changed = 0;
  uint32_t copyFlags = zelk::kZelkCopy32Alpha;
  if (!g.Started) {
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      // A frame that cannot be read is passed over like the others.
      if (zelk::ZelkDecodeFrame(h) != 0) {
        warnCrashOnce(g, CrashSite::kZelkSkip);
        sendMessage(g, kCrashStatus, 0);
      }
      zelk::ZelkNextFrame(h);
    }
    changed = 1;  // the palette is taken afresh after open or reset
    copyFlags |= zelk::kZelkCopyFirst;
  }
  const bool failedRead = zelk::ZelkDecodeFrame(h) != 0;
  if (!failedRead)
    zelk::ZelkCopyToBuffer(h, g.ZelkBuffer, static_cast<int32_t>(pitch), h->Height, 0, 0,
                           copyFlags);
  g.FrameBytes = h->CurrentFrameSize;
  zelk::ZelkNextFrame(h);
  // A frame that could not be read: the previous picture is shown again.
  if (failedRead) return failed(CrashSite::kZelkFrame, changed);
  return picture(
      {g.ZelkBuffer, static_cast<int32_t>(pitch), 32, h->Width, h->Height, g.SourcePalette},
      changed);
}

void resetZelk(GFile& g) {
  zelk::ZelkGoto(movieOf(g), 1, 1);
}

void closeZelk(GFile& g) {
  zelk::ZelkClose(movieOf(g));
  g.ZelkHandle = nullptr;
  releaseBuffer(g.ZelkBuffer);
}

}  // namespace

OpenResult takeZelkMovie(GFile& g, ZelkMovie* h) {
  // The record's pitch is signed and counts four bytes a pixel.
  if (h->Width == 0 || h->Height == 0 || h->Width > INT32_MAX / 4) {
    zelk::ZelkClose(h);
    return OpenResult::kDeclined;
  }
  g.ZelkHandle = h;
  describePictures(
      g, {GFILE_KIND_ZELK, "Zelk", h->FrameCount, h->Width, h->Height,
          Rate{h->RateNumerator, h->RateDenominator}, 32, static_cast<int32_t>(h->Width * 4)});
  g.HasAlpha = (h->Flags & zelk::kZelkAlpha) ? 1 : 0;
  g.HasSound = h->TrackCount > 0 ? 1 : 0;
  for (uint32_t i = 0; i < std::min(h->TrackCount, kRecordedTracks); ++i) {
    g.TrackRates[i] = h->TrackTableB[i];
    g.TrackIds[i] = h->TrackIds[i];
  }
  return OpenResult::kOpened;
}

extern const GFileSource kZelkSource{"Zelk", ".zlk", openZelk, readZelk, resetZelk, closeZelk};

}  // namespace qov::ginput
