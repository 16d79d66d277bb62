/*
 * Turns positioned reads of a file into a sequential stream over a window, which is either the
 * probe's head or the stream's own buffer. The position is windowStart_ + at_; reads advance at_,
 * and refill() replaces the window once it is used up. A seek moves inside the window or drops it,
 * leaving the fetch to the next read. When the file yields no more bytes, end_ drops to that
 * point.
 */
#include "platform/image/image_stream.h"

#include <algorithm>
#include <cstring>

namespace qov::image {

FileStream::FileStream(FileProbe& file, uint64_t begin, uint64_t end, size_t bufferBytes)
    : file_(file),
      head_(file.head()),
      buffer_(new uint8_t[bufferBytes]),
      bufferBytes_(bufferBytes),
      windowStart_(begin),
      end_(std::min(end, file.size())) {
  if (windowStart_ > end_) {
    windowStart_ = end_;
    error_ = true;
  }
}

bool FileStream::refill() {
  const uint64_t p = pos();
  if (p >= end_) return false;
  if (p < head_.size()) {
    // The head is whole up to its size, so it serves everything below it.
    windowStart_ = 0;
    // Cut at end_, which may lie inside the head; p is below both bounds, so the window holds at
    // least the byte at p.
    window_ = head_.first(static_cast<size_t>(std::min<uint64_t>(head_.size(), end_)));
    at_ = static_cast<size_t>(p);
    return true;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(bufferBytes_, end_ - p));
  const size_t got = file_.readAt(p, buffer_.get(), want);
  windowStart_ = p;
  window_ = {buffer_.get(), got};
  at_ = 0;
  if (got == 0) {
    // The file is shorter than it was when it was opened.
    end_ = p;
    return false;
  }
  return true;
}

size_t FileStream::readSome(void* out, size_t n) {
  auto* o = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (at_ == window_.size()) {
      // Long reads past the head go straight into the caller's memory.
      const uint64_t p = pos();
      if (n - done >= bufferBytes_ && p >= head_.size() && p < end_) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, end_ - p));
        const size_t got = file_.readAt(p, o + done, want);
        windowStart_ = p + got;
        window_ = {};
        at_ = 0;
        done += got;
        // After a short read the position equals the end, so the next pass cannot refill and the
        // loop stops.
        if (got < want) end_ = windowStart_;
        continue;
      }
      if (!refill()) break;
    }
    const size_t k = std::min(n - done, window_.size() - at_);
    std::memcpy(o + done, window_.data() + at_, k);
    at_ += k;
    done += k;
  }
  return done;
}

bool FileStream::read(void* out, size_t n) {
  if (readSome(out, n) == n) return true;
  error_ = true;
  return false;
}

void FileStream::seek(uint64_t to) {
  if (to > end_) {
    error_ = true;
    to = end_;
  }
  // A target just past the window's last byte also counts as inside; the next read then refills.
  if (to >= windowStart_ && to - windowStart_ <= window_.size()) {
    at_ = static_cast<size_t>(to - windowStart_);
    return;
  }
  windowStart_ = to;
  window_ = {};
  at_ = 0;
}

void FileStream::skip(uint64_t n) {
  const uint64_t p = pos();
  // Comparing with the bytes left keeps p + n from overflowing. With the end at 100 and p at 90,
  // skipping 20 seeks to 101, which seek() turns into 100 and an error.
  seek(n > end_ - p ? end_ + 1 : p + n);
}

std::span<const uint8_t> FileStream::peek() {
  if (at_ == window_.size() && !refill()) return {};
  return window_.subspan(at_);
}

}  // namespace qov::image
