// The QuickTime-family movies of these tests, made by gst-launch-1.0 once per
// test program in a folder that lives as long as the program.
#pragma once

#include <string>

namespace qovtest {

struct QtMovies {
  std::string mov;     // Motion-JPEG 64x48 at 10/1, 5 frames; PCM 22050 Hz stereo 16-bit, 0.5 s;
                       // the movie box after the media data
  std::string mp4;     // H.264 32x16 at 25/1, 6 frames (which this build may not
                       // decode); Opus 48000 Hz mono, 0.5 s; the movie box first
  std::string silent;  // Motion-JPEG 64x48 at 10/1, 3 frames, no sound (".qt")
};

// The movies; an empty name when one could not be made.
const QtMovies& qtMovies();

}  // namespace qovtest
