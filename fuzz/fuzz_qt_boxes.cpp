// The QuickTime-family box reader: the input as a whole file (the top-level
// walk and the movie box), then the sample tables of every track it gives,
// looked up at a few times.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ginput/platform/qt_boxes.h"
#include "ginput/platform/qt_timing.h"
#include "util/file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto probe = qov::FileProbe::overBytes(std::span<const uint8_t>(data, size));
  qov::qt::MovieBoxes movie;
  if (!qov::qt::readMovieBoxes(*probe, movie)) return 0;
  for (const qov::qt::TrackBoxes& track : movie.tracks) {
    const qov::qt::SampleTimes times(track, movie.timeScale);
    const auto timing =
        qov::qt::pictureTiming(times.count(), movie.timeScale, movie.duration, 0, 0);
    uint64_t current = 0;
    for (uint32_t frame = 0; frame < 8; ++frame) {
      const uint64_t t = qov::qt::frameTime(frame * 7, movie.duration, timing.frames);
      current = qov::qt::chooseSample(times, current, t).time;
      (void)times.bytesIn(current, movie.duration / timing.frames);
    }
    (void)qov::qt::soundBytes(track, track.soundRate, 4);
  }
  return 0;
}
