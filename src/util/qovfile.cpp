// QOVFile: a POSIX file behind one transfer buffer that serves reading and
// writing in turn, with an LSB-first bit reader and writer on top.
//
// Invariants the code relies on:
// - Reading mode: Buffer[Position .. Limit) are the unread bytes, and they are
//   the file bytes just before FileOffset, so the byte position is
//   FileOffset - (Limit - Position). Position == Limit means "empty".
// - Writing mode: Buffer[0 .. Position) are waiting bytes that belong at
//   FileOffset. Limit is what the buffer may take (the capacity).
// - Buffer may be null while Capacity != 0 (no transfer yet); every path that
//   touches Buffer checks it or calls ensureBuffer first. In reading mode a
//   missing buffer always has Position == Limit.
// - BitCount is 0..7. Reading: bits already taken from BitByte (the byte just
//   before the byte position). Writing: bits waiting in BitByte's low bits.
//
// All transfers are positioned at FileOffset (pread/pwrite), so the
// descriptor's own file pointer plays no part; descriptors that cannot seek
// (pipes) fall back to plain read/write.
#include "qovutil/qovfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qovutil/memory.h"
#include "util/file_probe.h"
#include "util/write_seam.h"

namespace {

constexpr uint64_t kUnknownSize = ~uint64_t{0};
constexpr uint32_t kReading = 0;
constexpr uint32_t kWriting = 1;
constexpr size_t kNameSize = sizeof(QOVFile::Name);
// Seconds from 1601-01-01 to 1970-01-01, and file-time units per second.
constexpr int64_t kEpochDelta = 11644473600LL;
constexpr uint64_t kUnitsPerSecond = 10000000ULL;

bool isOpen(const QOVFile* f) {
  return f && f->Handle >= 0;
}

uint32_t magnitude(int32_t size) {
  return size < 0 ? 0u - static_cast<uint32_t>(size) : static_cast<uint32_t>(size);
}

ssize_t readAt(int fd, uint8_t* dst, size_t n, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  ssize_t r = pread(fd, dst, n, static_cast<off_t>(offset));
  if (r < 0 && errno == ESPIPE) r = read(fd, dst, n);
  if (r > 0) qov::countFileBytesRead(static_cast<uint64_t>(r));
  return r;
}

ssize_t writeAt(int fd, const uint8_t* src, size_t n, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return -1;
  }
  ssize_t r = qov::util::seamWriteAt(fd, src, n, static_cast<off_t>(offset));
  if (r < 0 && errno == ESPIPE) r = qov::util::seamWrite(fd, src, n);
  return r;
}

