// Small movies made by gst-launch-1.0 at test time, once per test program,
// in a folder that lives as long as the program.
#pragma once

#include <string>
#include <vector>

namespace qovtest {

struct Movies {
  std::string vp8Vorbis;  // WebM, VP8 64x48 at 25/1, 10 frames; Vorbis 22050 Hz stereo, 0.4 s
  std::string vp9Opus;    // WebM, VP9 64x48 at 30/1, 12 frames; Opus 48000 Hz mono, 0.4 s
  std::string theoraOgg;  // Ogg, Theora 64x48 at 25/1, 10 frames; Vorbis 44100 Hz mono
  std::string rawAvi;     // AVI, raw I420 64x48 at 10/1, 8 frames, no sound
  std::string h264Mp4;    // H.264 MP4 (x264enc), no sound, or ""
};

// The movies; an empty name when gst-launch-1.0 could not make one.
const Movies& testMovies();

// Runs gst-launch-1.0 with `pipeline`, bounded in time; true when it
// succeeded and `out` exists and is not empty.
bool gstLaunch(const std::string& pipeline, const std::string& out);

// The frames of `path` as GStreamer alone decodes them (decodebin !
// videoconvert ! BGRx), one string of width*4*height bytes per frame.
bool gstFrames(const std::string& path, int width, int height, std::vector<std::string>& frames);

// The sound of `path` as GStreamer alone decodes it to interleaved S16LE
// (`bits` 16) or U8 (`bits` 8) at the stream's rate and `channels`.
bool gstSound(const std::string& path, int bits, int channels, std::string& pcm);

}  // namespace qovtest
