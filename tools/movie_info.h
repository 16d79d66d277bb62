// The movie lines of qovinfo: what the media framework sees in a file read
// through the DirectShow or QuickTime kinds (container, each stream's codec,
// size or sound format, and the element that decodes it).
#pragma once

#include <cstdio>
#include <string>

#include "info_text.h"
#include "qovutil.h"

namespace qovtools {

// True for the kinds read through the media framework.
inline bool framedByMovieLayer(uint32_t pictureKind, uint32_t soundKind) {
  return pictureKind == GFILE_KIND_DIRECTSHOW || pictureKind == GFILE_KIND_QUICKTIME ||
         soundKind == SFILE_KIND_DIRECTSHOW || soundKind == SFILE_KIND_QUICKTIME;
}

// "VP8, 64 x 48, 25 fps" or "Vorbis, 22050 Hz, 2 channels".
inline std::string movieStreamText(const QOVMovieStreamInfo& s) {
  std::string text = std::string(s.Kind) + " " + s.Codec;
  if (s.Width && s.Height)
    text += ", " + std::to_string(s.Width) + " x " + std::to_string(s.Height);
  if (s.RateNum && s.RateDen) text += ", " + rateText(s.RateNum, s.RateDen);
  if (s.SampleRate) text += ", " + std::to_string(s.SampleRate) + " Hz";
  if (s.Channels)
    text += ", " + std::to_string(s.Channels) + (s.Channels == 1 ? " channel" : " channels");
  text += s.Decoder[0] ? std::string(" (decoded by ") + s.Decoder + ")"
                       : std::string(" (no decoder in this build)");
  return text;
}

inline void showMovie(const QOVMovieInfo& m) {
  std::printf("container:  %s\n", m.Container[0] ? m.Container : "unknown");
  const uint32_t described =
      m.StreamCount < QOV_MOVIE_INFO_STREAMS ? m.StreamCount : QOV_MOVIE_INFO_STREAMS;
  for (uint32_t i = 0; i < described; ++i)
    std::printf("stream %u:%s%s\n", i, i < 10 ? "   " : "  ",
                movieStreamText(m.Streams[i]).c_str());
  if (m.StreamCount > described) std::printf("streams:    %u more\n", m.StreamCount - described);
  if (m.Missing[0]) std::printf("missing:    no decoder for %s in this build\n", m.Missing);
}

inline void showMovieJson(const QOVMovieInfo& m) {
  std::printf(",\n    \"movie\": {\"container\": %s, \"streams\": [",
              jsonString(m.Container).c_str());
  const uint32_t described =
      m.StreamCount < QOV_MOVIE_INFO_STREAMS ? m.StreamCount : QOV_MOVIE_INFO_STREAMS;
  for (uint32_t i = 0; i < described; ++i) {
    const QOVMovieStreamInfo& s = m.Streams[i];
    std::printf(
        "%s{\"kind\": %s, \"codec\": %s, \"decoder\": %s, \"width\": %u, \"height\": %u, "
        "\"rate\": {\"num\": %u, \"den\": %u}, \"sample_rate\": %u, \"channels\": %u}",
        i ? ", " : "", jsonString(s.Kind).c_str(), jsonString(s.Codec).c_str(),
        jsonString(s.Decoder).c_str(), s.Width, s.Height, s.RateNum, s.RateDen, s.SampleRate,
        s.Channels);
  }
  std::printf("], \"stream_count\": %u, \"missing\": %s}", m.StreamCount,
              jsonString(m.Missing).c_str());
}

}  // namespace qovtools
