// QTFile: the pictures of a QuickTime-family movie. Frame counts, rates and
// the sample each frame shows come from the movie's own tables; the movie
// layer decodes the video track in order into 32-bit pixels, and the reader
// copies the sample a frame shows into its buffer.
#include <algorithm>
#include <cstring>

#include "ginput/platform/movie_pipeline.h"
#include "ginput/platform/qt_reader.h"
#include "ginput/platform/qt_timing.h"
#include "platform/picture_limit.h"
#include "qovutil/memory.h"

namespace qov::qt {

namespace {

// What a QTFile holds beyond its record (its Movie field).
struct PictureState {
  std::unique_ptr<movie::MoviePipeline> pipeline;
  SampleTimes times;
  int64_t decoded = -1;  // index of the sample in the buffer; -1 none yet
  bool ended = false;    // the decoder gave its last sample
  bool failed = false;   // the last QTFileGet could not decode its frame
};

PictureState* stateOf(const QTFile& q) {
  return static_cast<PictureState*>(q.Movie);
}

// Copies a decoded picture into the buffer, clipped to it (a picture whose
// size changed mid-stream), top row first.
void copyPicture(QTFile& q, const movie::Sample& s) {
  const movie::VideoFormat& f = s.video;
  if (f.bits != 32 || f.stride <= 0) return;
  const size_t rowBytes = std::min<size_t>(q.Pitch, size_t(std::max(f.width, 0)) * 4);
  // Only rows the sample holds in full.
  const size_t held = s.size >= rowBytes ? (s.size - rowBytes) / size_t(f.stride) + 1 : 0;
  const size_t rows = std::min({size_t(q.Height), size_t(std::max(f.height, 0)), held});
  for (size_t y = 0; y < rows; ++y)
    std::memcpy(q.Buffer + size_t(y) * q.Pitch, s.data + size_t(y) * size_t(f.stride), rowBytes);
}

// Decodes on to sample `index`, rewinding when it lies behind the one in
// the buffer. False when the decoder fails; a decoder that ends early
// leaves its last picture.
bool decodeTo(QTFile& q, PictureState& st, uint32_t index) {
  if (int64_t(index) == st.decoded) return true;
  if (int64_t(index) < st.decoded) {
    if (!st.pipeline->seek(0)) return false;
    st.decoded = -1;
    st.ended = false;
  }
  movie::Sample sample;
  bool got = false;
  while (st.decoded < int64_t(index) && !st.ended) {
    switch (st.pipeline->pull(sample)) {
      case movie::Pull::sample:
        ++st.decoded;
        got = true;
        break;
      case movie::Pull::end:
        st.ended = true;
        break;
      case movie::Pull::error:
        if (got) copyPicture(q, sample);
        return false;
    }
  }
  if (got) copyPicture(q, sample);
  return true;
}

void freeReader(QTFile* q) {
  delete stateOf(*q);
  utilfree(q->Buffer);
  std::memset(q, 0, sizeof *q);
  utilfree(q);
}

}  // namespace

bool lastGetFailed(const QTFile& movie) {
  const PictureState* st = stateOf(movie);
  return st == nullptr || st->failed;
}

}  // namespace qov::qt

using namespace qov::qt;

