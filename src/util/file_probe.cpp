/*
 * Serves positioned reads from an open file or from a caller's bytes. Opening a file fetches its
 * beginning into head_ once; readAt then joins that copy with preadFully for the remainder. What
 * preadFully gets goes into one process-wide counter, to which head copies and memory probes add
 * nothing.
 */
#include "util/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qov {

namespace {

std::atomic<uint64_t> bytesRead{0};

}  // namespace

uint64_t fileBytesRead() {
  return bytesRead.load(std::memory_order_relaxed);
}

void countFileBytesRead(uint64_t n) {
  bytesRead.fetch_add(n, std::memory_order_relaxed);
}

std::unique_ptr<FileProbe> FileProbe::open(const char* name) {
  if (!name || !name[0]) return nullptr;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FileProbe> probe(new FileProbe);
  probe->fd_ = fd;
  probe->size_ = static_cast<uint64_t>(st.st_size);
  // Read into a separate block first: readAt serves what head_ holds.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(probe->size_, kProbeHeadBytes)));
  // A short read shrinks the head to the bytes really read, so readAt asks the file for the
  // others.
  head.resize(probe->readAt(0, head.data(), head.size()));
  probe->head_ = std::move(head);
  return probe;
}

std::unique_ptr<FileProbe> FileProbe::overBytes(std::span<const uint8_t> bytes) {
  std::unique_ptr<FileProbe> probe(new FileProbe);
  probe->memory_ = bytes.data();
  probe->size_ = bytes.size();
  const size_t n = std::min(bytes.size(), kProbeHeadBytes);
  probe->head_.assign(bytes.data(), bytes.data() + n);
  return probe;
}

FileProbe::~FileProbe() {
  if (fd_ >= 0) ::close(fd_);
}

size_t FileProbe::readAt(uint64_t offset, void* out, size_t n) {
  // This test also keeps size_ - offset below from wrapping.
  if (offset >= size_ || n == 0) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (memory_) {
    std::memcpy(out, memory_ + offset, n);
    return n;
  }
  // The head is read once: what it holds is copied, not read again.
  size_t got = 0;
  if (offset < head_.size()) {
    got = static_cast<size_t>(std::min<uint64_t>(n, head_.size() - offset));
    std::memcpy(out, head_.data() + offset, got);
  }
  // With a 16384-byte head, 10 bytes at 16380 take 4 from the head and 6 from the file at 16384.
  // When the head held everything, preadFully gets a count of 0 and reads nothing.
  return got + preadFully(fd_, static_cast<uint8_t*>(out) + got, n - got, offset + got);
}

size_t preadFully(int fd, void* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, static_cast<uint8_t*>(out) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // 0 is the end of the file, negative an error; either way the bytes got so far are counted and
    // returned.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  countFileBytesRead(got);
  return got;
}

}  // namespace qov
