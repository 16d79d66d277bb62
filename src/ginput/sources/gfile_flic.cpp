// FLIC animations as a graphics source: detection, close and reset. The read
// step is in gfile_read.cpp with the other kinds.
#include "ginput/gfile_geometry.h"
#include "ginput/sources/gfile_sources.h"
#include "qovutil/flic.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

// The reader's period d: negative in 10 us units, else milliseconds.
Rate flicSourceRate(int32_t d) {
  if (d < 0) return Rate{100000, static_cast<uint32_t>(-static_cast<int64_t>(d))};
  if (d == 0) return kStillRate;
  return Rate{1000, static_cast<uint32_t>(d)};
}

}  // namespace

bool openFlicSource(GFile& g, const std::string& given, std::string& opened) {
  QOVFlic* flic = QOVFlicOpen(given.c_str());
  if (!flic) return false;
  if (flic->FrameCount == 0 || flic->Width == 0 || flic->Height == 0) {
    QOVFlicClose(flic);
    return false;
  }
  g.Flic = flic;
  g.Kind = GFILE_KIND_FLIC;
  qov::copyText(g.TypeName, "Flic");
  g.Frames = flic->FrameCount;
  g.SourceWidth = flic->Width;
  g.SourceHeight = flic->Height;
  const Rate rate = flicSourceRate(flic->FramePeriod);
  g.SourceRateNum = rate.num;
  g.SourceRateDen = rate.den;
  g.SourceDepth = 8;
  // The reader writes whole padded rows, so its pitch is the frame's.
  g.FramePitch = static_cast<int32_t>(flic->Pitch);
  const char* name = QOVFlicGetName(flic, nullptr);
  opened = name ? name : given;
  return true;
}

void closeFlicSource(GFile& g) {
  QOVFlicClose(static_cast<QOVFlic*>(g.Flic));
  g.Flic = nullptr;
}

void resetFlicSource(GFile& g) {
  if (g.Flic && g.FrameBuffer) QOVFlicGoto(static_cast<QOVFlic*>(g.Flic), 0, g.FrameBuffer);
}

}  // namespace qov::ginput
