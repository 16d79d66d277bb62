// The frame resampler: separable filtering of a whole frame to a new size,
// and the rule that decides which passes (with softening) a frame goes
// through.
//
// Contributor tables. Along an axis with d destination and s source pixels,
// scale = (d - 1) / (s - 1), or d / s when either is 1, and destination pixel i
// is centred on source position c = i / scale (first and last pixels of both
// axes line up). Shrinking (scale < 1) widens the filter to support / scale
// and scales its weights by `scale`; enlarging samples it as it is. Weights
// are divided by their sum; source indexes outside [0, s) are mirrored back.
//
// A pass filters horizontally, giving for every source row the destination
// columns as single-precision samples per channel, then vertically, summing
// those samples in double precision in contributor order. Every destination
// value is the same sequence of double operations in every kernel, so the
// plain and the SIMD kernels give identical bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "ginput/dsp/pixel_fetch.h"

namespace qov::ginput {

// GFile.FilterKind values; anything else is taken as the cubic.
constexpr uint32_t kFilterCubic = 0;     // Mitchell-Netravali, B = C = 1/3, support 2
constexpr uint32_t kFilterTriangle = 1;  // support 1
constexpr uint32_t kFilterBox = 2;       // -0.5 < x <= 0.5, support 0.5

double filterSupport(uint32_t filterKind);
double filterValue(uint32_t filterKind, double x);

struct Contributor {
  int32_t source;  // already mirrored into [0, s)
  double weight;
};

// The contributors of every destination pixel along one axis: count[i]
// entries starting at list[i * maxCount].
struct AxisTable {
  uint32_t dst = 0;
  uint32_t src = 0;
  uint32_t maxCount =
      0;  // L: ceil(2 support / scale + 1) shrinking, round(2 support + 1) enlarging
  std::vector<uint32_t> count;
  std::vector<Contributor> list;

  const Contributor* of(uint32_t i) const { return list.data() + size_t{i} * maxCount; }
};

// Builds the table for d = dst, s = src (both at least 1). Throws
// std::bad_alloc when memory is exhausted.
void buildAxisTable(uint32_t dst, uint32_t src, uint32_t filterKind, AxisTable& table);

struct PassSize {
  uint32_t srcWidth = 0;
  uint32_t srcHeight = 0;
  uint32_t dstWidth = 0;
  uint32_t dstHeight = 0;

  bool operator==(const PassSize&) const = default;
};

// The passes a frame goes through on its way from the source size to the
// scaled size: none, one, or two (softening shrinks first to an intermediate
// size and then enlarges).
struct ResamplePlan {
  uint32_t passCount = 0;
  PassSize pass[2];
  // The intermediate size; equals the scaled size when there is no softening.
  uint32_t midWidth = 0;
  uint32_t midHeight = 0;
};

// `soften` carries the horizontal softening in its low and the vertical in its
// high 16 bits, in 1/256 percent (25600 = 100 %). Softening is dropped along an
// axis whose size already changes by at least that much; a deinterlace mode of
// exactly 8 (blending without a field) asks for at least 50 % vertically.
ResamplePlan planResample(uint32_t srcWidth, uint32_t srcHeight, uint32_t scaledWidth,
                          uint32_t scaledHeight, uint32_t soften, uint32_t deinterlace);

enum class ResampleKernel { kPlain, kSse2, kAvx2 };

bool resampleKernelSupported(ResampleKernel kernel);
// The kernel passes use: the best the processor has, or the plain one after
// setResampleSimd(false).
ResampleKernel activeResampleKernel();
void setResampleSimd(bool enabled);

// One resampling pass, kept between frames. Its tables and scratch are built
// by prepare() and rebuilt only when the sizes or the filter change.
class Scaler {
 public:
  enum class Prepared { kReused, kRebuilt, kFailed };

  // kFailed for a zero size or when memory is exhausted; the pass is then
  // empty and the next prepare() builds it again.
  Prepared prepare(const PassSize& size, uint32_t filterKind);

  bool ready() const { return ready_; }
  const PassSize& size() const { return size_; }
  const AxisTable& horizontal() const { return horizontal_; }
  const AxisTable& vertical() const { return vertical_; }

  // Resamples `src` (size().srcWidth x srcHeight, any fetch depth) into the
  // 32-bit frame `dst` (dstWidth x dstHeight). Nothing happens when the pass
  // is not ready or `src` has another size.
  void run(const FrameView& src, const Frame32& dst);
  void run(const FrameView& src, const Frame32& dst, ResampleKernel kernel);

 private:
  // The pass works in strips of destination columns, so that a strip's
  // horizontal samples for every source row stay in the processor's cache
  // while the vertical taps run down it. Each destination value still sees
  // the same operations in the same order as with whole rows.
  struct Strip {
    uint32_t first;  // destination columns first .. first + count - 1
    uint32_t count;
    uint32_t base;  // the source columns they read: base .. base + span - 1
    uint32_t span;
  };

  PassSize size_;
  uint32_t filterKind_ = 0;
  bool ready_ = false;
  AxisTable horizontal_;
  AxisTable vertical_;
  std::vector<Strip> strips_;
  uint32_t stripWidth_ = 0;
  // srcHeight rows of stripWidth_ x 4 horizontal samples. Each is rounded to
  // single precision and kept as a double, ready for the vertical sums.
  std::vector<double> between_;
  std::vector<double> converted_;  // a strip's source span, one double per channel
  std::vector<uint32_t> fetched_;  // a strip's source span through the fetch rule
  std::vector<double> sums_;       // a strip's row of vertical sums (plain kernel)
};

}  // namespace qov::ginput
