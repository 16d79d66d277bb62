#include "ginput/gfile_read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ginput/gfile_convert.h"
#include "ginput/gfile_geometry.h"
#include "qovutil/memory.h"

namespace qov::ginput {

const char kCrashStatus[] = "Crash while reading input file...";

namespace {

constexpr const char* kCrashWarnings[] = {
    "Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe QOV Video Tools "
    "will attempt to work around the crash.",
    "QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools "
    "will attempt to work around the crash.",
    "DirectShow crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools "
    "will attempt to work around the crash.",
    "Crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools will attempt "
    "to work around the crash.",
    "Crashed while reading this Quintor file (possibly corrupted)!!\n\nThe QOV Video Tools will "
    "attempt to work around the crash.",
    "Crashed while reading this Quintor file (possibly corrupted)!!\n\nThe QOV Video Tools will "
    "attempt to work around the crash.",
    "Crashed while reading this Zelk file (possibly corrupted)!!\n\nThe QOV Video Tools will "
    "attempt to work around the crash.",
    "Crashed while reading this Zelk file (possibly corrupted)!!\n\nThe QOV Video Tools will "
    "attempt to work around the crash.",
    "Crashed while reading this RLA file (possibly corrupted)!!\n\nThe QOV Video Tools will "
    "attempt to work around the crash.",
    // FLIC and raw frame files fail without crashing; they warn as a still
    // image does, each place once.
    "Crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools will attempt "
    "to work around the crash.",
    "Crashed while reading this file (possibly corrupted)!!\n\nThe QOV Video Tools will attempt "
    "to work around the crash.",
};
constexpr size_t kSiteCount = static_cast<size_t>(CrashSite::kCount);
static_assert(std::size(kCrashWarnings) == kSiteCount);

// Set once the site's warning has been sent in this process.
std::atomic<bool> warned[kSiteCount];

using U128 = unsigned __int128;

uint64_t mulDiv(uint64_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const U128 divisor = U128{c} * d;
  if (divisor == 0) return 0;
  const U128 q = U128{n} * a * b / divisor;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

}  // namespace

const char* crashWarning(CrashSite site) {
  return kCrashWarnings[static_cast<size_t>(site)];
}

void warnCrashOnce(const GFile& g, CrashSite site) {
  if (!warned[static_cast<size_t>(site)].exchange(true)) sendMessage(g, crashWarning(site), 4);
}

void resetCrashWarnings() {
  for (auto& f : warned)
    f.store(false);
}

void repeatPreviousPicture(GFile& g) {
  g.FrameBytes = g.AllFrames ? static_cast<uint32_t>(g.FileSize / g.AllFrames) : 0;
  if (!ensureOutBuffer(g)) {
    clearFrameAtHand(g);
    sendMessage(g, kOutOfMemory, 2);
    return;
  }
  // FrameCrop on the window's first image pixel, so that delivering this
  // frame leaves every window pixel where it is.
  const size_t left = static_cast<size_t>(-static_cast<int64_t>(std::min(g.PadLeft, 0)));
  const size_t top = static_cast<size_t>(-static_cast<int64_t>(std::min(g.PadTop, 0)));
  const uint32_t bpp = g.TrueColour ? 4 : 1;
  g.FrameStart = g.OutBuffer;
  g.FramePitch = static_cast<int32_t>(g.OutPitch);
  g.FrameDepth = g.TrueColour ? 32 : 8;
  g.FrameCrop = g.OutBuffer;
  if (left < g.WindowWidth && top < g.WindowHeight)
    g.FrameCrop = g.OutBuffer + top * g.OutPitch + left * bpp;
}

uint64_t sourceToOutput(const GFile& g, uint64_t n) {
  return mulDiv(n, g.OutRateNum, g.PlayRateDen, g.OutRateDen, g.PlayRateNum);
}

uint64_t outputToSource(const GFile& g, uint64_t n) {
  return mulDiv(n, g.PlayRateNum, g.OutRateDen, g.PlayRateDen, g.OutRateNum);
}

void sendSkipText(const GFile& g, uint32_t i) {
  if (!g.Callback) return;
  char text[64];
  std::snprintf(text, sizeof text, "Skipping frame %li...",
                static_cast<long>(sourceToOutput(g, i) + 1));
  g.Callback(text, i == 0 ? 1 : 0);
}

bool takeSourcePalette(GFile& g, const uint8_t (&palette)[768]) {
  if (std::memcmp(g.SourcePalette, palette, sizeof palette) == 0) return false;
  std::memcpy(g.SourcePalette, palette, sizeof palette);
  return true;
}

SourceRead readSourceFrame(GFile& g, const FrameSettings& settings) {
  const ReadResult read = g.Source ? g.Source->read(g, settings) : ReadResult{};
  g.Started = 1;
  ++g.FramesRead;
  if (g.FramesRead >= g.Frames) g.AtEnd = 1;
  // Items ran the stages with the caller's settings already.
  const FrameSettings stages = g.Source && g.Source->playsItems ? FrameSettings{} : settings;
  SourceRead out;
  out.changed = read.changed;
  out.reads = 1;
  switch (read.status) {
    case ReadStatus::kPicture:
      out.frame = processFrame(g, read.frame, stages);
      break;
    case ReadStatus::kFinished:
      setFrameAtHand(g, read.frame);
      out.frame = read.frame;
      break;
    case ReadStatus::kKept:
      break;
    case ReadStatus::kRepeat:
      repeatPreviousPicture(g);
      break;
    case ReadStatus::kFailed:
      ++g.FramesDamaged;
      warnCrashOnce(g, read.site);
      repeatPreviousPicture(g);
      sendMessage(g, kCrashStatus, 0);
      break;
    case ReadStatus::kDamaged:
      ++g.FramesDamaged;
      warnCrashOnce(g, read.site);
      sendMessage(g, kCrashStatus, 0);
      out.frame = processFrame(g, read.frame, stages);
      break;
    case ReadStatus::kOutOfMemory:
      sendMessage(g, kOutOfMemory, 2);
      break;
  }
  return out;
}

namespace {

// Takes the result of one more read into those before it.
void addRead(SourceRead& sum, const SourceRead& read) {
  sum.changed = std::max(sum.changed, read.changed);
  sum.reads += read.reads;
  sum.frame = read.frame;
}

}  // namespace

// Reads the source frames that output frame OutFramesRead shows: the first
// frame on the first call, then every frame up to the one whose time has
// come. Source frames are dropped when the output rate is the lower one and
// shown again when it is the higher one.
SourceRead paceSourceFrames(GFile& g, const FrameSettings& settings) {
  const uint32_t n = g.OutFramesRead;
  SourceRead out;
  if (g.FramesRead == 0) {
    out = readSourceFrame(g, settings);
  } else {
    const uint64_t shown = outputToSource(g, n);
    while (!g.AtEnd && g.FramesRead < g.Frames && g.FramesRead <= shown)
      addRead(out, readSourceFrame(g, settings));
  }
  g.OutFramesRead = n + 1;
  if (g.OutFramesRead >= g.OutFrames) g.AtEnd = 1;
  return out;
}

}  // namespace qov::ginput
