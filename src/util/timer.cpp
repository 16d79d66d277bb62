// QOVTimerRead: milliseconds from the high-resolution counter, kept honest by
// the coarse tick. The state is process-wide, so that every thread reads the
// same timeline, and guarded by one mutex: the drift check and the monotonic
// guard compare a reading with the last one accepted, which only holds when
// the reading, the check and the update happen as one step.
#include <mutex>

#include "qovutil/memory.h"
#include "util/clock.h"

namespace {

struct TimerState {
  bool first = true;
  uint64_t frequency = 0;  // 0: no counter, use the system time
  uint64_t firstCounter = 0;
  uint32_t last = 0;      // last value returned
  uint32_t lastTick = 0;  // tick at the last accepted call
  int32_t correction = 0;
};

std::mutex gTimerMutex;
TimerState gTimer;  // guarded by gTimerMutex

// Counter counts to milliseconds without overflowing for fast counters.
uint64_t toMilliseconds(uint64_t counts, uint64_t frequency) {
  return counts / frequency * 1000 + counts % frequency * 1000 / frequency;
}

}  // namespace

QOV_API uint32_t QOVTimerRead(void) {
  // The clocks are read under the lock too: a reading taken before another
  // thread's accepted one would be held back by the guard below and repeat
  // that thread's value.
  const std::lock_guard lock(gTimerMutex);
  qov::util::Clock& clock = qov::util::currentClock();
  TimerState& s = gTimer;
  if (s.first) {
    s.first = false;
    s.frequency = clock.counterFrequency();
    if (s.frequency == 0) return clock.systemTime();
    s.firstCounter = clock.counter();
    s.last = 0;
    s.lastTick = clock.tickCount();
    return 0;
  }
  if (s.frequency == 0) return clock.systemTime();
  const uint64_t counter = clock.counter();
  const uint32_t tick = clock.tickCount();
  uint32_t v = static_cast<uint32_t>(toMilliseconds(counter - s.firstCounter, s.frequency)) +
               static_cast<uint32_t>(s.correction);
  // When counter and tick disagree by more than 200 ms over one interval the
  // tick wins, and the difference stays in the correction for later calls.
  const auto drift = static_cast<int32_t>((tick - s.lastTick) - (v - s.last));
  if (drift > 200 || drift < -200) {
    s.correction =
        static_cast<int32_t>(static_cast<uint32_t>(s.correction) + static_cast<uint32_t>(drift));
    v += static_cast<uint32_t>(drift);
  }
  // Never step back (a jump back of 2^30 ms or more counts as a wrap forward).
  if (v - s.last > 0xC0000000u) return s.last;
  s.lastTick = tick;
  s.last = v;
  return v;
}

namespace qov::util {

void resetTimer() {
  const std::lock_guard lock(gTimerMutex);
  gTimer = TimerState{};
}

}  // namespace qov::util
