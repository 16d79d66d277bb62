#include "ginput/gfile_read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ginput/gfile_convert.h"
#include "ginput/gfile_geometry.h"
#include "ginput/sources/list_source.h"
#include "qovutil/flic.h"
#include "qovutil/image.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "rla/rla_reader.h"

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

// ---- read steps of the kinds whose readers come later -------------------------
//
// Each leaves the frame at hand as it is until its reader is built. The
// reader's decoder calls will run inside try/catch with their CrashSite.

ReadOutcome readAviFrame(GFile&) {
  return {};
}
ReadOutcome readQuickTimeFrame(GFile&) {
  return {};
}
ReadOutcome readDirectShowFrame(GFile&) {
  return {};
}
ReadOutcome readQuintorFrame(GFile&) {
  return {};
}
ReadOutcome readZelkFrame(GFile&) {
  return {};
}

// ---- still images --------------------------------------------------------------

// Copies a colour table into SourcePalette; true when that changed it.
bool takePalette(GFile& g, const uint8_t (&palette)[768]) {
  if (std::memcmp(g.SourcePalette, palette, sizeof palette) == 0) return false;
  std::memcpy(g.SourcePalette, palette, sizeof palette);
  return true;
}

uint8_t* topRow(const ImageDesc& image) {
  return image.Pixels + static_cast<ptrdiff_t>(image.Height - 1) * image.Pitch;
}

// Colour and alpha side by side in one 32-bit top-down frame.
void buildRgbaFrame(const GFile& g, const ImageDesc& image, const ImageDesc& alpha) {
  constexpr uint32_t kChunk = 256;
  const uint32_t w = g.SourceWidth;
  const FrameView colour{
      topRow(image),  -image.Pitch, w, g.SourceHeight, static_cast<uint32_t>(image.Bits),
      g.SourcePalette};
  uint32_t pixels[kChunk];
  for (uint32_t y = 0; y < g.SourceHeight; ++y) {
    uint8_t* dst = g.RgbaFrame + size_t{4} * w * y;
    const uint8_t* a = topRow(alpha) - static_cast<ptrdiff_t>(alpha.Pitch) * y;
    for (uint32_t x0 = 0; x0 < w; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, w - x0);
      fetchRow(colour, y, x0, n, pixels);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i;
        store32(dst + 4 * size_t{x}, (pixels[i] & 0x00FFFFFFu) | (uint32_t{a[x]} << 24));
      }
    }
  }
}

ReadOutcome readStillFrame(GFile& g) {
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  const bool withAlpha = g.KeepAlpha && g.AlphaLoader;
  const uint64_t rgbaBytes = uint64_t{w} * h * 4;

  // The picture is loaded into new images; the previous ones (which may hold
  // the frame at hand) are released only once the load has worked.
  ImageDesc image{};
  ImageDesc alpha{};
  bool ok = w && h &&
            allocimage(&image, static_cast<int32_t>(w + 1), static_cast<int32_t>(h),
                       static_cast<int32_t>(g.NativeDepth)) == QOV_IMG_OK;
  if (ok && withAlpha) {
    ok = allocimage(&alpha, static_cast<int32_t>(w), static_cast<int32_t>(h), 8) == QOV_IMG_OK;
    if (ok && !g.RgbaFrame && rgbaBytes < 0xFFFFFFFFu)
      g.RgbaFrame = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(rgbaBytes)));
    ok = ok && g.RgbaFrame;
  }
  if (!ok) {
    freeimage(&image);
    freeimage(&alpha);
    sendMessage(g, kOutOfMemory, 2);
    return {};
  }

  int32_t status = QOV_IMG_BADARG;
  bool fault = false;
  try {
    if (withAlpha) {
      status = g.AlphaLoader(g.Name, &image, &alpha);
    } else if (g.StillLoader) {
      status = g.StillLoader(g.Name, &image);
    }
  } catch (...) {
    fault = true;
  }
  // A loader that gives up on the file (it went missing, or is damaged past
  // reading) is treated like one that crashed on it.
  if (fault || status != QOV_IMG_OK) {
    freeimage(&image);
    freeimage(&alpha);
    warnCrashOnce(g, CrashSite::kStill);
    repeatPreviousPicture(g);
    sendMessage(g, kCrashStatus, 0);
    return {};
  }

  freeimage(&g.ImageDesc);
  freeimage(&g.AlphaImageDesc);
  g.ImageDesc = image;
  g.AlphaImageDesc = alpha;

  ReadOutcome out;
  out.newPicture = true;
  if (image.Bits <= 8 && image.Palette) {
    uint8_t palette[768];
    for (uint32_t i = 0; i < 256; ++i) {
      palette[3 * i] = image.Palette[i].Red;
      palette[3 * i + 1] = image.Palette[i].Green;
      palette[3 * i + 2] = image.Palette[i].Blue;
    }
    out.changed = takePalette(g, palette);
  }
  g.FrameBytes = g.AllFrames ? static_cast<uint32_t>(g.FileSize / g.AllFrames) : 0;

  if (withAlpha) {
    buildRgbaFrame(g, g.ImageDesc, g.AlphaImageDesc);
    setFrameAtHand(g, g.RgbaFrame, static_cast<int32_t>(w * 4), 32, w, h);
  } else {
    setFrameAtHand(g, topRow(g.ImageDesc), -g.ImageDesc.Pitch,
                   static_cast<uint32_t>(g.ImageDesc.Bits), w, h);
  }
  return out;
}

