// AVI streams as the graphics and sound inputs take them: a stream opened
// by type and number among the streams of that type, its information, its
// format block at a position, sample reads, and a frame getter that gives
// each video frame decompressed as a bottom-up DIB through the codec
// registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avi/avi_codecs.h"
#include "platform/avi/avi_reader.h"

namespace qov::avi {

struct StreamInfo {
  uint32_t type = 0;
  uint32_t handler = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the frame rectangle
  uint32_t rate = 0, scale = 0;
  uint64_t start = 0;
  uint64_t length = 0;  // samples, from the index
  uint32_t sampleSize = 0;
  uint32_t suggestedBufferSize = 0;
  std::string name;
};

class AviStream {
 public:
  // The `index`-th stream (from 0) of `type` in the file; nullptr with
  // `error` set when the file does not open or has no such stream.
  static std::unique_ptr<AviStream> openFromFile(const char* path, uint32_t type, uint32_t index,
                                                 std::string* error = nullptr);
  // The same over a file already open.
  static std::unique_ptr<AviStream> open(std::shared_ptr<const AviFile> file, uint32_t type,
                                         uint32_t index);

  StreamInfo info() const;
  uint64_t start() const { return stream().header.start; }
  uint64_t length() const { return stream().length(); }
  // The format block in force at `position`: as stored, with a video
  // stream's palette changes up to that frame applied to its colour table.
  std::vector<uint8_t> readFormat(uint64_t position) const;
  // See AviFile::readSamples; `first` counts from the stream's first sample.
  bool read(uint64_t first, uint64_t count, void* buffer, size_t bufferBytes, uint64_t* bytesRead,
            uint64_t* samplesRead) const {
    return file_->readSamples(number_, first, count, buffer, bufferBytes, bytesRead, samplesRead);
  }

  const AviFile& file() const { return *file_; }
  const Stream& stream() const { return file_->stream(number_); }
  size_t number() const { return number_; }
  // The colours (blue, green, red, 0; as many as the format's table holds)
  // after the palette changes that take effect at or before `frame`.
  std::vector<uint8_t> coloursAt(uint64_t frame) const;
  // Applies to `colours` the palette changes that take effect at frames
  // `from` to `to`.
  void applyPaletteChanges(std::vector<uint8_t>& colours, uint64_t from, uint64_t to) const;

 private:
  AviStream(std::shared_ptr<const AviFile> file, size_t number)
      : file_(std::move(file)), number_(number) {}
  std::shared_ptr<const AviFile> file_;
  size_t number_;
};

// Decompressed frames of a video stream.
class FrameGetter {
 public:
  // Null when the stream is not video, its format is unusable or no
  // decompressor in the registry takes it.
  static std::unique_ptr<FrameGetter> open(const AviStream& stream);
  // The bitmap (header, colour table, bottom-up pixels) of frame `frame`
  // (counted from the stream's first), or null when it cannot be read or
  // decoded. A zero-length frame gives the frame before it. The bitmap
  // stays valid until the next call.
  const uint8_t* getFrame(uint64_t frame);
  const Decompressor& decompressor() const { return *decoder_; }

 private:
  FrameGetter(const AviStream& stream, std::unique_ptr<Decompressor> decoder, bool drawsOver)
      : stream_(stream), decoder_(std::move(decoder)), drawsOver_(drawsOver) {}
  bool decodeOne(uint64_t frame);
  const AviStream& stream_;
  std::unique_ptr<Decompressor> decoder_;
  bool drawsOver_;  // RLE: a frame draws over the one before
  uint64_t current_ = UINT64_MAX;
  // The chunk whose stored bytes the bitmap shows; size 0 when none.
  uint64_t decodedOffset_ = 0;
  uint32_t decodedSize_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> colours_;  // the colours at frame coloursFrame_
  uint64_t coloursFrame_ = UINT64_MAX;
};

}  // namespace qov::avi
