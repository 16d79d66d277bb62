#include "zelk/zelk_copy.h"

#include <algorithm>

#include "qovutil/yuv.h"
#include "zelk/zelk.h"
#include "zelk/zelk_stage_clock.h"

namespace qov::zelk {
namespace {

// Handle flags that reach the conversion: the scaling mode, grey, the
// red/blue exchange of the older versions, and the plain-kernel bit, so
// that a movie opened with the fast code off converts with the plain
// converters too.
constexpr uint32_t kConversionBits =
    kZelkScaleMask | kZelkGrey | kZelkSwapRedBlue | kZelkPlainKernels;
static_assert(kZelkPlainKernels == YUV_PLAIN);

YUVPlane yuvPlane(const ZelkPlane& p) {
  return {p.present, p.address, static_cast<int32_t>(p.pitch)};
}

}  // namespace

void ZelkCopyToBuffer(ZelkMovie* h, void* buffer, int32_t pitch, uint32_t height, uint32_t x,
                      uint32_t y, uint32_t flags) {
  if (!h || !buffer) return;
  const ZelkFrameBuffers* fb = h->FrameBuffers;
  if (!fb || fb->SetCount == 0) return;
  const ZelkPlaneSet& set = fb->Sets[std::min(fb->CurrentSet, fb->SetCount - 1)];
  const bool alpha = set.planes[kZelkA].present != 0;

  uint32_t conversion = flags | (h->Flags & kConversionBits);
  if (!alpha) conversion &= ~kZelkCopySwapAlpha;
  const uint32_t type = flags & 0xF;
  if (type != kZelkCopy32 && type != kZelkCopy32Alpha) return;
  const bool withAlpha = type == kZelkCopy32Alpha && alpha;

  // The delivered rows that fit the buffer, and the decoded rectangle that
  // stretches to them.
  const uint32_t mode = (h->Flags & kZelkScaleMask) >> kZelkScaleShift;
  const uint32_t across = mode == 3 || mode == 4 || mode == 5 ? 2 : 1;
  const uint32_t down = mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1;
  if (y >= height) return;
  const uint32_t rows = std::min(h->Height, height - y);
  const uint32_t sourceWidth = h->Width / across;
  const uint32_t sourceRows = rows / down;
  if (sourceWidth == 0 || sourceRows == 0) return;

  // Row 0 of a bottom-up buffer is its last in memory. The blits count
  // destination rows with the mode's own pitch, so the picture's place is
  // worked out here.
  uint8_t* start = static_cast<uint8_t*>(buffer);
  if (pitch < 0) start += static_cast<int64_t>(height - 1) * -static_cast<int64_t>(pitch);
  start += static_cast<int64_t>(y) * pitch + int64_t{4} * x;
  const YUVPlaneSet planes{yuvPlane(set.planes[kZelkY]), yuvPlane(set.planes[kZelkCr]),
                           yuvPlane(set.planes[kZelkCb]), yuvPlane(set.planes[kZelkA])};
  YUV_init(withAlpha ? kZelkCopy32Alpha : kZelkCopy32);
  ZelkTopUp(h);
  zelkEnterStage(h->StageClock, kZelkStageConversion);
  if (withAlpha)
    YUV_blit_32abpp(start, 0, 0, pitch, &planes, 0, 0, sourceWidth, sourceRows, conversion);
  else
    YUV_blit_32bpp(start, 0, 0, pitch, &planes, 0, 0, sourceWidth, sourceRows, conversion);
  zelkEnterStage(h->StageClock, kZelkStageOther);
}

}  // namespace qov::zelk