// ---- RLA -----------------------------------------------------------------------

ReadOutcome readRlaFrame(GFile& g) {
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  if (!g.RlaBuffer) {
    // At most 4096 x 4 x 4096 bytes: the reader refuses larger images.
    const uint32_t bytes = w * h * 4;
    g.RlaBuffer = static_cast<uint8_t*>(utilmalloc(bytes));
    if (!g.RlaBuffer) {
      sendMessage(g, kOutOfMemory, 2);
      return {};
    }
    std::memset(g.RlaBuffer, 0, bytes);
  }
  auto* reader = static_cast<RlaReader*>(g.Rla);
  try {
    RlaRead(reader, g.RlaBuffer, static_cast<int32_t>(w * 4));
  } catch (...) {
    // The buffer keeps whatever the decoder left in it.
    warnCrashOnce(g, CrashSite::kRla);
    sendMessage(g, kCrashStatus, 0);
  }
  if (reader)
    g.FrameBytes = static_cast<uint32_t>(std::min<uint64_t>(reader->fileSize, UINT32_MAX));
  setFrameAtHand(g, g.RlaBuffer, static_cast<int32_t>(w * 4), 32, w, h);
  ReadOutcome out;
  out.newPicture = true;
  return out;
}

// ---- raw frame files -------------------------------------------------------------

// Reads the records of one frame: palettes (tag 0) until the pixels (tag 1).
// Any other tag, or the end of the file, ends the frame with the pixels as
// they were. Returns true when a palette record changed SourcePalette.
bool readRawRecords(GFile& g, uint32_t frameBytes) {
  bool changed = false;
  for (;;) {
    uint8_t tag[4];
    if (QOVFileGetNB(g.RawFile, tag, 4) != 4) return changed;
    const uint32_t value =
        tag[0] | (uint32_t{tag[1]} << 8) | (uint32_t{tag[2]} << 16) | (uint32_t{tag[3]} << 24);
    if (value == 0) {
      uint8_t palette[768];
      if (QOVFileGetNB(g.RawFile, palette, sizeof palette) != sizeof palette) return changed;
      changed |= takePalette(g, palette);
      continue;
    }
    if (value == 1) QOVFileGetNB(g.RawFile, g.FrameBuffer, frameBytes);
    return changed;
  }
}

ReadOutcome readRawFrame(GFile& g) {
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  // The open checked that a 32-bit frame of this size fits 32 bits.
  const uint32_t bytes = w * h;
  if (!g.RawFile) return {};
  if (!g.FrameBuffer) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(bytes));
    if (!g.FrameBuffer) {
      sendMessage(g, kOutOfMemory, 2);
      return {};
    }
    std::memset(g.FrameBuffer, 0, bytes);
  }
  ReadOutcome out;
  // Frames before the range are read and dropped; their palette records
  // still count, since later frames build on them.
  if (!g.Started) {
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      out.changed |= readRawRecords(g, bytes);
    }
  }
  out.changed |= readRawRecords(g, bytes);
  g.FrameBytes = bytes;
  setFrameAtHand(g, g.FrameBuffer, static_cast<int32_t>(w), 8, w, h);
  out.newPicture = true;
  return out;
}

// ---- FLIC animations ----------------------------------------------------------------

// The reader decodes into a buffer of its own pitch x rows (it writes whole
// padded rows); each frame is a delta on the one before.
ReadOutcome readFlicFrame(GFile& g) {
  auto* flic = static_cast<QOVFlic*>(g.Flic);
  if (!flic) return {};
  if (!g.FrameBuffer) {
    const uint64_t bytes = uint64_t{flic->Pitch} * flic->Rows;
    g.FrameBuffer = bytes < 0xFFFFFFFFu
                        ? static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(bytes)))
                        : nullptr;
    if (!g.FrameBuffer) {
      sendMessage(g, kOutOfMemory, 2);
      return {};
    }
    std::memset(g.FrameBuffer, 0, static_cast<size_t>(bytes));
  }
  ReadOutcome out;
  if (!g.Started) {
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      QOVFlicGetNext(flic, g.FrameBuffer);
    }
    out.changed = 1;  // the palette is taken afresh after open or reset
  }
  if ((QOVFlicGetNext(flic, g.FrameBuffer) >> 1) != 0) out.changed = 1;
  g.FrameBytes = flic->LastFrameSize;
  if (out.changed) std::memcpy(g.SourcePalette, flic->Palette, sizeof g.SourcePalette);
  g.FramePitch = static_cast<int32_t>(flic->Pitch);
  setFrameAtHand(g, g.FrameBuffer, g.FramePitch, 8, g.SourceWidth, g.SourceHeight);
  out.newPicture = true;
  return out;
}

