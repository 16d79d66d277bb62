#include "ginput/platform/directshow_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ginput/platform/movie_pipeline.h"

namespace qov::dshow {

namespace {

constexpr int64_t kOneSecond = 10'000'000;
// A sample that starts no more than this after the wanted time is taken.
constexpr int64_t kTolerance = 5'000;
constexpr int64_t kStreamEnded = INT64_MAX;

uint64_t fileSize(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

struct PictureFormat {
  int32_t width = 0, height = 0, pitch = 0, bits = 0;
  uint32_t alpha = 0;
};

}  // namespace

// The graph object: the common part, then the picture part or the sound
// part (one reader uses one of them).
struct DSGraph {
  std::unique_ptr<movie::MoviePipeline> movie;
  bool CanSeek = false;
  int64_t Duration = 0;
  int64_t SampleStart = 0;
  int64_t SampleStop = 0;

  // Picture part.
  uint32_t SampleBytes = 0;
  PictureFormat held, cur;
  uint8_t HeldPalette[256 * 4] = {};
  uint8_t* HeldPixels = nullptr;
  const uint8_t* SampleData = nullptr;
  int64_t TimingDuration = kOneSecond;
  int64_t LastRequest = 0;
  int32_t FrameTotal = 0;
  uint32_t RateNum = 0, RateDen = 0;
  uint64_t FileSize = 0;
  uint32_t HasSound = 0;
  uint32_t CopySize = 0;

  // Sound part.
  uint32_t Rate = 0, Bits = 0, Channels = 0;
  uint32_t TotalBytes = 0;
  uint32_t Remaining = 0;
  uint32_t PendingBytes = 0;
  bool AtEnd = false;
  const uint8_t* PendingData = nullptr;

  ~DSGraph() { delete[] HeldPixels; }

  void readPictureFormat(const movie::VideoFormat& v) {
    cur.width = v.width;
    cur.height = v.height;
    cur.pitch = v.stride;
    cur.bits = v.bits;
    cur.alpha = v.alpha ? 1 : 0;
  }

  // Takes the next sample into SampleData and the sample times; a length
  // of 0 is the end of the stream.
  uint32_t getSample() {
    movie::Sample s;
    std::string why;
    const movie::Pull r = movie->pull(s, &why);
    if (r == movie::Pull::error) throw DSError(why);
    if (r == movie::Pull::end || s.size == 0) {
      SampleData = nullptr;
      return 0;
    }
    // Each sample's own layout (a format change included) describes its
    // bytes, so a copy never reads past them.
    readPictureFormat(s.video);
    SampleData = s.data;
    // A sample without a time follows the one before.
    SampleStart = s.start >= 0 ? s.start : SampleStop;
    SampleStop = s.stop >= 0 ? s.stop : SampleStart;
    return static_cast<uint32_t>(std::min<size_t>(s.size, UINT32_MAX));
  }

  // Seek to t, or rewind when t is 0 or the movie has no media time.
  void reposition(int64_t t) {
    std::string why;
    if (!movie->seek(CanSeek && t != 0 ? t : 0, &why)) throw DSError(why);
    SampleStart = SampleStop = 0;
    SampleData = nullptr;
  }

