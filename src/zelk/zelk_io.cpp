#include "zelk/zelk_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/file_probe.h"

namespace qov::zelk {
namespace {

// Reads n bytes at the file position into dest and moves it on; a short read
// sets the error.
uint32_t readFile(ZelkIo& io, uint8_t* dest, uint32_t n) {
  if (n == 0) return 0;
  const auto got = static_cast<uint32_t>(preadFully(io.File, dest, n, io.Base + io.FilePos));
  ++io.FileReads;
  io.BytesRead += got;
  io.FilePos += got;
  if (got < n) io.Error = 1;
  return got;
}

bool takeFile(ZelkIo& io, int fd, bool callers) {
  struct stat st {};
  off_t base = 0;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (callers && (base = ::lseek(fd, 0, SEEK_CUR)) < 0)) {
    if (!callers && fd >= 0) ::close(fd);
    return false;
  }
  io = ZelkIo{};
  io.File = fd;
  io.CallersFile = callers;
  io.Base = static_cast<uint64_t>(base);
  const auto size = static_cast<uint64_t>(st.st_size);
  io.FileBytes = size > io.Base ? size - io.Base : 0;
  return true;
}

void emptyRing(ZelkIo& io) {
  io.ReadAt = io.WriteAt = 0;
  io.Held = 0;
}

}  // namespace

bool zelkIoOpenName(ZelkIo& io, const char* name) {
  if (!name) return false;
  // Read-only access leaves other readers and writers of the file alone.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (!takeFile(io, fd, false)) return false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool zelkIoOpenFd(ZelkIo& io, int fd) {
  return takeFile(io, fd, true);
}

uint32_t zelkIoReadRaw(ZelkIo& io, uint64_t offset, uint8_t* dest, uint32_t size) {
  if (io.File < 0) return 0;
  if (offset != kZelkCurrentPosition) io.FilePos = offset;
  const uint32_t got = readFile(io, dest, size);
  io.LogicalPos = io.FilePos;
  emptyRing(io);
  return got;
}

uint32_t zelkIoReadFrame(ZelkIo& io, uint64_t offset, uint8_t* dest, uint32_t size) {
  if (io.Error || io.File < 0) return 0;
  if (offset != io.LogicalPos) {
    if (offset > io.LogicalPos && offset <= io.FilePos) {
      // Within what the ring holds: step over the bytes before it.
      const auto skip = static_cast<uint32_t>(offset - io.LogicalPos);
      io.ReadAt = (io.ReadAt + skip) % std::max<uint32_t>(io.RingSize, 1);
      io.Held -= skip;
    } else {
      emptyRing(io);
      io.FilePos = offset;
    }
    io.LogicalPos = offset;
  }
  uint32_t done = 0;
  while (done < size && io.Held > 0) {
    const uint32_t run = std::min({size - done, io.Held, io.RingSize - io.ReadAt});
    std::memcpy(dest + done, io.Ring + io.ReadAt, run);
    done += run;
    io.ReadAt = (io.ReadAt + run) % io.RingSize;
    io.Held -= run;
  }
  io.LogicalPos += done;
  if (io.Held == 0) {
    // Empty: the next block may go to the ring's start, where it need not
    // wrap.
    io.ReadAt = io.WriteAt = 0;
  }
  if (done < size) {
    done += readFile(io, dest + done, size - done);
    io.LogicalPos = io.FilePos;
  }
  return done;
}

uint64_t zelkIoRingSizeFor(uint64_t wanted) {
  return (wanted + kZelkFillStep - 1) / kZelkFillStep * kZelkFillStep;
}

void zelkIoSetRing(ZelkIo& io, uint8_t* buffer, uint64_t size, uint64_t movieSize) {
  io.MovieSize = std::min(movieSize, io.FileBytes);
  const uint64_t usable = buffer ? size / kZelkFillStep * kZelkFillStep : 0;
  io.Ring = usable ? buffer : nullptr;
  io.RingSize = static_cast<uint32_t>(std::min<uint64_t>(usable, UINT32_MAX / 2 + 1));
  emptyRing(io);
}

namespace {

// Reads up to `blocks` whole blocks into the ring at the write pointer, as
// many as fit before the ring's end, the room and the movie's last whole
// block allow. The write pointer only ever moves by whole blocks from the
// ring's start, and the ring is a whole number of blocks, so a read never
// wraps.
uint32_t fillBlocks(ZelkIo& io, uint32_t blocks) {
  if (io.Error || io.File < 0 || io.MovieSize < io.FilePos) return 0;
  const uint64_t movieBlocks = (io.MovieSize - io.FilePos) / kZelkFillStep;
  const uint32_t fit = std::min(io.RingSize - io.Held, io.RingSize - io.WriteAt) / kZelkFillStep;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>({blocks, fit, movieBlocks}));
  if (n == 0) return 0;
  const uint32_t got = readFile(io, io.Ring + io.WriteAt, n * kZelkFillStep);
  io.WriteAt = (io.WriteAt + got) % io.RingSize;
  io.Held += got;
  return got;
}

}  // namespace

uint32_t zelkIoFillStep(ZelkIo& io) {
  return fillBlocks(io, 1);
}

void zelkIoFill(ZelkIo& io) {
  // Block by block the reads would be the same bytes; one read for each
  // stretch of free ring saves the calls.
  while (fillBlocks(io, UINT32_MAX)) {
  }
}

uint32_t zelkIoReadable(const ZelkIo& io) {
  const uint64_t left = io.MovieSize > io.LogicalPos ? io.MovieSize - io.LogicalPos : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(io.RingSize, left));
}

void zelkIoClose(ZelkIo& io) {
  if (io.File >= 0 && !io.CallersFile) ::close(io.File);
  io.File = -1;
}

}  // namespace qov::zelk
