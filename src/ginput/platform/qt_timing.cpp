/*
 * Turns a QuickTime movie's tables into frame counts, rates, sample choices and sound sizes, using
 * whole-number arithmetic that rounds down. Products that could pass 64 bits are formed in 128
 * bits and clamped on the way back. No function keeps state between calls.
 */
#include "ginput/platform/qt_timing.h"

#include <algorithm>
#include <numeric>

namespace qov::qt {

namespace {
using u128 = unsigned __int128;

uint64_t clamp64(u128 v) {
  return uint64_t(std::min<u128>(v, UINT64_MAX));
}
}  // namespace

PictureTiming pictureTiming(uint32_t samples, uint32_t timeScale, uint64_t duration,
                            uint32_t timingNum, uint32_t timingDen) {
  if (timingNum == 0 || timingDen == 0) timingNum = 15, timingDen = 1;
  PictureTiming p;
  uint64_t frames = samples;
  // With no sample count, 1200 units at 600 a second and timing 15/1 give 1200 * 15 / 600 = 30
  // frames.
  if (frames == 0 && timeScale != 0)
    frames = clamp64(u128(duration) * timingNum / (u128(timingDen) * timeScale));
  p.frames = uint32_t(std::clamp<uint64_t>(frames, 1, UINT32_MAX));
  uint64_t num = uint64_t{p.frames} * timeScale, den = duration;
  if (num == 0 || den == 0) {
    num = timingNum;
    den = timingDen;
  }
  if (num > UINT32_MAX || den > UINT32_MAX) {
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
  }
  // Both halved until they fit: the rate stays as close as 32 bits allow.
  while (num > UINT32_MAX || den > UINT32_MAX) {
    // The floor of 1 keeps the denominator from reaching zero when the numerator is far larger.
    num = std::max<uint64_t>(num >> 1, 1);
    den = std::max<uint64_t>(den >> 1, 1);
  }
  p.rateNum = uint32_t(num);
  p.rateDen = uint32_t(den);
  return p;
}

uint64_t frameTime(uint32_t next, uint64_t duration, uint32_t frames) {
  return frames == 0 ? 0 : clamp64(u128(next) * duration / frames);
}

Shown chooseSample(const SampleTimes& times, uint64_t current, uint64_t t) {
  const uint32_t shown = times.atOrBefore(current);
  const uint32_t next = times.firstAfter(current);
  if (next >= times.count() || t < times.start(next)) return {shown, current};
  const uint32_t sample = times.atOrBefore(t);
  return {sample, times.start(sample)};
}

uint64_t soundBytes(const TrackBoxes& track, uint32_t rate, uint32_t frameBytes) {
  if (track.mediaTimeScale == 0) return 0;
  // Dividing before the byte size is applied drops a partial frame, so the length counts whole
  // frames.
  const u128 frames = u128(track.mediaDuration) * rate / track.mediaTimeScale;
  return clamp64(frames * frameBytes);
}

uint64_t movieTimeOf(uint32_t milliseconds, uint32_t timeScale) {
  return uint64_t{milliseconds} * timeScale / 1000;
}

}  // namespace qov::qt
