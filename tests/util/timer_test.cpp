#include <gtest/gtest.h>

#include <cstdint>

#include "qovutil/memory.h"
#include "util/clock.h"

namespace {

// A counter in microseconds and a millisecond tick, moved by hand.
class FakeClock final : public qov::util::Clock {
 public:
  uint64_t counterFrequency() override { return frequency; }
  uint64_t counter() override { return count; }
  uint32_t tickCount() override { return tick; }
  uint32_t systemTime() override { return system; }

  // Both clocks advance by the same time.
  void advance(uint32_t ms) {
    count += uint64_t{ms} * 1000;
    tick += ms;
  }

  uint64_t frequency = 1000000;
  uint64_t count = 5000000000ULL;
  uint32_t tick = 0xFFFFF000u;  // wraps during the tests
  uint32_t system = 12345;
};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qov::util::setClock(&clock_);
    qov::util::resetTimer();
  }
  void TearDown() override {
    qov::util::setClock(nullptr);
    qov::util::resetTimer();
  }
  FakeClock clock_;
};

TEST_F(TimerTest, CountsMillisecondsFromTheFirstCall) {
  EXPECT_EQ(QOVTimerRead(), 0u);
  clock_.advance(1500);
  EXPECT_EQ(QOVTimerRead(), 1500u);
  clock_.count += 999;  // just under a millisecond more
  clock_.tick += 1;
  EXPECT_EQ(QOVTimerRead(), 1500u);
  clock_.advance(5000);
  EXPECT_EQ(QOVTimerRead(), 6500u);
}

TEST_F(TimerTest, TickWinsWhenTheCounterDrifts) {
  QOVTimerRead();
  clock_.advance(100);
  ASSERT_EQ(QOVTimerRead(), 100u);
  // The counter runs 1 s fast while the tick advances 10 ms.
  clock_.count += 1000 * 1000 + 10 * 1000;
  clock_.tick += 10;
  EXPECT_EQ(QOVTimerRead(), 110u);
  // The correction stays for later calls.
  clock_.advance(50);
  EXPECT_EQ(QOVTimerRead(), 160u);
}

TEST_F(TimerTest, SmallDisagreementsAreNotCorrected) {
  QOVTimerRead();
  clock_.count += 150 * 1000;  // the tick stands still; 150 ms is within 200
  EXPECT_EQ(QOVTimerRead(), 150u);
  clock_.count += 201 * 1000;  // 201 ms is not
  EXPECT_EQ(QOVTimerRead(), 150u);
}

TEST_F(TimerTest, NeverStepsBack) {
  QOVTimerRead();
  clock_.advance(1000);
  ASSERT_EQ(QOVTimerRead(), 1000u);
  clock_.count -= 5 * 1000;  // the counter steps back 5 ms
  EXPECT_EQ(QOVTimerRead(), 1000u);
  clock_.count += 5 * 1000;
  clock_.advance(20);
  EXPECT_EQ(QOVTimerRead(), 1020u);
  // A step of 2^31 ms on both clocks is a wrap forward, not a step back.
  clock_.advance(0x80000000u);
  EXPECT_EQ(QOVTimerRead(), 1020u + 0x80000000u);
}

TEST_F(TimerTest, WithoutACounterReturnsTheSystemTime) {
  clock_.frequency = 0;
  EXPECT_EQ(QOVTimerRead(), 12345u);
  clock_.system = 0xFFFFFFFFu;
  EXPECT_EQ(QOVTimerRead(), 0xFFFFFFFFu);
  clock_.system = 3;  // wraps like the system's milliseconds
  EXPECT_EQ(QOVTimerRead(), 3u);
}

TEST_F(TimerTest, FastCountersDoNotOverflow) {
  clock_.frequency = 1000000000;  // nanoseconds, as the system clock
  clock_.count = 0;
  QOVTimerRead();
  // 300 days in: counts * 1000 would overflow 64 bits.
  const uint64_t ms = 300ULL * 86400 * 1000;
  clock_.count = ms * 1000000;
  clock_.tick += static_cast<uint32_t>(ms);
  EXPECT_EQ(QOVTimerRead(), static_cast<uint32_t>(ms));
}

TEST(TimerSystemClock, StartsAtZeroAndGoesForward) {
  qov::util::setClock(nullptr);
  qov::util::resetTimer();
  EXPECT_EQ(QOVTimerRead(), 0u);
  uint32_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t v = QOVTimerRead();
    EXPECT_GE(v, last);
    last = v;
  }
  qov::util::resetTimer();
}

}  // namespace
