// Where the decoding and conversion of a Zelk frame spend their time. A
// stage clock splits the time between its switches into stages: each switch
// reads the processor's time-stamp counter once and charges the interval
// since the last switch to the stage that was running. The handle carries a
// pointer to one that is null unless a caller sets it (the benchmark does);
// while it is null no counter is read and each switch point costs one test of
// the pointer.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace qov::zelk {

enum ZelkStage : uint32_t {
  kZelkStageOther,       // frame loading and walking, everything between the stages below
  kZelkStageBits,        // code descriptions, bundle refills, coefficient and residue bits
  kZelkStageBlocks,      // the block walk, copies, fills, patterns, runs, residue adds
  kZelkStageIdct,        // the inverse transform and its store or add to the prediction
  kZelkStageConversion,  // the YUV blit to the caller's pixels
  kZelkStageCount
};

struct ZelkStageClock {
  uint64_t ticks[kZelkStageCount] = {};    // counter ticks charged to each stage
  uint64_t entries[kZelkStageCount] = {};  // switches into each stage
  uint32_t stage = kZelkStageOther;        // the stage running since `last`
  uint64_t last = 0;

  static uint64_t now() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  }

  // Starts charging time to `s`, with nothing charged for the time before.
  void start(ZelkStage s) {
    stage = s;
    last = now();
  }
  void enter(ZelkStage s) {
    const uint64_t t = now();
    ticks[stage] += t - last;
    ++entries[s];
    stage = s;
    last = t;
  }
};

// Switches `clock` to `s` when there is a clock.
inline void zelkEnterStage(ZelkStageClock* clock, ZelkStage s) {
  if (clock) [[unlikely]]
    clock->enter(s);
}

}  // namespace qov::zelk
