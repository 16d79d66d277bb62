// A plain PCM WAV file written as a stream: the canonical 44-byte header
// ("RIFF", "WAVE", a 16-byte "fmt " chunk with tag 1, "data") goes first with
// placeholder sizes, the sound follows block by block, and finish() puts the
// real sizes in. Every write is checked and explained in error(). A file the
// writer made and did not finish is removed, so that a failed run leaves no
// file that looks complete.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace qovtools {

class WavWriter {
 public:
  static constexpr uint32_t kHeaderBytes = 44;
  // The RIFF size (36 header bytes after it, the data and a pad byte when the
  // data is odd) must fit in 32 bits.
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { discard(); }

  // Creates (or truncates) the file and writes the header. False with error()
  // set when the format has no WAV header or the file cannot be written.
  bool create(const std::string& name, uint32_t rate, uint32_t bits, uint32_t channels) {
    name_ = name;
    const uint64_t frameBytes = uint64_t{channels} * bits / 8;
    if (rate == 0 || frameBytes == 0 || uint64_t{rate} * frameBytes > 0xFFFFFFFFull)
      return fail("a WAV file cannot hold " + std::to_string(rate) + " Hz " + std::to_string(bits) +
                  "-bit sound in " + std::to_string(channels) + " channels");
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail("cannot create " + name + ": " + std::strerror(errno));
    struct stat st {};
    // Only a regular file is ours to remove again; a device or a pipe stays.
    removable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);

    uint8_t h[kHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // integer PCM
    put16(h + 22, static_cast<uint16_t>(channels));
    put32(h + 24, rate);
    put32(h + 28, static_cast<uint32_t>(rate * frameBytes));
    put16(h + 32, static_cast<uint16_t>(frameBytes));
    put16(h + 34, static_cast<uint16_t>(bits));
    std::memcpy(h + 36, "data", 4);
    // The sizes stay 0 until finish(): a reader of a file left behind sees an
    // empty sound rather than a plausible one.
    return writeAll(h, sizeof h);
  }

  // Appends sound bytes. False with error() set when the write fails or the
  // sound would pass what a WAV file can describe.
  bool write(const void* data, size_t bytes) {
    if (fd_ < 0) return false;
    if (bytes > kMaxDataBytes - dataBytes_)
      return fail("the sound passes the 4 GiB a WAV file can describe");
    if (!writeAll(data, bytes)) return false;
    dataBytes_ += bytes;
    return true;
  }

  // Pads odd data to an even size, writes the real sizes into the header and
  // closes the file. False with error() set (and the file removed) on failure.
  bool finish() {
    if (fd_ < 0) return false;
    const uint8_t pad = 0;
    if ((dataBytes_ & 1) && !writeAll(&pad, 1)) return false;
    uint8_t size[4];
    put32(size, static_cast<uint32_t>(fileBytes() - 8));
    if (!writeAt(size, 4)) return false;
    put32(size, static_cast<uint32_t>(dataBytes_));
    if (!writeAt(size, 40)) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int code = errno;
      remove();
      return fail("error writing " + name_ + ": " + std::strerror(code));
    }
    finished_ = true;
    return true;
  }

  // Closes the file and removes it unless it was finished.
  void discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      remove();
    }
  }

  uint64_t dataBytes() const { return dataBytes_; }
  uint64_t fileBytes() const { return kHeaderBytes + dataBytes_ + (dataBytes_ & 1); }
  const std::string& error() const { return error_; }

 private:
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  bool fail(std::string text) {
    error_ = std::move(text);
    discard();
    return false;
  }

  bool writeAll(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
      const ssize_t n = ::write(fd_, p, bytes);
      if (n < 0 && errno == EINTR) continue;
      // A write of nothing would repeat forever: it counts as a failure.
      if (n <= 0) return fail(writeError(n < 0 ? errno : ENOSPC));
      p += n;
      bytes -= static_cast<size_t>(n);
    }
    return true;
  }

  bool writeAt(const uint8_t (&bytes)[4], off_t offset) {
    ssize_t n;
    do {
      n = ::pwrite(fd_, bytes, 4, offset);
    } while (n < 0 && errno == EINTR);
    return n == 4 || fail(writeError(n < 0 ? errno : ENOSPC));
  }

  std::string writeError(int code) const {
    return "error writing " + name_ + ": " + std::strerror(code);
  }

  void remove() {
    if (removable_ && !finished_) ::unlink(name_.c_str());
    removable_ = false;
  }

  std::string name_;
  std::string error_;
  int fd_ = -1;
  bool removable_ = false;
  bool finished_ = false;
  uint64_t dataBytes_ = 0;
};

}  // namespace qovtools