// Reads until n bytes, the end of the file or an error; returns the count.
uint32_t readFully(int fd, uint8_t* dst, uint32_t n, uint64_t offset) {
  uint32_t done = 0;
  while (done < n) {
    const ssize_t r = readAt(fd, dst + done, n - done, offset + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint32_t writeFully(int fd, const uint8_t* src, uint32_t n, uint64_t offset) {
  uint32_t done = 0;
  while (done < n) {
    const ssize_t r = writeAt(fd, src + done, n - done, offset + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint64_t currentPos(const QOVFile* f) {
  if (f->Mode == kWriting) return f->FileOffset + f->Position;
  return f->FileOffset - (f->Limit - f->Position) - (f->BitCount != 0 ? 1 : 0);
}

// The first transfer allocates the buffer; without memory the handle simply
// becomes unbuffered.
void ensureBuffer(QOVFile* f) {
  if (f->Buffer || f->Capacity == 0) return;
  f->Buffer = static_cast<uint8_t*>(utilmalloc(f->Capacity));
  if (!f->Buffer) f->Capacity = f->Limit = f->Position = 0;
}

// Learns the size from the system once; kUnknownSize stays when it cannot.
void learnSize(QOVFile* f) {
  if (f->KnownSize != kUnknownSize) return;
  struct stat st;
  if (fstat(f->Handle, &st) == 0) f->KnownSize = static_cast<uint64_t>(st.st_size);
}

uint64_t knownSizeOrZero(const QOVFile* f) {
  return f->KnownSize == kUnknownSize ? 0 : f->KnownSize;
}

// Writes the waiting bytes; a short write loses the rest and is remembered.
void writeWaiting(QOVFile* f) {
  const uint32_t written = writeFully(f->Handle, f->Buffer, f->Position, f->FileOffset);
  if (written < f->Position) f->WriteError = 1;
  f->FileOffset += written;
  f->Position = 0;
}

uint32_t putBytes(QOVFile* f, const uint8_t* src, uint32_t n);

void writeSmall(QOVFile* f, uint32_t value, uint32_t r);

// Pads waiting bits with zeros so the partial byte joins the byte stream.
void padBits(QOVFile* f) {
  if (f->Mode == kWriting && f->BitCount != 0) writeSmall(f, 0, 8 - f->BitCount);
}

void emptyReadBuffer(QOVFile* f) {
  f->Limit = f->Position = f->Capacity;
}

// Mode switches. Every read operation enters reading mode and every write
// operation writing mode first, so bit state never crosses between the two:
// reading after writing flushes (padding the partial byte) and reads from the
// writer's byte position; writing after reading starts at the reader's
// position (a partly read byte is the current byte and gets rewritten).
void enterReading(QOVFile* f) {
  if (f->Mode == kReading) return;
  const uint64_t pos = currentPos(f);
  QOVFileFlush(f, 0);
  f->Mode = kReading;
  emptyReadBuffer(f);
  QOVFileSetPos(f, pos);
}

void enterWriting(QOVFile* f) {
  if (f->Mode == kWriting) return;
  const uint64_t pos = currentPos(f);
  f->Mode = kWriting;
  f->Position = 0;
  f->Limit = f->Capacity;
  f->BitCount = 0;
  f->BitByte = 0;
  QOVFileSetPos(f, pos);
}

// Whole bytes from the byte position, ignoring the bit state. Reading mode.
uint32_t getBytes(QOVFile* f, uint8_t* dst, uint32_t n) {
  if (n == 0) return 0;
  ensureBuffer(f);
  uint32_t total = 0;
  for (;;) {
    const uint32_t take = std::min(f->Limit - f->Position, n - total);
    if (take) {
      std::memcpy(dst + total, f->Buffer + f->Position, take);
      f->Position += take;
      total += take;
    }
    if (total == n) return total;
    const uint32_t rest = n - total;
    if (rest < f->Limit) {
      // Refill; at the end of the file this leaves Limit 0, after which every
      // request goes straight to the system.
      const uint32_t got = readFully(f->Handle, f->Buffer, f->Capacity, f->FileOffset);
      f->Limit = got;
      f->Position = 0;
      f->FileOffset += got;
      continue;
    }
    const uint32_t got = readFully(f->Handle, dst + total, rest, f->FileOffset);
    f->FileOffset += got;
    return total + got;
  }
}

// Whole bytes at the byte position, ignoring waiting bits. Writing mode.
uint32_t putBytes(QOVFile* f, const uint8_t* src, uint32_t n) {
  if (n == 0) return 0;
  ensureBuffer(f);
  uint32_t total = 0;
  for (;;) {
    uint32_t rest = n - total;
    // A request larger than the whole buffer skips it when nothing waits.
    if (f->Position < f->Limit && !(f->Position == 0 && rest > f->Limit)) {
      const uint32_t take = std::min(f->Limit - f->Position, rest);
      std::memcpy(f->Buffer + f->Position, src + total, take);
      f->Position += take;
      total += take;
      if (total == n) return total;
      rest = n - total;
    }
    if (f->Position > 0) writeWaiting(f);
    if (rest < f->Limit) continue;
    const uint32_t written = writeFully(f->Handle, src + total, rest, f->FileOffset);
    if (written < rest) f->WriteError = 1;
    f->FileOffset += written;
    return total + written;
  }
}

// Reads r = 1..7 bits. Past the end of the file the missing bits are 0 and the
// partial byte counts as used up, so the position reaches the end.
uint32_t readSmall(QOVFile* f, uint32_t r) {
  enterReading(f);
  const uint32_t c = f->BitCount;
  const uint32_t cur = c ? (f->BitByte & 0xFFu) >> c : 0;
  const uint32_t avail = (8 - c) & 7;
  const uint32_t mask = (1u << r) - 1;
  if (avail >= r) {
    if (c + r == 8) {
      f->BitCount = 0;
      f->BitByte = 0;
    } else {
      f->BitCount = c + r;
    }
    return cur & mask;
  }
  uint8_t b;
  if (f->Position < f->Limit) {
    b = f->Buffer[f->Position++];
  } else if (getBytes(f, &b, 1) == 0) {
    f->BitCount = 0;
    f->BitByte = 0;
    return cur & mask;
  }
  f->BitByte = b;
  f->BitCount = (c + r) & 7;
  return (cur | static_cast<uint32_t>(b) << avail) & mask;
}

// Writes the low r = 1..7 bits of value.
void writeSmall(QOVFile* f, uint32_t value, uint32_t r) {
  enterWriting(f);
  const uint32_t c = f->BitCount;
  const uint32_t v = ((value & ((1u << r) - 1)) << c) | (c ? (f->BitByte & 0xFFu) : 0);
  if (c + r < 8) {
    f->BitCount = c + r;
    f->BitByte = v & 0xFF;
    return;
  }
  const auto byte = static_cast<uint8_t>(v);
  if (f->Buffer && f->Position < f->Limit) {
    f->Buffer[f->Position++] = byte;
  } else {
    putBytes(f, &byte, 1);
  }
  f->BitCount = c + r - 8;
  f->BitByte = (v >> 8) & 0xFF;
}

uint32_t get24(QOVFile* f) {
  uint8_t b[3] = {0, 0, 0};
  QOVFileGet(f, b, 3);
  return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16;
}

void put24(QOVFile* f, uint32_t v) {
  const uint8_t b[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16)};
  QOVFilePut(f, b, 3);
}

// Fast-path tests of the single-value reads and writes.
bool canTake(const QOVFile* f, uint32_t n) {
  return f->Buffer && f->Mode == kReading && f->BitCount == 0 && f->Limit - f->Position >= n;
}

bool canStore(const QOVFile* f, uint32_t n) {
  return f->Buffer && f->Mode == kWriting && f->BitCount == 0 && f->Limit - f->Position >= n;
}

QOVFile* newRecord(int32_t bufferSize, const char* name) {
  if (!name) return nullptr;
  if (std::strlen(name) >= kNameSize) {
    errno = ENAMETOOLONG;  // as the system would say of the name
    return nullptr;
  }
  auto* f = static_cast<QOVFile*>(utilmalloc(sizeof(QOVFile)));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof(*f));
  f->Handle = -1;
  f->Capacity = f->Limit = magnitude(bufferSize);
  std::strcpy(f->Name, name);
  return f;
}

// POSIX has no share modes; advisory locks stand in for them among the
// library's own handles. An exclusive create conflicts with every other open
// of the file, shared opens conflict only with it. File systems without locks
// are not a reason to refuse.
bool lockFile(int fd, int kind) {
  while (flock(fd, kind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
  return true;
}

bool isDirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

QOVFile* createFile(int32_t bufferSize, const char* name, bool exclusive) {
  QOVFile* f = newRecord(bufferSize, name);
  if (!f) return nullptr;
  // Truncate only once the lock is ours, so a refused create leaves the file.
  const int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || !lockFile(fd, exclusive ? LOCK_EX : LOCK_SH) || fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    if (fd >= 0) close(fd);
    utilfree(f);
    return nullptr;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  f->Handle = fd;
  f->Mode = kWriting;
  f->Position = 0;
  f->FileOffset = 0;
  f->KnownSize = kUnknownSize;
  return f;
}

uint32_t systemResult(int err) {
  return err == ENOENT ? 1 : 2;
}

// Moves a file across file systems: copy into a new file (never replacing),
// then remove the original. Returns 0 or an errno value.
int copyAcross(const char* from, const char* to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {  // folders do not move between file systems
    close(in);
    return EXDEV;
  }
  const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err;
  }
  static constexpr uint32_t kChunk = 1 << 16;
  auto* chunk = static_cast<uint8_t*>(utilmalloc(kChunk));
  int err = chunk ? 0 : ENOMEM;
  uint64_t at = 0;
  while (!err) {
    errno = 0;
    const uint32_t got = readFully(in, chunk, kChunk, at);
    if (got == 0) {
      // A read that fails ends the copy as the end of the file would: the
      // original is kept unless all of it was copied.
      if (at < static_cast<uint64_t>(st.st_size)) err = errno ? errno : EIO;
      break;
    }
    if (writeFully(out, chunk, got, at) != got) err = errno ? errno : EIO;
    at += got;
  }
  utilfree(chunk);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!err) futimens(out, times);
  // The copy is on disk before the original goes.
  if (!err && qov::util::seamSync(out) != 0) err = errno ? errno : EIO;
  if (qov::util::seamClose(out) != 0 && !err) err = errno;
  close(in);
  if (err) {
    unlink(to);
    return err;
  }
  if (unlink(from) != 0) return errno;
  return 0;
}

}  // namespace

QOV_API QOVFile* QOVFileOpen(int32_t bufferSize, const char* name, uint32_t mode) {
  if (mode != QOVFILE_READ && mode != QOVFILE_READWRITE) return nullptr;
  QOVFile* f = newRecord(bufferSize, name);
  if (!f) return nullptr;
  const int fd = open(name, (mode == QOVFILE_READWRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  // A directory is not a file here, as on the systems this library came from.
  if (fd < 0 || isDirectory(fd) || !lockFile(fd, LOCK_SH)) {
    if (fd >= 0) close(fd);
    utilfree(f);
    return nullptr;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  f->Handle = fd;
  f->Mode = kReading;
  emptyReadBuffer(f);
  f->FileOffset = 0;
  f->KnownSize = kUnknownSize;
  return f;
}

QOV_API QOVFile* QOVFileCreate(int32_t bufferSize, const char* name) {
  return createFile(bufferSize, name, true);
}

QOV_API QOVFile* QOVFileCreateWithRead(int32_t bufferSize, const char* name) {
  return createFile(bufferSize, name, false);
}

namespace qov::util {

bool closeChecked(QOVFile* f) {
  if (!f) return false;
  QOVFileFlush(f, 0);
  bool complete = f->WriteError == 0;
  if (f->Handle >= 0 && seamClose(f->Handle) != 0) complete = false;
  utilfree(f->Buffer);
  utilfree(f);
  return complete;
}

}  // namespace qov::util

QOV_API void QOVFileClose(QOVFile* f) {
  qov::util::closeChecked(f);
}

QOV_API uint32_t QOVFileGetNB(QOVFile* f, void* dest, uint32_t n) {
  if (!f || n == 0) return 0;
  enterReading(f);
  return getBytes(f, static_cast<uint8_t*>(dest), n);
}

QOV_API uint32_t QOVFileGet(QOVFile* f, void* dest, uint32_t n) {
  if (!f || n == 0) return 0;
  enterReading(f);
  auto* out = static_cast<uint8_t*>(dest);
  const uint32_t got = getBytes(f, out, n);
  const uint32_t c = f->BitCount;
  if (c == 0) return got;
  // In the middle of a byte each delivered byte is the next 8 stream bits:
  // the rest of the previous raw byte and the low c bits of the next one.
  uint32_t carry = (f->BitByte & 0xFFu) >> c;
  if (got > 0) {
    const uint8_t last = out[got - 1];
    for (uint32_t i = 0; i < got; ++i) {
      const uint32_t b = out[i];
      out[i] = static_cast<uint8_t>((b << (8 - c)) | carry);
      carry = b >> c;
    }
    f->BitByte = last;
  }
  if (got < n) {
    // The file ended: the remaining bits of the partial byte, then zeros.
    out[got] = static_cast<uint8_t>(carry);
    f->BitCount = 0;
    f->BitByte = 0;
  }
  return got;
}

QOV_API uint8_t QOVFileGet8(QOVFile* f) {
  if (!f) return 0;
  if (canTake(f, 1)) return f->Buffer[f->Position++];
  uint8_t b = 0;
  QOVFileGet(f, &b, 1);
  return b;
}

QOV_API uint16_t QOVFileGet16(QOVFile* f) {
  if (!f) return 0;
  uint8_t b[2] = {0, 0};
  if (canTake(f, 2)) {
    std::memcpy(b, f->Buffer + f->Position, 2);
    f->Position += 2;
  } else {
    QOVFileGet(f, b, 2);
  }
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

QOV_API uint32_t QOVFileGet32(QOVFile* f) {
  if (!f) return 0;
  uint8_t b[4] = {0, 0, 0, 0};
  if (canTake(f, 4)) {
    std::memcpy(b, f->Buffer + f->Position, 4);
    f->Position += 4;
  } else {
    QOVFileGet(f, b, 4);
  }
  return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

QOV_API uint32_t QOVFileGetBits(QOVFile* f, uint32_t n) {
  if (!f || n == 0) return 0;
  n = ((n - 1) & 31) + 1;
  if (f->Mode == kReading) {
    // Fast path, same result and state as the byte-wise path below: the field
    // lies in the rest of the partial byte, or the buffer holds the at most 4
    // further bytes any field can need.
    const uint32_t c = f->BitCount;
    const uint32_t avail = (8 - c) & 7;
    const uint64_t mask = (uint64_t{1} << n) - 1;
    if (n <= avail) {
      const uint32_t v = static_cast<uint32_t>(((f->BitByte & 0xFFu) >> c) & mask);
      f->BitCount = (c + n) & 7;
      if (f->BitCount == 0) f->BitByte = 0;
      return v;
    }
    if (f->Limit - f->Position >= 4) {
      const uint8_t* p = f->Buffer + f->Position;
      const uint64_t word =
          p[0] | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
      const uint64_t cur = c ? (f->BitByte & 0xFFu) >> c : 0;
      const uint32_t need = n - avail;
      const uint32_t bytes = (need + 7) / 8;
      f->Position += bytes;
      f->BitCount = need & 7;
      f->BitByte = f->BitCount ? p[bytes - 1] : 0;
      return static_cast<uint32_t>((cur | word << avail) & mask);
    }
  }
  switch (n) {
    case 32:
      return QOVFileGet32(f);
    case 24:
      return get24(f);
    case 16:
      return QOVFileGet16(f);
    case 8:
      return QOVFileGet8(f);
    default:
      break;
  }
  // Whole bytes first, then the remaining 1-7 bits above them.
  uint32_t low = 0;
  uint32_t shift = 0;
  if (n > 24) {
    low = get24(f);
    shift = 24;
  } else if (n > 16) {
    low = QOVFileGet16(f);
    shift = 16;
  } else if (n > 8) {
    low = QOVFileGet8(f);
    shift = 8;
  }
  return low | readSmall(f, n - shift) << shift;
}

QOV_API uint32_t QOVFilePutNB(QOVFile* f, const void* src, uint32_t n) {
  if (!f || n == 0) return 0;
  enterWriting(f);
  return putBytes(f, static_cast<const uint8_t*>(src), n);
}

QOV_API uint32_t QOVFilePut(QOVFile* f, const void* src, uint32_t n) {
  if (!f || n == 0) return 0;
  enterWriting(f);
  const auto* in = static_cast<const uint8_t*>(src);
  const uint32_t c = f->BitCount;
  if (c == 0) return putBytes(f, in, n);
  // Each byte goes behind the waiting bits; its top c bits become the new
  // waiting bits. Merged in chunks so the transfer stays a block copy.
  uint8_t chunk[512];
  uint32_t bits = f->BitByte & 0xFF;
  uint32_t total = 0;
  for (uint32_t done = 0; done < n;) {
    const uint32_t m = std::min<uint32_t>(sizeof(chunk), n - done);
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t v = static_cast<uint32_t>(in[done + i]) << c | bits;
      chunk[i] = static_cast<uint8_t>(v);
      bits = (v >> 8) & 0xFF;
    }
    total += putBytes(f, chunk, m);
    done += m;
  }
  f->BitByte = bits;
  return total;
}

QOV_API uint8_t QOVFilePut8(QOVFile* f, uint8_t v) {
  if (!f) return v;
  if (canStore(f, 1)) {
    f->Buffer[f->Position++] = v;
  } else {
    QOVFilePut(f, &v, 1);
  }
  return v;
}

QOV_API uint16_t QOVFilePut16(QOVFile* f, uint16_t v) {
  if (!f) return v;
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  if (canStore(f, 2)) {
    std::memcpy(f->Buffer + f->Position, b, 2);
    f->Position += 2;
  } else {
    QOVFilePut(f, b, 2);
  }
  return v;
}

QOV_API uint32_t QOVFilePut32(QOVFile* f, uint32_t v) {
  if (!f) return v;
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  if (canStore(f, 4)) {
    std::memcpy(f->Buffer + f->Position, b, 4);
    f->Position += 4;
  } else {
    QOVFilePut(f, b, 4);
  }
  return v;
}

QOV_API void QOVFilePutBits(QOVFile* f, uint32_t value, uint32_t n) {
  if (!f || n == 0) return;
  n = ((n - 1) & 31) + 1;
  if (f->Buffer && f->Mode == kWriting && f->Limit - f->Position >= 4) {
    // Fast path, same bytes and state as the byte-wise path below: the waiting
    // bits and the field make at most 39 bits, of which the whole bytes (at
    // most 4) go into the buffer.
    const uint32_t c = f->BitCount;
    const uint64_t bits =
        (c ? (f->BitByte & ((1u << c) - 1)) : 0) | (value & ((uint64_t{1} << n) - 1)) << c;
    const uint32_t total = c + n;
    const uint32_t whole = total / 8;
    // Always 4 bytes: those past the whole ones lie beyond Position, where
    // the buffer is free, and are overwritten by the next bytes.
    uint8_t* p = f->Buffer + f->Position;
    for (uint32_t i = 0; i < 4; ++i)
      p[i] = static_cast<uint8_t>(bits >> (8 * i));
    f->Position += whole;
    f->BitCount = total & 7;
    f->BitByte = static_cast<uint32_t>(bits >> (8 * whole)) & 0xFF;
    return;
  }
  switch (n) {
    case 32:
      QOVFilePut32(f, value);
      return;
    case 24:
      put24(f, value);
      return;
    case 16:
      QOVFilePut16(f, static_cast<uint16_t>(value));
      return;
    case 8:
      QOVFilePut8(f, static_cast<uint8_t>(value));
      return;
    default:
      break;
  }
  uint32_t shift = 0;
  if (n > 24) {
    put24(f, value);
    shift = 24;
  } else if (n > 16) {
    QOVFilePut16(f, static_cast<uint16_t>(value));
    shift = 16;
  } else if (n > 8) {
    QOVFilePut8(f, static_cast<uint8_t>(value));
    shift = 8;
  }
  writeSmall(f, value >> shift, n - shift);
}

QOV_API void QOVFileFlush(QOVFile* f, uint8_t commit) {
  if (!f) return;
  padBits(f);
  f->BitCount = 0;
  f->BitByte = 0;
  if (f->Mode != kWriting) return;
  if (f->Position > 0) writeWaiting(f);
  // Commit also covers bytes that bypassed the buffer in direct writes. A
  // descriptor that cannot be synchronised (a pipe, a device) is no failure.
  if (commit && f->Handle >= 0 && qov::util::seamSync(f->Handle) != 0 && errno != EINVAL &&
      errno != EROFS)
    f->WriteError = 1;
}

QOV_API void QOVFileByteAlign(QOVFile* f) {
  if (!f) return;
  padBits(f);
  f->BitCount = 0;
  f->BitByte = 0;
}

QOV_API void QOVFileAlign(QOVFile* f, uint32_t a) {
  if (!f) return;
  QOVFileByteAlign(f);
  if (a <= 1) return;
  const uint64_t p = currentPos(f);
  const uint64_t r = p % a;
  if (r == 0) return;
  const uint64_t target = p + (a - r);
  const uint64_t size = QOVFileSize(f);
  if (target <= size) {
    QOVFileSetPos(f, target);
    return;
  }
  QOVFileSetPos(f, size);
  static constexpr uint8_t kZeros[256] = {};
  for (uint64_t left = target - size; left > 0;) {
    const auto m = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof(kZeros)));
    QOVFilePut(f, kZeros, m);
    left -= m;
  }
}

QOV_API uint64_t QOVFileGetPos(QOVFile* f) {
  return isOpen(f) ? currentPos(f) : 0;
}

QOV_API uint64_t QOVFileSetPos(QOVFile* f, uint64_t p) {
  if (!f) return 0;
  const uint64_t cur = currentPos(f);
  if (p == cur) return cur;
  // Standing beyond the known size means this handle may have grown the
  // file; ask the system again (after the flush below) rather than trusting a
  // position that a seek alone may have produced.
  if (f->KnownSize != kUnknownSize && cur > f->KnownSize) f->KnownSize = kUnknownSize;
  if (f->Mode == kWriting) {
    QOVFileFlush(f, 0);
    f->FileOffset = p;
  } else if (f->Position < f->Limit && p >= f->FileOffset - f->Limit && p < f->FileOffset) {
    f->Position = static_cast<uint32_t>(p - (f->FileOffset - f->Limit));
  } else {
    emptyReadBuffer(f);
    f->FileOffset = p;
  }
  f->BitCount = 0;
  f->BitByte = 0;
  return cur;
}

QOV_API uint64_t QOVFileSize(QOVFile* f) {
  if (!f) return 0;
  learnSize(f);
  return std::max(knownSizeOrZero(f), currentPos(f));
}

QOV_API uint8_t QOVFileAtEnd(QOVFile* f) {
  if (!isOpen(f)) return 1;
  learnSize(f);
  return currentPos(f) >= knownSizeOrZero(f) ? 1 : 0;
}

QOV_API uint64_t QOVFileBitPos(QOVFile* f) {
  return isOpen(f) ? f->BitCount : 0;
}

QOV_API uint32_t QOVFileIsInBuffer(QOVFile* f, uint64_t x) {
  if (!f || f->Mode != kReading || f->Position >= f->Limit) return 0;
  return x >= f->FileOffset - f->Limit && x < f->FileOffset ? 1 : 0;
}

QOV_API char* QOVFileGetLine(QOVFile* f, char* dest, uint32_t size) {
  if (!dest || size == 0) return dest;
  uint32_t n = 0;
  while (f && n + 1 < size && !QOVFileAtEnd(f)) {
    uint8_t b;
    if (canTake(f, 1)) {
      b = f->Buffer[f->Position++];
    } else if (QOVFileGet(f, &b, 1) != 1) {
      break;
    }
    dest[n++] = static_cast<char>(b);
    if (b == '\n') break;
  }
  while (n > 0 && (dest[n - 1] == '\n' || dest[n - 1] == '\r'))
    --n;
  dest[n] = '\0';
  return dest;
}

QOV_API char* QOVFileGetName(QOVFile* f, char* dest) {
  if (!isOpen(f)) return nullptr;
  if (dest) std::strcpy(dest, f->Name);
  return f->Name;
}

QOV_API uint32_t QOVFileGetTime(QOVFile* f) {
  if (!isOpen(f)) return 0;
  struct stat st;
  if (fstat(f->Handle, &st) != 0) return 0;
  const int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDelta;
  if (seconds < 0) return 0;
  const uint64_t units = static_cast<uint64_t>(seconds) * kUnitsPerSecond +
                         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  return static_cast<uint32_t>(units >> 32);
}

QOV_API void QOVFileSetTime(QOVFile* f, uint32_t t) {
  if (!isOpen(f)) return;
  QOVFileFlush(f, 0);
  // The system keeps no settable creation time; access and modification
  // times both take the stamp.
  const uint64_t units = static_cast<uint64_t>(t) << 32;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(units / kUnitsPerSecond) - kEpochDelta);
  ts.tv_nsec = static_cast<long>((units % kUnitsPerSecond) * 100);
  const timespec times[2] = {ts, ts};
  futimens(f->Handle, times);
}

QOV_API uint32_t QOVFileErase(const char* name) {
  if (!name) return 2;
  return unlink(name) == 0 ? 0 : systemResult(errno);
}

QOV_API uint32_t QOVFileRename(const char* newName, const char* existingName) {
  if (!newName || !existingName) return 2;
  if (renameat2(AT_FDCWD, existingName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the no-replace flag: a hard link never replaces.
    if (link(existingName, newName) == 0) {
      if (unlink(existingName) == 0) return 0;
      err = errno;
      unlink(newName);
      return systemResult(err);
    }
    err = errno;
  }
  if (err == EXDEV) err = copyAcross(existingName, newName);
  if (err == 0) return 0;
  // ENOENT may also name a missing destination folder; only a missing source
  // counts as "no such file".
  if (err == ENOENT) {
    struct stat st;
    if (lstat(existingName, &st) == 0) return 2;
  }
  return systemResult(err);
}

QOV_API uint64_t qovfilesize(const char* name) {
  QOVFile* f = QOVFileOpen(0, name, QOVFILE_READ);
  if (!f) return 0;
  const uint64_t size = QOVFileSize(f);
  QOVFileClose(f);
  return size;
}
