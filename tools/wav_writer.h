// A plain PCM WAV file written as a stream: the canonical 44-byte header
// ("RIFF", "WAVE", a 16-byte "fmt " chunk with tag 1, "data") goes first with
// placeholder sizes, the sound follows block by block, and finish() puts the
// real sizes in and the file on disk. Every write goes through the library's
// file layer (unbuffered), is checked and explained in error(). A file the
// writer made and did not finish is removed, so that a failed run leaves no
// file that looks complete.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "qovutil/qovfile.h"
#ifdef QOV_TOOL_SEAM
#include "util/write_seam.h"
#endif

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
    if (name.size() >= sizeof(QOVFile::Name))
      return fail("cannot create " + name + ": " + std::strerror(ENAMETOOLONG));
    errno = 0;
    // Unbuffered: every block goes straight to the system and is checked.
    file_ = QOVFileCreate(0, name.c_str());
    if (!file_) return fail("cannot create " + name + ": " + std::strerror(errno ? errno : EIO));
    struct stat st {};
    // Only a regular file is ours to remove again; a device or a pipe stays.
    removable_ = ::fstat(file_->Handle, &st) == 0 && S_ISREG(st.st_mode);
    // The sizes are put in at the end; a pipe cannot take them.
    seekable_ = ::lseek(file_->Handle, 0, SEEK_CUR) >= 0;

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
    if (!file_) return false;
    if (bytes > kMaxDataBytes - dataBytes_)
      return fail("the sound passes the 4 GiB a WAV file can describe");
    if (!writeAll(data, bytes)) return false;
    dataBytes_ += bytes;
    return true;
  }

  // Pads odd data to an even size, writes the real sizes into the header,
  // puts the file on disk and closes it. False with error() set (and the
  // file removed) on failure.
  bool finish() {
    if (!file_) return false;
    const uint8_t pad = 0;
    if ((dataBytes_ & 1) && !writeAll(&pad, 1)) return false;
    if (!seekable_) return fail(writeError(ESPIPE));
    uint8_t size[4];
    put32(size, static_cast<uint32_t>(fileBytes() - 8));
    if (!writeAt(size, 4)) return false;
    put32(size, static_cast<uint32_t>(dataBytes_));
    if (!writeAt(size, 40)) return false;
    // Some file systems only tell at this point that they are full.
    errno = 0;
    QOVFileFlush(file_, 1);
    const int code = errno ? errno : EIO;
    if (file_->WriteError) return fail(writeError(code));
    // The library's close does not tell a failed close; close the descriptor
    // here, after the handle has nothing left to write.
    const int fd = file_->Handle;
    file_->Handle = -1;
    QOVFileClose(file_);
    file_ = nullptr;
    if (fd >= 0 && closeDescriptor(fd) != 0) {
      const int closeCode = errno;
      remove();
      return fail(writeError(closeCode));
    }
    finished_ = true;
    return true;
  }

  // Closes the file and removes it unless it was finished.
  void discard() {
    if (file_) {
      QOVFileClose(file_);
      file_ = nullptr;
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
    if (removed_) error_ += " (the incomplete file was removed)";
    return false;
  }

  // Writes bytes at the end of what was written.
  bool writeAll(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
      const auto n = static_cast<uint32_t>(bytes < kChunk ? bytes : kChunk);
      errno = 0;
      const uint32_t put = QOVFilePutNB(file_, p, n);
      if (put < n || file_->WriteError) return fail(writeError(errno ? errno : ENOSPC));
      p += n;
      bytes -= n;
    }
    return true;
  }

  bool writeAt(const uint8_t (&bytes)[4], uint64_t offset) {
    QOVFileSetPos(file_, offset);
    errno = 0;
    const uint32_t put = QOVFilePutNB(file_, bytes, 4);
    return (put == 4 && !file_->WriteError) || fail(writeError(errno ? errno : ENOSPC));
  }

  std::string writeError(int code) const {
    return "error writing " + name_ + ": " + std::strerror(code);
  }

  void remove() {
    if (removable_ && !finished_) removed_ = ::unlink(name_.c_str()) == 0;
    removable_ = false;
  }

  // The tests' build of the tools closes through the library's write seam,
  // as every write of the file goes, so that a full disk reported only at
  // the close reaches the writer too.
  static int closeDescriptor(int fd) {
#ifdef QOV_TOOL_SEAM
    return qov::util::seamClose(fd);
#else
    return ::close(fd);
#endif
  }

  // Largest request handed to the file layer at once.
  static constexpr size_t kChunk = size_t{1} << 30;

  std::string name_;
  std::string error_;
  QOVFile* file_ = nullptr;
  bool removable_ = false;
  bool seekable_ = false;
  bool finished_ = false;
  bool removed_ = false;
  uint64_t dataBytes_ = 0;
};

}  // namespace qovtools
