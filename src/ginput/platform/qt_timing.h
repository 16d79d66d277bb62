// The QuickTime readers' arithmetic over a movie's tables: frame counts and
// rates, which sample each frame shows, the stored bytes of a frame, and the
// sound's length and positions. Times are in movie time units.
#pragma once

#include <cstdint>

#include "ginput/platform/qt_boxes.h"

namespace qov::qt {

struct PictureTiming {
  uint32_t frames = 0;
  uint32_t rateNum = 0, rateDen = 0;
};

// Frames: the video track's sample count; a track that gives none counts
// duration x the timing rate (15/1 when either part is 0). At least 1. The
// rate is frames x time scale over the duration (reduced only when that does not fit 32 bits); a
// movie without a duration plays at the timing rate.
PictureTiming pictureTiming(uint32_t samples, uint32_t timeScale, uint64_t duration,
                            uint32_t timingNum, uint32_t timingDen);

// The movie time at which frame `next` of `frames` is due.
uint64_t frameTime(uint32_t next, uint64_t duration, uint32_t frames);

// The sample a frame due at time t shows, given the time of the frame shown
// before: the last sample starting at or before t; when the next sample after
// the one shown starts after t, the one shown stays.
struct Shown {
  uint32_t sample = 0;
  uint64_t time = 0;  // its start
};
Shown chooseSample(const SampleTimes& times, uint64_t current, uint64_t t);

// Sound: a track's length in bytes of `frameBytes`-byte sample frames at
// `rate` frames per second.
uint64_t soundBytes(const TrackBoxes& track, uint32_t rate, uint32_t frameBytes);

// Movie time of a position in milliseconds.
uint64_t movieTimeOf(uint32_t milliseconds, uint32_t timeScale);

}  // namespace qov::qt
