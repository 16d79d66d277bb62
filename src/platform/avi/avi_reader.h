// RIFF AVI reading: the file's headers, its streams and where every sample
// of every stream lies. Reads through positioned reads of small pieces (the
// headers, one index at a time, the chunks asked for), never the whole file.
//
// Indexes, in the order they are trusted: the OpenDML ones (a super index
// "indx" in each stream's header list pointing at standard indexes "ix##",
// which reach every RIFF of a file past 1 GB), then "idx1" (offsets from the
// "movi" list or from the start of the file: which one is found by looking
// at where the entries point), and when neither is there or usable, the
// index is rebuilt by walking the "movi" lists of every RIFF.
//
// Every count taken from the file is bounded by the file's size: an index
// never holds more entries than the file has bytes for chunk headers, and
// no declared length or frame count sizes an allocation. The frames of a
// video stream name no more stored bytes than the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avi/avi_codecs.h"  // makeFourcc

namespace qov::avi {

constexpr uint32_t kStreamVideo = makeFourcc('v', 'i', 'd', 's');
constexpr uint32_t kStreamAudio = makeFourcc('a', 'u', 'd', 's');

// A format block larger than this is not a format block: a bitmap header
// with 256 colours is 1064 bytes, a sound format with its extra bytes far
// less.
constexpr uint32_t kMaxFormatBytes = 1u << 20;

// idx1 and chunk flags.
constexpr uint32_t kIndexKeyFrame = 0x10;

// The main header ("avih").
struct MainHeader {
  uint32_t microSecPerFrame = 0;
  uint32_t maxBytesPerSec = 0;
  uint32_t flags = 0;
  uint32_t totalFrames = 0;  // of the first RIFF only in an OpenDML file
  uint32_t initialFrames = 0;
  uint32_t streams = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A stream header ("strh") as the file declares it.
struct StreamHeader {
  uint32_t type = 0;     // kStreamVideo, kStreamAudio, ...
  uint32_t handler = 0;  // the codec's four characters, or 0
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initialFrames = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;  // rate / scale samples a second
  uint32_t start = 0;
  uint32_t length = 0;  // declared: may lie; see Stream::length
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0;
  uint32_t sampleSize = 0;
  int16_t left = 0, top = 0, right = 0, bottom = 0;
};

// Where one chunk of a stream's data lies.
struct Chunk {
  uint64_t offset;  // of the data, past the 8-byte chunk header
  uint32_t size;    // 0: a repeat of the previous frame
  uint32_t flags;   // kIndexKeyFrame
};

// A palette change ("##pc") of a video stream: it takes effect at `frame`.
struct PaletteChange {
  uint32_t frame;
  uint64_t offset;
  uint32_t size;
};

enum class IndexKind { Rebuilt, Idx1, OpenDML };

struct Stream {
  StreamHeader header;
  std::vector<uint8_t> format;  // "strf", as stored
  std::string name;             // "strn", if any
  std::vector<Chunk> chunks;    // in stream order
  std::vector<PaletteChange> paletteChanges;
  // For a stream of fixed-size samples (sound), the byte position of each
  // chunk's first byte in the stream's data; empty otherwise.
  std::vector<uint64_t> chunkStart;
  uint64_t totalBytes = 0;
  // Bytes per sample: the header's sample size, or the sound format's block
  // size when the header gives none; 0 when every chunk is one sample.
  uint32_t sampleSize = 0;

  // The stream's length in samples, from its index (the header's length
  // is not trusted).
  uint64_t length() const { return sampleSize ? totalBytes / sampleSize : chunks.size(); }
};

class AviFile {
 public:
  // Opens and reads the headers and the index; nullptr with `error` set
  // when the file cannot be opened or is not an AVI file.
  static std::unique_ptr<AviFile> open(const char* path, std::string* error = nullptr);
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  const MainHeader& mainHeader() const { return main_; }
  // Frames in the whole file: "dmlh" when there is one, else the main header's.
  uint32_t totalFrames() const { return totalFrames_; }
  IndexKind indexKind() const { return indexKind_; }
  uint64_t fileSize() const { return fileSize_; }
  // The "movi" lists read: one per RIFF that holds data.
  size_t moviCount() const { return movi_.size(); }
  size_t streamCount() const { return streams_.size(); }
  const Stream& stream(size_t i) const { return streams_[i]; }
  // The number of the `index`-th stream (from 0) of `type`, or -1.
  int findStream(uint32_t type, uint32_t index) const;

  // Reads `size` bytes at `offset`; false past the end or on a read error.
  bool readAt(uint64_t offset, void* buffer, size_t size) const;
  // Reads made since open, so that tests can see how much work playing does.
  uint64_t readCount() const { return reads_; }
  // Reads one chunk of a stream into `out` (resized).
  bool readChunk(size_t stream, size_t chunk, std::vector<uint8_t>& out) const;

  // Reads `count` samples from `first` of a stream into `buffer` (at most
  // `bufferBytes`; none when `buffer` is null). A stream of fixed-size
  // samples reads as many whole samples as fit; another reads one sample.
  // With no buffer, the bytes that the samples take. False when `first` is
  // past the stream's end or the file cannot be read.
  bool readSamples(size_t stream, uint64_t first, uint64_t count, void* buffer, size_t bufferBytes,
                   uint64_t* bytesRead, uint64_t* samplesRead) const;

 private:
  AviFile() = default;
  bool parse(std::string* error);
  bool parseHeaderList(uint64_t begin, uint64_t end, std::string* error);
  bool parseStreamList(uint64_t begin, uint64_t end);
  bool readOpenDmlIndexes();
  bool readIdx1();
  void rebuildIndex();
  void findUnindexedPaletteChanges();
  void walkMovi(uint64_t begin, uint64_t end, int depth);
  bool addChunk(uint32_t id, uint64_t offset, uint32_t size, uint32_t flags);
  void boundRepeatedChunks(Stream& s) const;
  void finishStreams();

  int fd_ = -1;
  mutable uint64_t reads_ = 0;
  uint64_t fileSize_ = 0;
  MainHeader main_;
  uint32_t totalFrames_ = 0;
  IndexKind indexKind_ = IndexKind::Rebuilt;
  std::vector<Stream> streams_;
  std::vector<std::vector<uint8_t>> superIndexes_;  // "indx" per stream, as stored
  struct Range {
    uint64_t begin, end;  // a "movi" list's data, past its list type
  };
  std::vector<Range> movi_;
  uint64_t idx1Offset_ = 0, idx1Size_ = 0;
  uint64_t entries_ = 0;  // chunks indexed so far, all streams
  uint64_t maxEntries_ = 0;
};

// The stream number of a chunk id "NNxx", or -1.
int chunkStream(uint32_t id);

}  // namespace qov::avi
