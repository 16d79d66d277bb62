// A RIFF AVI writer: streams of already coded samples (frames of a video
// stream, blocks of PCM sound) go into one file with its stream headers,
// formats, key-frame flags and an idx1 index. When the first RIFF would pass
// the segment limit (1 GB by default) the file goes on in extended form:
// further "RIFF AVIX" segments, a standard index (ix##) per stream and
// segment, a super index (indx) per stream and the total frame count in
// "odml"/"dmlh", so that a long capture is neither cut nor damaged.
//
// Every byte goes through QOVFile and so through the library's write seam;
// a failed write, seek or close makes the file incomplete and close() says so.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avi/avi_codecs.h"
#include "qovutil/qovfile.h"

namespace qov::avi {

// A four-character code from its text: fourcc("vids").
constexpr uint32_t fourcc(const char (&s)[5]) {
  return makeFourcc(s[0], s[1], s[2], s[3]);
}

// The stream header fields a caller chooses; the length and the rest are the
// writer's.
struct StreamSettings {
  uint32_t type = 0;     // "vids" or "auds"
  uint32_t handler = 0;  // the codec's four-character code, or 0
  uint32_t scale = 1, rate = 1;
  uint32_t initialFrames = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t sampleSize = 0;  // 0 for frames, the block alignment for PCM
  int16_t width = 0, height = 0;
};

struct WriterOptions {
  // Bytes a RIFF segment may hold before the next one begins.
  uint64_t segmentLimit = uint64_t{1} << 30;
};

class AviWriter {
 public:
  // Creates (or truncates) the file. Null when it cannot be created.
  static std::unique_ptr<AviWriter> create(const char* name, WriterOptions options = {});
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Adds a stream with its format block (a bitmap header with its colour
  // table, or a wave format). Streams are fixed once the first sample is
  // written; false after that, for more than 99 streams, or for a format of
  // more than 64 KB. Gives the stream's number in *stream.
  bool addStream(const StreamSettings& info, const void* format, uint32_t bytes, uint32_t* stream);

  // Sets the stream's format from its next sample on. A format equal to the
  // current one records nothing. A video format whose header is unchanged
  // and whose colour table differs records the changed entries in a palette
  // change chunk in the movi list (a stream's format block cannot change
  // inside the file; the chunk is not indexed, so that index-driven players
  // never take it for a frame); any other change is refused (false). Before
  // the stream's first sample the format block itself is replaced.
  bool setFormat(uint32_t stream, const void* format, uint32_t bytes);

  // Appends `bytes` of coded data holding `samples` samples (1 for a frame,
  // sample frames for PCM). False when a write failed (the file is then
  // incomplete) or when the stream does not exist.
  bool write(uint32_t stream, const void* data, uint32_t bytes, uint32_t samples, bool keyFrame);

  // Completes the headers and indexes, puts the file on disk and closes it.
  // True when every write, the flush and the close succeeded.
  bool close();

  // Bytes in the file so far.
  uint64_t size() const;
  // Samples written to a stream (frames, or sample frames).
  uint64_t length(uint32_t stream) const;
  // RIFF segments so far (more than one: the file is in extended form).
  uint32_t segments() const;

 private:
  struct Stream;
  struct Entry {
    uint64_t offset;  // of the chunk header, from the start of the file
    uint32_t ckid;
    uint32_t bytes;
    uint32_t flags;
    uint32_t stream;
    bool sample;  // counts for the stream's timing (palette changes do not)
  };

  AviWriter(QOVFile* file, WriterOptions options);
  bool start();
  bool beginSegment();
  bool endSegment(bool last);
  bool writeHeaders();
  bool writeChunk(uint32_t ckid, const void* data, uint32_t bytes, uint32_t stream, uint32_t flags,
                  bool sample);
  bool put(const void* data, uint32_t bytes);
  bool put32(uint32_t v);
  bool patch32(uint64_t at, uint32_t v);
  bool fail();

  QOVFile* file_;
  WriterOptions options_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<Entry> entries_;  // the current segment's chunks
  std::vector<Entry> first_;    // the first segment's, for idx1
  bool started_ = false;
  bool failed_ = false;
  bool closed_ = false;
  uint32_t segments_ = 0;
  uint64_t riffAt_ = 0;  // the current segment's RIFF header
  uint64_t moviAt_ = 0;  // its movi LIST header
  uint32_t maxChunk_ = 0;
  uint32_t firstFrames_ = 0;     // video frames in the first segment
  uint32_t firstRiffBytes_ = 0;  // the first segment's RIFF size, once it ended
};

}  // namespace qov::avi
