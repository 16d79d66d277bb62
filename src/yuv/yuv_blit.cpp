/*
 * Converts rectangles of planar YUV pictures to 32-bit pixels, walking the rows and leaving the
 * pixel work to a row converter. The exported blits pick a converter family from the flags and
 * call blitWith, which checks the planes, turns the stretch mode into pitches and row steps, and
 * selects one converter from the family's table. It then hands over one or two luma rows at a time
 * with their shared chroma row. The choice of the fast family is kept for the life of the process.
 */
#include "yuv/yuv_blit.h"

#include <cstddef>

namespace qov::yuv {

namespace {

bool usable(const YUVPlane& plane) {
  return plane.present != 0 && plane.address != nullptr;
}

const RowPairFn* familyTable(Converter converter) {
  switch (converter) {
    case Converter::kPlain:
      return plainRowPairs();
    case Converter::kFastScalar:
      return fastScalarRowPairs();
    case Converter::kSse2:
      return sse2RowPairs();
    case Converter::kAvx2:
      return avx2RowPairs();
  }
  return nullptr;
}

// Where a plane's row begins; never offsets a null pointer.
const uint8_t* rowOf(const uint8_t* plane, ptrdiff_t pitch, uint64_t row) {
  // The row is cast to a signed type before the product, so a negative pitch steps upwards through
  // memory.
  return plane == nullptr ? nullptr : plane + pitch * static_cast<ptrdiff_t>(row);
}

}  // namespace

bool converterSupported(Converter converter) {
  if (familyTable(converter) == nullptr) return false;
#if defined(__x86_64__)
  if (converter == Converter::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return true;
}

Converter converterFor(uint32_t flags) {
  return (flags & YUV_PLAIN) ? Converter::kPlain : fastConverter();
}

Converter fastConverter() {
  static const Converter best = [] {
    if (converterSupported(Converter::kAvx2)) return Converter::kAvx2;
    if (converterSupported(Converter::kSse2)) return Converter::kSse2;
    return Converter::kFastScalar;
  }();
  return best;
}

void blitWith(Converter converter, bool withAlpha, void* destination, int32_t x, int32_t y,
              int32_t pitch, const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
              uint32_t width, uint32_t height, uint32_t flags) {
  if (destination == nullptr || planes == nullptr || width == 0 || height == 0) return;
  const bool swapAlpha = (flags & YUV_SWAP_ALPHA) != 0;
  const bool grey = (flags & YUV_GREY) != 0;
  // With the swap flag the two planes trade roles, so the Alpha plane is the one that must be
  // usable as luma.
  const YUVPlane& lumaPlane = swapAlpha ? planes->Alpha : planes->Y;
  const YUVPlane& alphaPlane = swapAlpha ? planes->Y : planes->Alpha;
  if (!usable(lumaPlane)) return;
  // Grey output reads no chroma, so a picture with luma alone is accepted.
  if (!grey && (!usable(planes->Cr) || !usable(planes->Cb))) return;
  // A missing alpha plane does not stop the blit; the alpha option is just left out.
  const bool alpha = withAlpha && usable(alphaPlane);

  // The luma pitch serves the alpha plane too, whichever plane is which.
  ptrdiff_t lumaPitch = planes->Y.pitch;
  ptrdiff_t crPitch = planes->Cr.pitch;
  ptrdiff_t cbPitch = planes->Cb.pitch;
  ptrdiff_t dstPitch = pitch;
  // 64 bits wide, so that sourceY + height cannot wrap when endRow is formed.
  uint64_t firstRow = sourceY;
  uint64_t rows = height;
  const uint32_t mode = (flags & YUV_STRETCH_MASK) >> YUV_STRETCH_SHIFT;
  if (mode == 6) {
    // A field of the picture: the rows of one parity, read and written two
    // apart. The chroma rows are spaced likewise, so rows 4k and 4k + 2 of the
    // picture share chroma row 2k.
    firstRow /= 2;
    // With sourceY 2 and height 4, rows 1 and 2 at the doubled pitches are picture rows 2 and 4,
    // taking chroma rows 0 and 2.
    rows /= 2;
    lumaPitch *= 2;
    crPitch *= 2;
    cbPitch *= 2;
    dstPitch *= 2;
  }
  // These modes write every other destination line; modes 1 and 4 below fill both lines of each
  // pair.
  if (mode == 2 || mode == 5) dstPitch *= 2;
  // A field of height 1 halves to no rows at all.
  if (rows == 0) return;
  const bool doubleRows = mode == 1 || mode == 4;
  const bool doubleX = mode == 3 || mode == 4 || mode == 5;
  const ptrdiff_t rowAdvance = doubleRows ? 2 * dstPitch : dstPitch;

  // This also catches a family without a table, whose null pointer would otherwise be indexed
  // below.
  if (!converterSupported(converter)) converter = Converter::kFastScalar;
  // The option bits together form the index into the family's table.
  const uint32_t opts = (grey ? kOptGrey : 0) | (doubleX ? kOptDoubleX : 0) |
                        (alpha ? kOptAlpha : 0) | ((flags & YUV_SWAP_RED_BLUE) ? kOptSwap : 0);
  const RowPairFn convert = familyTable(converter)[opts];

  // Uses the pitch after any doubling: with pitch 400, mode 2 and y 3, output starts 2400 bytes
  // down. x stays in single pixels of 4 bytes, even when doubleX is set.
  uint8_t* const dstStart = static_cast<uint8_t*>(destination) + 4 * static_cast<ptrdiff_t>(x) +
                            dstPitch * static_cast<ptrdiff_t>(y);
  const uint8_t* luma = lumaPlane.address;
  const uint8_t* alphaRows = alpha ? alphaPlane.address : nullptr;
  const uint8_t* cb = grey ? nullptr : planes->Cb.address;
  const uint8_t* cr = grey ? nullptr : planes->Cr.address;
  const uint64_t endRow = firstRow + rows;

  // Two luma rows share a chroma row: an odd first row and an even last row
  // are converted alone.
  for (uint64_t row = firstRow; row < endRow;) {
    // Rows 3 to 6 go as 3 alone, 4 with 5, then 6 alone, using chroma rows 1, 2 and 3.
    const int count = (row % 2 == 0 && row + 1 < endRow) ? 2 : 1;
    // Cleared on each pass, so a lone row leaves no stale pointers in the second slot.
    RowPair job{};
    for (int r = 0; r < count; ++r) {
      job.luma[r] = rowOf(luma, lumaPitch, row + r);
      job.alpha[r] = rowOf(alphaRows, lumaPitch, row + r);
      uint8_t* out = dstStart + rowAdvance * static_cast<ptrdiff_t>(row + r - firstRow);
      job.dst[r][0] = out;
      job.dst[r][1] = doubleRows ? out + dstPitch : nullptr;
    }
    job.cb = rowOf(cb, cbPitch, row / 2);
    job.cr = rowOf(cr, crPitch, row / 2);
    // The row pointers stay at column 0, so the starting column is passed separately.
    job.x0 = sourceX;
    job.count = width;
    convert(job);
    row += count;
  }
}

}  // namespace qov::yuv

using qov::yuv::blitWith;
using qov::yuv::converterFor;

extern "C" {

QOV_API void YUV_init(int32_t type) {
  // Types 7 to 12 skip the tables, but the fast family is chosen for every type, ahead of the
  // first blit.
  if (type < 7 || type > 12) (void)qov::yuv::tables();
  (void)qov::yuv::fastConverter();
}

QOV_API void YUV_blit_32bpp(void* destination, int32_t x, int32_t y, int32_t pitch,
                            const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
                            uint32_t width, uint32_t height, uint32_t flags) {
  blitWith(converterFor(flags), false, destination, x, y, pitch, planes, sourceX, sourceY, width,
           height, flags);
}

QOV_API void YUV_blit_32abpp(void* destination, int32_t x, int32_t y, int32_t pitch,
                             const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
                             uint32_t width, uint32_t height, uint32_t flags) {
  blitWith(converterFor(flags), true, destination, x, y, pitch, planes, sourceX, sourceY, width,
           height, flags);
}

}  // extern "C"
