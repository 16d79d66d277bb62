// Probing a file without reading it: the detection chains and the image
// layer's information calls look at a file's first bytes, read once, and
// read further (only what their answer needs) through positioned reads.
// Every byte the library reads from a file is also counted, so that tests and
// benchmarks can see what an open costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qov {

// The first bytes of a file that a probe reads at once. Fixed headers of every
// format fit; a probe needing more reads it with readAt.
constexpr size_t kProbeHeadBytes = 16 * 1024;

class FileProbe {
 public:
  // Opens a regular file for reading and reads its first bytes. Null when it
  // cannot be opened or is not a regular file.
  static std::unique_ptr<FileProbe> open(const char* name);
  // A probe over bytes in memory (fuzz targets, span decoders): head() is
  // their first kProbeHeadBytes, readAt reads from them. The bytes must
  // outlive the probe.
  static std::unique_ptr<FileProbe> overBytes(std::span<const uint8_t> bytes);
  ~FileProbe();
  FileProbe(const FileProbe&) = delete;
  FileProbe& operator=(const FileProbe&) = delete;

  // The file's first min(size, kProbeHeadBytes) bytes.
  std::span<const uint8_t> head() const { return head_; }
  uint64_t size() const { return size_; }
  // Reads up to n bytes at `offset`; returns how many were read (fewer at the
  // end of the file or on a read error). Bytes the head holds are copied from
  // it, not read again.
  size_t readAt(uint64_t offset, void* out, size_t n);

 private:
  FileProbe() = default;
  int fd_ = -1;
  const uint8_t* memory_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> head_;
};

// Bytes read from files by this process through the library's readers (the
// buffered file, probes, the image layer's loaders), since it started.
uint64_t fileBytesRead();
// Adds to that count; called by every reader of files.
void countFileBytesRead(uint64_t n);

// Reads n bytes at `offset` of the file open on fd, across short reads and
// interruptions, and counts them. Returns the bytes read: fewer at the end
// of the file or on a read error.
size_t preadFully(int fd, void* out, size_t n, uint64_t offset);

}  // namespace qov
