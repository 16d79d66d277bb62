/*
 * Passes writes, syncs and closes on to the system calls, counts the bytes written and can cap
 * them for the whole process. Both write functions go through limitedWrite, which charges the cap
 * with what the call returned, while sync and close consult full(). The state is one static Limit,
 * whose atomic flag lets uncapped calls skip the mutex.
 */
#include "util/write_seam.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace qov::util {
namespace {

struct Limit {
  std::mutex lock;
  std::atomic<bool> active{false};
  uint64_t remaining = 0;  // guarded by lock
  std::atomic<uint64_t> written{0};
};

Limit& limit() {
  static Limit l;
  return l;
}

// The descriptor operation `op` writes at most `n` bytes; under a limit it
// is asked for no more than what is left.
template <typename Op>
ssize_t limitedWrite(size_t n, Op&& op) {
  Limit& l = limit();
  if (!l.active.load(std::memory_order_acquire)) {
    const ssize_t r = op(n);
    if (r > 0) l.written += static_cast<uint64_t>(r);
    return r;
  }
  // Held across the system call, so two threads cannot spend the same remaining bytes.
  const std::lock_guard<std::mutex> hold(l.lock);
  if (n > 0 && l.remaining == 0) {
    errno = ENOSPC;
    return -1;
  }
  // With 10 bytes left, a request for 16 goes out as 10; if all 10 are written, the next non-empty
  // one gets ENOSPC.
  const auto take = static_cast<size_t>(std::min<uint64_t>(n, l.remaining));
  const ssize_t r = op(take);
  if (r > 0) {
    l.remaining -= static_cast<uint64_t>(r);
    l.written += static_cast<uint64_t>(r);
  }
  return r;
}

// True when the limit is used up: fsync and close then report ENOSPC.
bool full() {
  Limit& l = limit();
  if (!l.active.load(std::memory_order_acquire)) return false;
  const std::lock_guard<std::mutex> hold(l.lock);
  return l.remaining == 0;
}

}  // namespace

ssize_t seamWrite(int fd, const void* data, size_t n) {
  return limitedWrite(n, [&](size_t k) { return ::write(fd, data, k); });
}

ssize_t seamWriteAt(int fd, const void* data, size_t n, off_t offset) {
  return limitedWrite(n, [&](size_t k) { return ::pwrite(fd, data, k, offset); });
}

int seamSync(int fd) {
  const int r = ::fsync(fd);
  if (r == 0 && full()) {
    errno = ENOSPC;
    return -1;
  }
  return r;
}

int seamClose(int fd) {
  // Sampled before the close, which still runs when the cap is used up.
  const bool failing = full();
  const int r = ::close(fd);
  if (r == 0 && failing) {
    errno = ENOSPC;
    return -1;
  }
  return r;
}

void setWriteLimit(uint64_t bytes) {
  Limit& l = limit();
  const std::lock_guard<std::mutex> hold(l.lock);
  l.remaining = bytes;
  l.written = 0;
  // A writer that sees the flag must still take the lock, so it finds the new budget.
  l.active = true;
}

void clearWriteLimit() {
  Limit& l = limit();
  const std::lock_guard<std::mutex> hold(l.lock);
  l.active = false;
  l.written = 0;
}

uint64_t bytesWrittenSinceReset() {
  return limit().written.load();
}

}  // namespace qov::util