extern "C" QOV_API QTFile* QTFileOpen(const char* name, uint32_t rateNum, uint32_t rateDen,
                                      MessageCallback callback) {
  MovieFile file;
  if (!openMovieFile(name, callback, file) || !(file.hasBoxes || file.picture) || !startUp())
    return nullptr;

  const TrackBoxes* video = file.hasBoxes ? file.boxes.track(fourcc("vide")) : nullptr;
  if (file.hasBoxes && video == nullptr) return nullptr;  // a movie without pictures
  qov::movie::OpenOptions options;
  const bool alpha = video != nullptr && video->depth == 32;
  options.accept = alpha ? std::vector{qov::movie::PixelFormat::bgra}
                         : std::vector{qov::movie::PixelFormat::bgrx};
  auto pipeline = qov::movie::MoviePipeline::open(file.path, options);
  if (!pipeline) return nullptr;
  // A picture is taken only as the single one the framework finds in it.
  if (video == nullptr && pipeline->description().containerType != "image/jpeg") return nullptr;

  const qov::movie::VideoFormat& f = pipeline->videoFormat();
  if (f.bits != 32 || f.width <= 0 || f.height <= 0 ||
      !qov::platform::pictureWithinLimit(uint64_t(f.width), uint64_t(f.height)))
    return nullptr;
  const uint64_t pitch = uint64_t(f.width) * 4;
  const uint64_t bytes = pitch * uint64_t(f.height);
  if (bytes >= UINT32_MAX) return nullptr;

  auto* q = static_cast<QTFile*>(utilmalloc(sizeof(QTFile)));
  if (q == nullptr) return nullptr;
  std::memset(q, 0, sizeof *q);
  q->Buffer = static_cast<uint8_t*>(utilmalloc(uint32_t(bytes)));
  if (q->Buffer == nullptr) {
    utilfree(q);
    return nullptr;
  }
  std::memset(q->Buffer, 0, size_t(bytes));
  auto* st = new PictureState{
      std::move(pipeline),
      video ? SampleTimes(*video, file.boxes.timeScale)
            : SampleTimes::single(1, uint32_t(std::min<uint64_t>(file.size, UINT32_MAX))),
      -1, false, false};
  q->Movie = st;
  q->Track = &st->times;
  if (video != nullptr && st->times.count() == 0) {
    freeReader(q);  // a video track without timed samples shows nothing
    return nullptr;
  }
  const uint32_t timeScale = video ? file.boxes.timeScale : 0;
  uint64_t duration = video ? file.boxes.duration : 1;
  // A movie header without a duration: the video media's own, in movie time.
  if (duration == 0 && video->mediaTimeScale != 0)
    duration = uint64_t(std::min<unsigned __int128>(
        static_cast<unsigned __int128>(video->mediaDuration) * timeScale / video->mediaTimeScale,
        UINT64_MAX));
  const PictureTiming timing =
      pictureTiming(video ? video->sampleCount : 1, timeScale, duration, rateNum, rateDen);
  q->Width = uint32_t(f.width);
  q->Height = uint32_t(f.height);
  q->Depth = 32;
  q->Pitch = uint32_t(pitch);
  q->Frames = timing.frames;
  q->RateNum = timing.rateNum;
  q->RateDen = timing.rateDen;
  q->HasSound = file.hasBoxes && file.boxes.track(fourcc("soun")) != nullptr ? 1 : 0;
  q->HasAlpha = alpha ? 1 : 0;
  q->Duration = duration;
  q->Pixels = q->Buffer;
  // The first picture is in the buffer from the start.
  if (!decodeTo(*q, *st, 0)) {
    freeReader(q);
    return nullptr;
  }
  return q;
}

extern "C" QOV_API int32_t QTFileGet(QTFile* q) {
  if (q == nullptr || q->Movie == nullptr) return 0;
  PictureState& st = *stateOf(*q);
  const uint64_t t = frameTime(q->NextFrame, q->Duration, q->Frames);
  const Shown shown = chooseSample(st.times, q->CurrentTime, t);
  q->CurrentTime = shown.time;
  st.failed = !decodeTo(*q, st, shown.sample);
  q->FrameBytes = uint32_t(
      std::min<uint64_t>(st.times.bytesIn(q->CurrentTime, q->Duration / q->Frames), UINT32_MAX));
  q->NextFrame += 1;
  return 0;
}

extern "C" QOV_API QTFile* QTFileGoto(QTFile* q, uint32_t frame) {
  if (q == nullptr) return nullptr;
  q->NextFrame = frame;
  q->CurrentTime = 0;
  return q;
}

extern "C" QOV_API void QTFileClose(QTFile* q) {
  if (q != nullptr) freeReader(q);
}
