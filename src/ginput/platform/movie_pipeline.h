// The movie layer: one GStreamer pipeline that decodes one stream of a file
// (its first video stream, or its first sound stream) into raw frames or PCM
// and hands them over one sample at a time, pulled, without a clock, so that
// decoding goes exactly as fast as the caller consumes.
//
// It knows nothing of the library's handles: it takes a path and gives
// formats, times and bytes. Every wait on the pipeline is bounded and the bus
// is watched, so a broken file or a missing decoder ends a call with an error
// instead of hanging the caller. Times are in 100-ns units throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qov::movie {

enum class Media : uint8_t { video, audio };

// Raw picture layouts a reader may take, bytes in memory order.
enum class PixelFormat : uint8_t {
  bgrx,    // 32 bits: blue, green, red, unused
  bgra,    // 32 bits: blue, green, red, alpha
  bgr,     // 24 bits: blue, green, red
  rgb555,  // 16 bits little-endian: x rrrrr ggggg bbbbb
  rgb565,  // 16 bits little-endian: rrrrr gggggg bbbbb
};

struct VideoFormat {
  PixelFormat format = PixelFormat::bgrx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row, rows top row first
  int32_t bits = 0;    // bits per pixel
  bool alpha = false;
  uint32_t rateNum = 0;  // frame rate of the raw stream; 0/0 when it gives none
  uint32_t rateDen = 0;
};

// Interleaved PCM: 16-bit signed little-endian or 8-bit unsigned, in the
// stream's own rate, at most 2 channels (more are mixed down).
struct AudioFormat {
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
};

// One elementary stream of the file as the decoder sees it.
struct StreamInfo {
  std::string kind;                       // "video", "audio", or another caps family ("text", ...)
  std::string mediaType;                  // caps name of the coded stream, e.g. "video/x-vp8"
  std::string codec;                      // human-readable codec, e.g. "VP8"
  std::string decoder;                    // factory that decodes it; empty when none does
  int32_t mpegVersion = 0;                // for "video/mpeg": 1, 2 or 4
  std::vector<uint8_t> codecData;         // the coded stream's setup bytes, e.g. an
                                          // MPEG sequence header; may be empty
  uint32_t rateNum = 0, rateDen = 0;      // frame rate of the coded stream, 0/0 none
  int32_t width = 0, height = 0;          // coded picture size, 0 when unknown
  uint32_t sampleRate = 0, channels = 0;  // coded sound format, 0 when unknown
};

struct Description {
  std::string container;             // human-readable container, e.g. "WebM"
  std::string containerType;         // its caps name, e.g. "video/webm"
  std::vector<StreamInfo> streams;   // in the order the file exposes them
  std::vector<std::string> missing;  // decoders the file needs and this build lacks,
                                     // human-readable ("H.264 video")
};

// Why an open failed; `missing` names decoders that would have been needed.
struct OpenError {
  std::string message;
  std::vector<std::string> missing;
};

// A decoded sample, valid until the next pull, seek or close.
struct Sample {
  const uint8_t* data = nullptr;
  size_t size = 0;     // bytes; for video stride x height
  int64_t start = -1;  // position in the file; -1 when the sample carries no time
  int64_t stop = -1;
  bool formatChanged = false;  // the format differs from the previous sample's
  VideoFormat video;           // the sample's own format (video movies)
  AudioFormat audio;           // (sound movies)
};

enum class Pull : uint8_t { sample, end, error };

struct OpenOptions {
  Media media = Media::video;
  // Video: raw layouts the reader takes, in order of preference; the
  // converter picks the one that loses least of the stream (an alpha stream
  // gets bgra when offered). Empty means {bgrx, bgra}.
  std::vector<PixelFormat> accept;
  // Which stream of the wanted kind, in the order the file exposes them
  // (0 = the first).
  uint32_t stream = 0;
};

// True when GStreamer starts in this process (tried once, on first call;
// also registers the library's private decoders). False declines every movie.
bool available();

class MoviePipeline {
 public:
  // Opens `path` (a POSIX path, passed to GStreamer as a file) and prerolls
  // the wanted stream. Null on failure, with `error` filled when given.
  static std::unique_ptr<MoviePipeline> open(const std::string& path, const OpenOptions& options,
                                             OpenError* error = nullptr);
  ~MoviePipeline();
  MoviePipeline(const MoviePipeline&) = delete;
  MoviePipeline& operator=(const MoviePipeline&) = delete;

  Media media() const;
  // Formats negotiated at open; a later change shows on the samples.
  const VideoFormat& videoFormat() const;
  const AudioFormat& audioFormat() const;
  int64_t duration() const;    // of the wanted stream; 0 when unknown
  int64_t frameCount() const;  // frames of the video stream as the container counts
                               // them; 0 when it does not
  bool canSeek() const;        // the pipeline seeks by time
  bool hasVideo() const;       // the file has a video stream (decodable or not)
  bool hasSound() const;       // the file has a sound stream (decodable or not)
  // Complete once open has returned.
  const Description& description() const;

  // Takes the next sample. `end` after the last one (and on every later
  // call); `error` when the pipeline failed or a wait ran out, with `error`
  // text filled when given.
  Pull pull(Sample& out, std::string* error = nullptr);

  // Flushing, accurate seek to `position`: the next pull gives the sample
  // whose span covers it. A position of 0 or less rewinds by starting the
  // pipeline afresh, so that the samples equal those of the first pass
  // (formats, duration and counts stay those of open). False on failure.
  bool seek(int64_t position, std::string* error = nullptr);

  struct Impl;

 private:
  explicit MoviePipeline(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Describes a movie without reading it: opens it for video, else for sound,
// and gives its description. False when GStreamer plays neither, with
// `error` filled (its `missing` names what this build cannot decode).
bool describeMovie(const std::string& path, Description& out, OpenError* error = nullptr);

}  // namespace qov::movie
