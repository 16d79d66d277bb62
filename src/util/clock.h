// The clocks behind QOVTimerRead, behind one small interface so that tests
// can drive the timer with a fake.
#pragma once

#include <cstdint>

namespace qov::util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Counts per second of the high-resolution counter; 0 when there is none.
  virtual uint64_t counterFrequency() = 0;
  virtual uint64_t counter() = 0;
  // Coarse millisecond tick; wraps after 2^32 ms.
  virtual uint32_t tickCount() = 0;
  // Milliseconds since the system started (wrapping), for machines without a
  // counter.
  virtual uint32_t systemTime() = 0;
};

// The real clocks: CLOCK_MONOTONIC in nanoseconds as the counter (frequency
// 1e9), CLOCK_MONOTONIC_COARSE in milliseconds as the tick.
Clock& systemClock();

// The clock the timer reads. setClock(nullptr) restores the system clock.
// A test clock must itself be safe to read from every thread that reads the
// timer.
Clock& currentClock();
void setClock(Clock* clock);

// Forgets the timer's origin and correction; the next QOVTimerRead is a
// first call again. For tests.
void resetTimer();

}  // namespace qov::util
