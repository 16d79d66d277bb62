/*
 * Reads the POSIX clocks through a replaceable pointer: currentClock hands out what setClock last
 * stored, and the built-in clock until then.
 */
#include "util/clock.h"

#include <time.h>

#include <atomic>

namespace qov::util {
namespace {

uint64_t nanoseconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  // Widening the seconds first keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

class SystemClock final : public Clock {
 public:
  uint64_t counterFrequency() override { return 1000000000ULL; }
  uint64_t counter() override { return nanoseconds(CLOCK_MONOTONIC); }
  uint32_t tickCount() override {
    return static_cast<uint32_t>(nanoseconds(CLOCK_MONOTONIC_COARSE) / 1000000ULL);
  }
  uint32_t systemTime() override {
    return static_cast<uint32_t>(nanoseconds(CLOCK_MONOTONIC) / 1000000ULL);
  }
};

SystemClock gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock};

}  // namespace

Clock& systemClock() {
  return gSystemClock;
}
Clock& currentClock() {
  return *gClock.load();
}
void setClock(Clock* clock) {
  // Null is replaced here, so currentClock can dereference without a test.
  gClock.store(clock ? clock : &gSystemClock);
}

}  // namespace qov::util
