#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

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

// A clock for many threads: every counter reading is one millisecond after
// the one before, whichever thread takes it, and the tick agrees with the
// counter reading the same thread took last. The tick yields first, so other
// threads get to run between a thread's two readings.
class SharedClock final : public qov::util::Clock {
 public:
  uint64_t counterFrequency() override { return 1000; }
  uint64_t counter() override {
    lastRead_ = now_.fetch_add(1);
    return lastRead_;
  }
  uint32_t tickCount() override {
    std::this_thread::yield();
    return static_cast<uint32_t>(lastRead_);
  }
  uint32_t systemTime() override { return 0; }

 private:
  std::atomic<uint64_t> now_{70000};
  static thread_local uint64_t lastRead_;
};

thread_local uint64_t SharedClock::lastRead_ = 0;

TEST(TimerThreads, CallsFromManyThreadsFormOneTimeline) {
  // Taken one after another, the calls read the counter at 0, 1, 2 ... ms
  // after the first call, with the tick in step: no drift, no step back. So
  // the values handed out over all threads are exactly 0 .. n-1, each once,
  // and every thread sees its own values rise.
  SharedClock clock;
  qov::util::setClock(&clock);
  qov::util::resetTimer();
  constexpr int kThreads = 6;
  constexpr int kCalls = 2000;
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&seen, id] {
      for (int i = 0; i < kCalls; ++i)
        seen[id].push_back(QOVTimerRead());
    });
  }
  for (auto& t : threads)
    t.join();
  qov::util::setClock(nullptr);
  qov::util::resetTimer();

  std::vector<uint32_t> all;
  for (int id = 0; id < kThreads; ++id) {
    EXPECT_TRUE(std::is_sorted(seen[id].begin(), seen[id].end(), std::less_equal<>()))
        << "thread " << id << " saw its values go back or repeat";
    all.insert(all.end(), seen[id].begin(), seen[id].end());
  }
  std::sort(all.begin(), all.end());
  for (uint32_t i = 0; i < all.size(); ++i) {
    if (all[i] != i) {
      ADD_FAILURE() << "value " << i << " was handed out as " << all[i];
      break;
    }
  }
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
