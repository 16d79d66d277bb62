// Reading a still-image file through its probe: positioned reads that take
// what the probe's head already holds, and a buffered sequential stream for
// the pixel data and the libraries' read callbacks. Neither ever holds the
// whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "util/file_probe.h"

namespace qov::image {

// Copies exactly n bytes at `offset`; false when the file has fewer.
inline bool readExact(FileProbe& file, uint64_t offset, void* out, size_t n) {
  return file.readAt(offset, out, n) == n;
}

// A sequential reader of bytes [begin, end) of a file. The head serves the
// bytes it holds; later ones come through a buffer refilled by positioned
// reads. Like ByteReader, reads past the end (or a failed read) give zeros,
// leave the position at the end and set a sticky error, so a parser reads a
// record and checks ok() once.
class FileStream {
 public:
  // Pixel data and library callbacks.
  static constexpr size_t kLoadBuffer = 64 * 1024;
  // Probes, which read headers between skips: a refill costs little.
  static constexpr size_t kProbeBuffer = 4 * 1024;

  // `end` is clamped to the file's size. The buffer is allocated here, so
  // that no later call allocates (library callbacks must not throw).
  FileStream(FileProbe& file, uint64_t begin, uint64_t end, size_t bufferBytes);
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  uint64_t pos() const { return windowStart_ + at_; }
  uint64_t end() const { return end_; }
  uint64_t left() const { return end_ - pos(); }
  bool atEnd() const { return pos() >= end_; }
  bool ok() const { return !error_; }

  uint8_t u8() {
    if (at_ == window_.size() && !refill()) {
      error_ = true;
      return 0;
    }
    return window_[at_++];
  }
  // Copies the next n bytes; false (with the error set) when fewer are left.
  bool read(void* out, size_t n);
  // Copies up to n bytes; returns how many (fewer only at the end).
  size_t readSome(void* out, size_t n);
  // Steps over n bytes without reading them; past the end it stops there and
  // sets the error.
  void skip(uint64_t n);
  void seek(uint64_t to);

  // The bytes from the position on that are at hand (refilling when none
  // are), without stepping over them; empty at the end. They stay valid
  // until the next call that moves or refills.
  std::span<const uint8_t> peek();
  // Steps over n bytes of the last peek().
  void consume(size_t n) { at_ += n; }

 private:
  bool refill();

  FileProbe& file_;
  std::span<const uint8_t> head_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferBytes_;
  std::span<const uint8_t> window_;  // the bytes at hand, from windowStart_
  uint64_t windowStart_;
  size_t at_ = 0;  // position inside the window
  uint64_t end_;
  bool error_ = false;
};

}  // namespace qov::image