// ---- sound-only files --------------------------------------------------------------

ReadOutcome readSoundOnlyFrame(GFile& g) {
  constexpr uint32_t kBytes = 16;  // 4 x 4 pixels of index 0
  if (!g.FrameBuffer) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(kBytes));
    if (!g.FrameBuffer) {
      sendMessage(g, kOutOfMemory, 2);
      return {};
    }
  }
  std::memset(g.FrameBuffer, 0, kBytes);
  static constexpr uint8_t kBlack[768] = {};
  ReadOutcome out;
  out.changed = takePalette(g, kBlack);
  setFrameAtHand(g, g.FrameBuffer, 4, 8, 4, 4);
  out.newPicture = true;
  return out;
}

ReadOutcome readByKind(GFile& g, const FrameSettings& settings) {
  if (g.Kind < 32) return readStillFrame(g);
  switch (g.Kind) {
    case GFILE_KIND_AVI:
      return readAviFrame(g);
    case GFILE_KIND_QUICKTIME:
      return readQuickTimeFrame(g);
    case GFILE_KIND_DIRECTSHOW:
      return readDirectShowFrame(g);
    case GFILE_KIND_FLIC:
      return readFlicFrame(g);
    case GFILE_KIND_QUINTOR:
      return readQuintorFrame(g);
    case GFILE_KIND_RAW:
      return readRawFrame(g);
    case GFILE_KIND_ZELK:
      return readZelkFrame(g);
    case GFILE_KIND_RLA:
      return readRlaFrame(g);
    case GFILE_KIND_LIST:
      return readListFrame(g, settings);
    case GFILE_KIND_SOUND:
      return readSoundOnlyFrame(g);
    default:
      return {};
  }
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

ReadOutcome readListFrame(GFile& g, const FrameSettings& settings) {
  if (g.ListItem && g.ListItem->AtEnd) {
    GFileClose(g.ListItem);
    g.ListItem = nullptr;
  }
  if (!g.Started) {
    if (!skipIntoList(g, g.Skip)) return {};
  } else if (!g.ListItem && !openNextListItem(g)) {
    return {};
  }
  GFile& item = *g.ListItem;
  item.CropX = g.CropX;
  item.CropY = g.CropY;
  ReadOutcome out;
  out.changed = paceSourceFrames(item, settings);
  if (!item.FrameStart) return out;  // the item has no picture yet: keep ours

  g.FrameStart = item.FrameStart;
  g.FrameCrop = item.FrameCrop;
  g.FramePitch = item.FramePitch;
  g.FrameDepth = item.FrameDepth;
  g.FramePalette = item.FramePalette;
  g.FrameBytes = item.FrameBytes;
  if (out.changed) std::memcpy(g.SourcePalette, item.SourcePalette, sizeof g.SourcePalette);

  // Items of different sizes share the list's window; the items crop as the
  // list does.
  fitWindow(g, item.ScaledWidth, item.ScaledHeight);

  // The list's own stages run with neutral settings (the item did the
  // filtering). They read the frame at the list's source size, so they run
  // only when the item's frame has that size or the list leaves the size as
  // it is (the stages then touch only the visible part).
  const bool sameSize = item.ScaledWidth == g.SourceWidth && item.ScaledHeight == g.SourceHeight;
  const bool listScales = g.ScaledWidth != g.SourceWidth || g.ScaledHeight != g.SourceHeight;
  out.newPicture = sameSize || !listScales;
  return out;
}

uint8_t readSourceFrame(GFile& g, const FrameSettings& settings) {
  const ReadOutcome read = readByKind(g, settings);
  g.Started = 1;
  ++g.FramesRead;
  if (g.FramesRead >= g.Frames) g.AtEnd = 1;
  if (read.newPicture) processFrame(g, g.Kind == GFILE_KIND_LIST ? FrameSettings{} : settings);
  return read.changed;
}

// Reads the source frames that output frame OutFramesRead shows: the first
// frame on the first call, then every frame up to the one whose time has
// come. Source frames are dropped when the output rate is the lower one and
// shown again when it is the higher one. Returns the largest changed byte.
uint8_t paceSourceFrames(GFile& g, const FrameSettings& settings) {
  const uint32_t n = g.OutFramesRead;
  uint8_t changed = 0;
  if (g.FramesRead == 0) {
    changed = readSourceFrame(g, settings);
  } else {
    const uint64_t shown = outputToSource(g, n);
    while (!g.AtEnd && g.FramesRead < g.Frames && g.FramesRead <= shown)
      changed = std::max(changed, readSourceFrame(g, settings));
  }
  g.OutFramesRead = n + 1;
  if (g.OutFramesRead >= g.OutFrames) g.AtEnd = 1;
  return changed;
}

}  // namespace qov::ginput
