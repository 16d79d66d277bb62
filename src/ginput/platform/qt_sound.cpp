// QTSFile: the sound of a QuickTime-family movie as PCM. The sound's length
// and the movie's timing come from the movie's tables; the movie layer
// decodes the sound track, and the reader hands its samples out in pieces
// of the caller's size.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ginput/platform/movie_pipeline.h"
#include "ginput/platform/qt_reader.h"
#include "ginput/platform/qt_timing.h"
#include "qovutil/memory.h"

namespace qov::qt {

namespace {

constexpr const char* kNoDecoderText =
    "QuickTime was not able to decompress the audio track (error %i)!\n\nThis means either the "
    "full version of QuickTime isn't installed,\nor your input file uses an obscure or broken "
    "audio codec.\n\nIn either case, this means you can't export the audio in your "
    "movies.\n\nPlease try redownloading and reinstalling QuickTime and choose\nthe Full "
    "installation (sometimes uninstalling first helps).";
// The error number the text shows when no decoder takes the sound.
constexpr int kNoDecoderError = -1;
constexpr int64_t kUnitsPerSecond = 10000000;  // the movie layer's 100-ns units

struct SoundState {
  std::unique_ptr<movie::MoviePipeline> pipeline;
  TrackBoxes track;
  bool ended = false;        // the decoder gave its last sample, or failed
  bool moved = false;        // pieces have been taken since open
  int64_t dropBefore = -1;   // a seek's position: the first piece's frames before it go
  uint64_t startTime = 0;    // movie time of the last seek
  uint64_t framesSince = 0;  // frames delivered since it
};

SoundState* stateOf(const QTSFile& s) {
  return static_cast<SoundState*>(s.Exporter);
}

void freeReader(QTSFile* s) {
  delete stateOf(*s);
  std::memset(s, 0, sizeof *s);
  utilfree(s);
}

// Takes the next decoded piece into Data; false at the end of the sound or
// when decoding fails.
bool nextPiece(QTSFile& s, SoundState& st) {
  movie::Sample sample;
  while (!st.ended) {
    if (st.pipeline->pull(sample) != movie::Pull::sample) {
      st.ended = true;
      break;
    }
    st.moved = true;
    size_t size = sample.size - sample.size % s.FrameBytes;
    const uint8_t* data = sample.data;
    // Accurate seeks may start at a piece that begins before the position.
    uint64_t drop = 0;
    if (st.dropBefore >= 0 && sample.start >= 0 && sample.start < st.dropBefore)
      drop = std::min<uint64_t>(uint64_t(st.dropBefore - sample.start) * s.Rate / kUnitsPerSecond,
                                size / s.FrameBytes);
    st.dropBefore = -1;
    data += drop * s.FrameBytes;
    size -= size_t(drop) * s.FrameBytes;
    if (size == 0) continue;
    s.Data = s.DataPtr = const_cast<uint8_t*>(data);
    s.DataLeft = uint32_t(std::min<size_t>(size, UINT32_MAX - UINT32_MAX % s.FrameBytes));
    return true;
  }
  s.Data = s.DataPtr = nullptr;
  s.DataLeft = 0;
  return false;
}

}  // namespace

}  // namespace qov::qt

using namespace qov::qt;

extern "C" QOV_API QTSFile* QTSFileOpen(const char* name, uint32_t track,
                                        MessageCallback callback) {
  MovieFile file;
  if (!openMovieFile(name, nullptr, file) || !file.hasBoxes || !startUp()) return nullptr;
  const MovieBoxes& boxes = file.boxes;
  const TrackBoxes* sound = boxes.track(fourcc("soun"), track == 0 ? 0 : track - 1);
  if (sound == nullptr) return nullptr;
  qov::movie::OpenOptions options;
  options.media = qov::movie::Media::audio;
  options.stream = track == 0 ? 0 : track - 1;
  qov::movie::OpenError error;
  auto pipeline = qov::movie::MoviePipeline::open(file.path, options, &error);
  const qov::movie::AudioFormat f = pipeline ? pipeline->audioFormat() : qov::movie::AudioFormat{};
  if (!pipeline || f.rate == 0 || (f.bits != 8 && f.bits != 16) || f.channels == 0 ||
      f.channels > 2) {
    if (callback) {
      char text[1024];
      std::snprintf(text, sizeof text, kNoDecoderText, kNoDecoderError);
      callback(text, 4);
    }
    return nullptr;
  }

  auto* s = static_cast<QTSFile*>(utilmalloc(sizeof(QTSFile)));
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  const TrackBoxes* video = boxes.track(fourcc("vide"));
  s->VideoTime = video ? uint64_t{video->sampleCount} * boxes.timeScale : 0;
  s->VideoDuration = s->MovieLength = s->TimeLeft = boxes.duration;
  s->TimeScale = boxes.timeScale;
  s->Rate = f.rate;
  s->Bits = f.bits;
  s->Channels = f.channels;
  s->FrameBytes = f.channels * f.bits / 8;
  s->TotalBytes = soundBytes(*sound, s->Rate, s->FrameBytes);
  if (s->TotalBytes == 0 && pipeline->duration() > 0)
    s->TotalBytes = uint64_t(pipeline->duration()) * s->Rate / kUnitsPerSecond * s->FrameBytes;
  auto* st = new SoundState{std::move(pipeline), *sound};
  st->track.sizes.clear();  // only the description is kept
  st->track.times.clear();
  s->Exporter = st;
  s->SoundTrack = &st->track;
  return s;
}

extern "C" QOV_API uint32_t QTSFileGet(QTSFile* s, uint8_t* buffer, uint32_t bytes) {
  if (s == nullptr || s->Exporter == nullptr || buffer == nullptr) return 0;
  SoundState& st = *stateOf(*s);
  uint32_t written = 0;
  while (written < bytes) {
    if (s->DataLeft == 0 && !nextPiece(*s, st)) break;
    const uint32_t n = std::min(s->DataLeft, bytes - written);
    std::memcpy(buffer + written, s->DataPtr, n);
    written += n;
    s->DataPtr += n;
    s->DataLeft -= n;
    st.framesSince += n / s->FrameBytes;
  }
  s->Time = st.startTime + st.framesSince * s->TimeScale / s->Rate;
  s->TimeLeft = s->MovieLength > s->Time ? s->MovieLength - s->Time : 0;
  if (written == 0 && bytes != 0) {
    // Nothing could be delivered: a short piece of silence.
    written = std::min<uint32_t>(16, bytes);
    std::memset(buffer, s->Bits == 8 ? 0x80 : 0, written);
  }
  return written;
}

extern "C" QOV_API void QTSFileGoto(QTSFile* s, uint32_t milliseconds) {
  if (s == nullptr || s->Exporter == nullptr) return;
  SoundState& st = *stateOf(*s);
  s->Time = st.startTime = movieTimeOf(milliseconds, s->TimeScale);
  s->TimeLeft = s->MovieLength > s->Time ? s->MovieLength - s->Time : 0;
  s->Data = s->DataPtr = nullptr;
  s->DataLeft = 0;
  st.framesSince = 0;
  if (milliseconds == 0 && !st.moved) return;  // still at the start
  const int64_t position = int64_t(milliseconds) * (kUnitsPerSecond / 1000);
  st.ended = !st.pipeline->seek(position);
  st.dropBefore = position;
}

extern "C" QOV_API void QTSFileClose(QTSFile* s) {
  if (s != nullptr) freeReader(s);
}
