// The boxes of a QuickTime-family movie (the movie box and its tracks) that
// the QuickTime readers take their numbers from: the movie's time scale and
// duration, each track's handler, media time scale and length, its sample
// count, sample sizes and sample times, and its first sample description.
// The decoding itself is the movie layer's; this reader only walks boxes.
//
// Hostile files: the top-level walk visits a bounded number of boxes, the
// movie box is read only when its size is below kMaxMovieBoxBytes, and every
// table holds no more entries than its box has bytes for, so what a file
// can make this allocate is bounded by that size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qov {
class FileProbe;
}

namespace qov::qt {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

constexpr uint64_t kMaxMovieBoxBytes = 64u << 20;
constexpr uint32_t kMaxTopLevelBoxes = 4096;
constexpr uint32_t kMaxTracks = 64;

// `count` samples of `delta` media time units each (the time-to-sample table).
struct TimeRun {
  uint32_t count = 0;
  uint32_t delta = 0;
};

struct TrackBoxes {
  uint32_t handler = 0;  // media handler type: 'vide', 'soun', ...
  uint32_t width = 0;    // display size in whole pixels (track header)
  uint32_t height = 0;
  uint32_t mediaTimeScale = 0;
  uint64_t mediaDuration = 0;  // in media time units
  uint32_t sampleCount = 0;    // from the sample size table
  uint32_t uniformSize = 0;    // nonzero: every sample has this size and `sizes` is empty
  std::vector<uint32_t> sizes;
  std::vector<TimeRun> times;
  // The first sample description.
  uint32_t format = 0;         // its data format, e.g. 'jpeg', 'twos', 'mp4a'
  uint16_t depth = 0;          // image description: bits per pixel
  uint32_t soundRate = 0;      // sound description: whole samples per second,
  uint32_t soundBits = 0;      // bits per sample,
  uint32_t soundChannels = 0;  // channels
};

struct MovieBoxes {
  uint32_t timeScale = 0;  // movie time units per second
  uint64_t duration = 0;   // in movie time units
  std::vector<TrackBoxes> tracks;

  // The index-th track (0 = the first) with this handler; null when none.
  const TrackBoxes* track(uint32_t handler, uint32_t index = 0) const;
};

// True when a file's first bytes open with a top-level box of this family
// (file type, movie, media data, free space, or a wide-size prefix): a
// check that reads nothing more.
bool looksLikeMovieFile(std::span<const uint8_t> head);

// Finds the movie box among the file's top-level boxes (before or after the
// media data) and reads it. False when there is none or it is malformed.
bool readMovieBoxes(FileProbe& file, MovieBoxes& out);

// Reads the contents of a movie box (the bytes after its header).
bool parseMovieBox(std::span<const uint8_t> contents, MovieBoxes& out);

// A track's samples in the movie's time: start times from the time-to-sample
// table, converted from media to movie time units, and stored sizes.
class SampleTimes {
 public:
  SampleTimes(const TrackBoxes& track, uint32_t movieTimeScale);
  // One sample at time 0 lasting `duration`, of `bytes` bytes (a picture
  // that is not a movie).
  static SampleTimes single(uint64_t duration, uint32_t bytes);

  uint32_t count() const { return count_; }
  // Start of sample i in movie time units (i < count()).
  uint64_t start(uint32_t i) const;
  // The first sample starting after movie time t; count() when none.
  uint32_t firstAfter(uint64_t t) const;
  // The last sample starting at or before t, or 0 when none does.
  uint32_t atOrBefore(uint64_t t) const;
  // Stored bytes of the samples that start in [from, from + length).
  uint64_t bytesIn(uint64_t from, uint64_t length) const;

 private:
  SampleTimes() = default;
  struct Run {
    uint32_t first;  // index of the run's first sample
    uint32_t count;
    uint64_t mediaStart;  // media time of its first sample
    uint32_t delta;
  };
  uint64_t mediaToMovie(uint64_t m) const;
  uint32_t firstAtOrAfterMedia(uint64_t m) const;
  uint32_t firstStartingAtOrAfter(uint64_t t) const;
  uint64_t bytesBefore(uint32_t i) const;

  std::vector<Run> runs_;
  uint32_t count_ = 0;
  uint32_t mediaScale_ = 1, movieScale_ = 1;
  uint32_t uniformSize_ = 0;
  std::vector<uint64_t> sizeSums_;  // sizeSums_[i] = bytes of samples before i
};

}  // namespace qov::qt