  void keepCurrentSample() {
    held = cur;
    if (SampleData == nullptr) return;
    const uint64_t n = static_cast<uint64_t>(cur.pitch) * static_cast<uint64_t>(cur.height);
    if (CopySize < n) {
      delete[] HeldPixels;
      HeldPixels = nullptr;
      CopySize = 0;
      HeldPixels = new uint8_t[n];
      CopySize = static_cast<uint32_t>(n);
    }
    std::memcpy(HeldPixels, SampleData, n);
  }
};

FrameRate frameRateFrom(const uint8_t* sequenceHeader, uint32_t headerBytes, uint32_t capsNum,
                        uint32_t capsDen) {
  // ISO/IEC 11172-2 and 13818-2 frame rate codes, as exact fractions.
  static constexpr FrameRate kCodes[9] = {{0, 0},  {24000, 1001}, {24, 1},
                                          {25, 1}, {30000, 1001}, {30, 1},
                                          {50, 1}, {60000, 1001}, {60, 1}};
  constexpr FrameRate kNone{30000, 1001};
  if (sequenceHeader != nullptr && headerBytes != 0) {
    const uint32_t code = headerBytes > 7 ? sequenceHeader[7] & 15u : 0;
    return code >= 1 && code <= 8 ? kCodes[code] : kNone;
  }
  if (capsNum == 0 || capsDen == 0) return kNone;
  return {capsNum, capsDen};
}

int32_t framesFromDuration(int64_t duration, uint32_t rateNum, uint32_t rateDen) {
  if (duration <= 0 || rateNum == 0 || rateDen == 0) return 1;
  // A container that rounds its duration down (to the millisecond, say)
  // would otherwise lose its last frame.
  const unsigned __int128 frames = static_cast<unsigned __int128>(duration + kTolerance) * rateNum /
                                   (static_cast<unsigned __int128>(rateDen) * kOneSecond);
  return static_cast<int32_t>(std::clamp<unsigned __int128>(frames, 1, INT32_MAX));
}

int64_t wantedTime(int64_t index, uint32_t rateNum, uint32_t rateDen, int64_t timingDuration,
                   int32_t frameTotal) {
  using Wide = __int128;
  const Wide a = rateNum != 0 ? Wide{index} * rateDen * 100'000'000 / rateNum : 0;
  const Wide b = frameTotal != 0 ? Wide{index} * timingDuration * 10 / frameTotal : 0;
  const Wide t = (std::max(a, b) + 5) / 10;
  return static_cast<int64_t>(std::clamp<Wide>(t, INT64_MIN, INT64_MAX));
}

namespace {

// The MPEG sequence header of the file's video stream, when it has one.
const movie::StreamInfo* mpegVideo(const movie::Description& d) {
  for (const movie::StreamInfo& s : d.streams) {
    if (s.kind != "video") continue;
    if (s.mediaType == "video/mpeg" && (s.mpegVersion == 1 || s.mpegVersion == 2)) return &s;
    return nullptr;  // only the first video stream is read
  }
  return nullptr;
}

std::unique_ptr<movie::MoviePipeline> openMovie(const char* name, movie::Media media) {
  if (name == nullptr || !movie::available()) return nullptr;
  movie::OpenOptions o;
  o.media = media;
  return movie::MoviePipeline::open(name, o);
}

// Media time: the movie knows its duration and seeks by time.
void takeMediaTime(DSGraph& g) {
  g.CanSeek = g.movie->duration() > 0 && g.movie->canSeek();
  g.Duration = g.CanSeek ? g.movie->duration() : 0;
}

}  // namespace

namespace {

DSFile* openPictures(const char* name) {
  auto g = std::make_unique<DSGraph>();
  g->movie = openMovie(name, movie::Media::video);
  if (!g->movie) return nullptr;
  takeMediaTime(*g);
  g->readPictureFormat(g->movie->videoFormat());
  g->held = g->cur;
  g->FrameTotal = static_cast<int32_t>(std::min<int64_t>(g->movie->frameCount(), INT32_MAX));
  g->TimingDuration = g->CanSeek ? g->Duration : kOneSecond;
  g->FileSize = fileSize(name);
  g->HasSound = g->movie->hasSound() ? 1 : 0;
  const movie::StreamInfo* mpeg = mpegVideo(g->movie->description());
  const movie::VideoFormat& v = g->movie->videoFormat();
  const FrameRate rate = mpeg != nullptr && !mpeg->codecData.empty()
                             ? frameRateFrom(mpeg->codecData.data(),
                                             static_cast<uint32_t>(mpeg->codecData.size()), 0, 0)
                             : frameRateFrom(nullptr, 0, v.rateNum, v.rateDen);
  g->RateNum = rate.num;
  g->RateDen = rate.den;
  if (g->FrameTotal <= 0) g->FrameTotal = framesFromDuration(g->TimingDuration, rate.num, rate.den);
  g->LastRequest = 0;

  auto* f = new DSFile{};
  f->FrameIndex = 0;
  f->Width = g->held.width;
  f->Height = g->held.height;
  f->Pitch = g->held.pitch;
  f->Bits = g->held.bits;
  f->HasAlpha = g->held.alpha;
  f->Palette = g->HeldPalette;
  f->Frames = g->FrameTotal;
  f->RateNum = g->RateNum;
  f->RateDen = g->RateDen;
  f->FileSize = g->FileSize;
  f->HasSound = g->HasSound;
  f->FrameBytes = static_cast<uint32_t>(g->FileSize / static_cast<uint64_t>(g->FrameTotal));
  f->Graph = g.release();
  return f;
}

DSSFile* openSound(const char* name) {
  auto g = std::make_unique<DSGraph>();
  g->movie = openMovie(name, movie::Media::audio);
  if (!g->movie) return nullptr;
  takeMediaTime(*g);
  const movie::AudioFormat& a = g->movie->audioFormat();
  g->Rate = a.rate;
  g->Bits = a.bits;
  g->Channels = a.channels;
  // Low 32 bits, as the record holds; a movie without media time has none.
  const unsigned __int128 total = static_cast<unsigned __int128>(g->Channels) * g->Bits * g->Rate *
                                  static_cast<uint64_t>(g->Duration) / 80'000'000;
  g->TotalBytes = static_cast<uint32_t>(total);
  g->Remaining = g->TotalBytes;
  g->AtEnd = false;
  return new DSSFile{g->Rate, g->Bits, g->Channels, g->TotalBytes, g.release()};
}

}  // namespace

// The opens report nothing: a failure anywhere inside releases what was
// built, and the caller goes on to its next kind.
DSFile* DSFileOpen(const char* name) {
  try {
    return openPictures(name);
  } catch (...) {
    return nullptr;
  }
}

DSSFile* DSSFileOpen(const char* name) {
  try {
    return openSound(name);
  } catch (...) {
    return nullptr;
  }
}

void DSFileGet(DSFile* f) {
  DSGraph& g = *f->Graph;
  int64_t t = wantedTime(f->FrameIndex, g.RateNum, g.RateDen, g.TimingDuration, g.FrameTotal);
  g.SampleBytes = 0;
  if (t < g.LastRequest) {
    g.reposition(t);
    delete[] g.HeldPixels;
    g.HeldPixels = nullptr;
    g.CopySize = 0;
    // The first sample after the new position; the end may come first, and
    // then the step brings no new frame.
    const uint32_t n = g.getSample();
    g.SampleBytes += n;
    if (n == 0) g.SampleStart = kStreamEnded;
  }
  g.LastRequest = t;
  if (t > g.TimingDuration) t = g.TimingDuration;
  for (;;) {
    if (g.SampleStart > t + kTolerance && g.HeldPixels != nullptr) break;
    if (g.SampleStart == kStreamEnded) break;
    g.keepCurrentSample();
    const uint32_t n = g.getSample();
    g.SampleBytes += n;
    if (n == 0) {
      g.SampleStart = kStreamEnded;
      break;
    }
  }
  if (g.HeldPixels == nullptr) throw DSError("no frame at this position");
  g.SampleBytes = static_cast<uint32_t>(g.FileSize / static_cast<uint64_t>(g.FrameTotal));
  f->Pixels = g.HeldPixels;
  f->Pitch = g.held.pitch;
  f->FrameBytes = g.SampleBytes;
  f->FrameIndex += 1;
}

HeldFormat DSFileHeldFormat(const DSFile* f) {
  const PictureFormat& h = f->Graph->held;
  return {h.width, h.height, h.pitch, h.bits};
}

void DSFileClose(DSFile* f) {
  if (f == nullptr) return;
  delete f->Graph;
  delete f;
}

uint32_t DSSFileGet(DSSFile* f, uint8_t* out, uint32_t bytes) {
  DSGraph& g = *f->Graph;
  uint32_t n = std::min(bytes, g.Remaining);
  uint32_t delivered = 0;
  while (!g.AtEnd && n > 0) {
    if (g.PendingBytes == 0) {
      movie::Sample s;
      std::string why;
      const movie::Pull r = g.movie->pull(s, &why);
      if (r == movie::Pull::error) throw DSError(why);
      if (r == movie::Pull::end) {
        g.PendingData = nullptr;
        g.AtEnd = true;
        break;
      }
      if (s.formatChanged) {
        g.Rate = s.audio.rate;
        g.Bits = s.audio.bits;
        g.Channels = s.audio.channels;
      }
      g.PendingData = s.data;
      g.PendingBytes = static_cast<uint32_t>(std::min<size_t>(s.size, UINT32_MAX));
      continue;
    }
    const uint32_t k = std::min(n, g.PendingBytes);
    std::memcpy(out + delivered, g.PendingData, k);
    g.PendingData += k;
    g.PendingBytes -= k;
    n -= k;
    delivered += k;
  }
  if (g.AtEnd && n > 0) {
    std::memset(out + delivered, 0, n);
    delivered += n;
  }
  g.Remaining -= delivered;
  return delivered;
}

void DSSFileReset(DSSFile* f) {
  DSGraph& g = *f->Graph;
  g.PendingData = nullptr;
  g.PendingBytes = 0;
  g.Remaining = g.TotalBytes;
  g.AtEnd = false;
  g.reposition(0);
}

void DSSFileClose(DSSFile* f) {
  if (f == nullptr) return;
  delete f->Graph;
  delete f;
}

}  // namespace qov::dshow
