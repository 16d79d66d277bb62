// QOVMovieInfoGet: the movie layer's description of a file, for tools.
#include <cstring>
#include <memory>

#include "ginput/platform/movie_pipeline.h"
#include "ginput/platform/movie_sniff.h"
#include "qovutil.h"
#include "util/file_probe.h"
#include "util/text_field.h"

namespace {

// A file the framework may be given: a movie or sound container, or a
// JPEG or PNG picture (which it decodes as a one-frame movie).
bool handedToFramework(const char* name) {
  const std::unique_ptr<qov::FileProbe> probe = qov::FileProbe::open(name);
  if (!probe) return false;
  const std::span<const uint8_t> h = probe->head();
  // The size tests come first because the head of a short file may hold fewer bytes than the
  // signature, and indexing or comparing would then read past it.
  const bool jpeg = h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
  const bool png = h.size() >= 4 && std::memcmp(h.data(), "\x89PNG", 4) == 0;
  return jpeg || png || qov::movie::looksLikeMovie(h);
}

}  // namespace

// Returns 1 only when a pipeline opened. The record is zeroed before the name is checked, so a 0
// return leaves it empty except perhaps for Missing.
extern "C" uint8_t QOVMovieInfoGet(const char* name, QOVMovieInfo* info) {
  if (info == nullptr) return 0;
  std::memset(info, 0, sizeof *info);
  if (name == nullptr || !handedToFramework(name)) return 0;
  qov::movie::Description d;
  qov::movie::OpenError error;
  // Opens a real pipeline, first for video and then for sound if that fails, hence the cheap
  // signature check beforehand.
  const bool plays = qov::movie::describeMovie(name, d, &error);
  // A movie that plays can still lack a decoder for another stream; on failure the list comes from
  // the video attempt.
  const std::vector<std::string>& missing = plays ? d.missing : error.missing;
  if (!missing.empty()) qov::copyText(info->Missing, missing.front().c_str());
  if (!plays) return 0;
  qov::copyText(info->Container, d.container.c_str());
  // The full count, which can exceed the entries filled below, so readers of Streams must also
  // stop at QOV_MOVIE_INFO_STREAMS.
  info->StreamCount = static_cast<uint32_t>(d.streams.size());
  for (size_t i = 0; i < d.streams.size() && i < QOV_MOVIE_INFO_STREAMS; ++i) {
    const qov::movie::StreamInfo& s = d.streams[i];
    QOVMovieStreamInfo& out = info->Streams[i];
    qov::copyText(out.Kind, s.kind.c_str());
    qov::copyText(out.Codec, s.codec.c_str());
    qov::copyText(out.Decoder, s.decoder.c_str());
    out.Width = static_cast<uint32_t>(s.width);
    out.Height = static_cast<uint32_t>(s.height);
    out.RateNum = s.rateNum;
    out.RateDen = s.rateDen;
    out.SampleRate = s.sampleRate;
    out.Channels = s.channels;
  }
  return 1;
}
