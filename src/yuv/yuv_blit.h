// The blit walk over rows and row pairs, with a chosen converter family.
#pragma once

#include <cstdint>

#include "qovutil/yuv.h"
#include "yuv/yuv_rows.h"

namespace qov::yuv {

// True when the family's converters run on this processor.
bool converterSupported(Converter converter);

// The fast family the blits use without YUV_PLAIN: the widest SIMD the
// processor has (checked once per process).
Converter fastConverter();

// The family the exported blits use for these flags.
Converter converterFor(uint32_t flags);

// A blit through the given family, as YUV_blit_32bpp (withAlpha false) or
// YUV_blit_32abpp (true); YUV_PLAIN in flags is ignored. An unsupported
// family falls back to the fast scalar twin.
void blitWith(Converter converter, bool withAlpha, void* destination, int32_t x, int32_t y,
              int32_t pitch, const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
              uint32_t width, uint32_t height, uint32_t flags);

}  // namespace qov::yuv
