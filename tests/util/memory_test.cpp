#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qovutil/memory.h"
#include "support/tempdir.h"
#include "util/batch.h"

namespace {

uintptr_t addressOf(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// ---- utilmalloc / utilfree ----------------------------------------------------

TEST(UtilMalloc, RefusesSizesThatCannotBeServed) {
  EXPECT_EQ(utilmalloc(0), nullptr);
  EXPECT_EQ(utilmalloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(utilmalloc(0xFFFFFFFFu - 63), nullptr);  // would not fit after adding 64
  utilfree(nullptr);
}

TEST(UtilMalloc, BlocksAreAlignedWithTheirOffsetInFront) {
  std::vector<void*> blocks;
  for (uint32_t size : {1u, 2u, 31u, 32u, 33u, 63u, 64u, 100u, 4095u, 4096u, 100000u}) {
    for (int k = 0; k < 8; ++k) {
      auto* p = static_cast<uint8_t*>(utilmalloc(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(addressOf(p) % 32, 0u) << size;
      EXPECT_GE(p[-1], 33) << size;
      EXPECT_LE(p[-1], 64) << size;
      EXPECT_EQ(p[-2], 0) << size;  // the allocation kind
      std::memset(p, 0xA5, size);   // the whole block is ours (the sanitizer checks)
      blocks.push_back(p);
    }
  }
  for (void* p : blocks)
    utilfree(p);
}

// ---- batch allocator --------------------------------------------------------------

TEST(Batch, PadsAndStaggersBuffers) {
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint8_t* c = nullptr;
  BatchReserve(&a, 1);   // padded 32:  T 0, R 1, spacing 0
  BatchReserve(&b, 32);  // padded 64:  T 1, R 1, spacing 32
  BatchReserve(&c, 33);  // padded 128: T 3, R 2, spacing 64
  auto* block = static_cast<uint8_t*>(BatchAllocate(40));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(a, block + 64);
  EXPECT_EQ(b, block + 96);
  EXPECT_EQ(c, block + 160);
  std::memset(block, 0, 64 + 224);  // record and buffers fill the block exactly
  utilfree(block);
}

TEST(Batch, EveryBufferIsAlignedAndInsideTheBlock) {
  // More reservations than the list's initial room of 32, of mixed sizes.
  qov::util::resetBatch();
  constexpr int kCount = 70;
  std::vector<uint8_t*> ptrs(kCount, nullptr);
  std::vector<uint32_t> sizes(kCount);
  for (int i = 0; i < kCount; ++i) {
    sizes[i] = static_cast<uint32_t>((i * 37) % 300);
    BatchReserve(&ptrs[i], sizes[i]);
  }
  auto* block = static_cast<uint8_t*>(BatchAllocate(100));
  ASSERT_NE(block, nullptr);
  uint8_t* expected = block + 128;  // the record, rounded up to 32
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(ptrs[i], nullptr);
    EXPECT_EQ(addressOf(ptrs[i]) % 32, 0u);
    EXPECT_EQ(ptrs[i], expected);  // in the order reserved, back to back
    const auto rounded = (sizes[i] + 31) & ~31u;
    const auto next = i + 1 < kCount ? ptrs[i + 1] : nullptr;
    if (next) {
      const auto padded = static_cast<uint32_t>(next - ptrs[i]);
      EXPECT_GE(padded, rounded);
      EXPECT_LE(padded - rounded, 992u);
      expected = next;
    }
    std::memset(ptrs[i], 0x5A, sizes[i]);
  }
  utilfree(block);
}

TEST(Batch, ListGrowthFailureRefusesTheBatch) {
  qov::util::resetBatch();  // back to the built-in room of 32
  qov::util::setBatchListAllocator([](uint32_t) -> void* { return nullptr; });
  std::vector<void*> ptrs(40, nullptr);
  for (auto& p : ptrs)
    BatchReserve(&p, 16);  // the 33rd cannot be recorded
  EXPECT_EQ(BatchAllocate(8), nullptr);
  qov::util::setBatchListAllocator(nullptr);
  for (void* p : ptrs)
    EXPECT_EQ(p, nullptr);  // destinations untouched

  // The failure ends with that batch.
  void* q = nullptr;
  BatchReserve(&q, 16);
  void* block = BatchAllocate(8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(q, static_cast<uint8_t*>(block) + 32);
  utilfree(block);
}

TEST(Batch, AllocationFailureLeavesDestinationsAndEmptiesTheList) {
  void* a = nullptr;
  void* b = nullptr;
  BatchReserve(&a, 0xFFFFFFF0u);
  BatchReserve(&b, 0xFFFFFFF0u);
  EXPECT_EQ(BatchAllocate(8), nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // The next batch starts from an empty list and total.
  BatchReserve(&a, 1);
  void* block = BatchAllocate(1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(a, static_cast<uint8_t*>(block) + 32);
  EXPECT_EQ(b, nullptr);
  utilfree(block);
}

TEST(Batch, ThreadsBuildBatchesSideBySide) {
  // Every thread alternates the three-buffer layout above, whose offsets are
  // known, with a batch of up to 80 buffers that grows its list past 32, and
  // keeps a few blocks alive so that blocks of all threads overlap in time.
  // Reservations of one thread must never be placed by another, nor shift the
  // offsets of its batch.
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  constexpr int kLive = 4;
  std::vector<std::string> faults(kThreads);
  auto worker = [&faults](int id) {
    std::string& fault = faults[id];
    auto note = [&fault](const std::string& what) {
      if (fault.empty()) fault = what;
    };
    uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(id + 1);
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    struct Live {
      uint8_t* block;
      std::vector<uint8_t*> buffers;
      std::vector<uint32_t> sizes;
      uint8_t fill;
    };
    std::vector<Live> live;
    auto intact = [&note](const Live& l) {
      for (size_t i = 0; i < l.buffers.size(); ++i) {
        for (uint32_t k = 0; k < l.sizes[i]; ++k) {
          if (l.buffers[i][k] != static_cast<uint8_t>(l.fill + i)) {
            note("a buffer was overwritten");
            return;
          }
        }
      }
    };
    for (int round = 0; round < kRounds && fault.empty(); ++round) {
      uint8_t* a = nullptr;
      uint8_t* b = nullptr;
      uint8_t* c = nullptr;
      BatchReserve(&a, 1);
      BatchReserve(&b, 32);
      BatchReserve(&c, 33);
      auto* fixed = static_cast<uint8_t*>(BatchAllocate(40));
      if (!fixed || a != fixed + 64 || b != fixed + 96 || c != fixed + 160)
        note("three-buffer layout moved");
      utilfree(fixed);

      Live l;
      const uint32_t count = 1 + next() % 80;
      l.buffers.assign(count, nullptr);
      l.fill = static_cast<uint8_t>(id * 31 + round);
      for (uint32_t i = 0; i < count; ++i) {
        l.sizes.push_back(1 + next() % 700);
        BatchReserve(&l.buffers[i], l.sizes[i]);
      }
      for (uint8_t* p : l.buffers) {
        if (p) note("a destination was filled before its own BatchAllocate");
      }
      l.block = static_cast<uint8_t*>(BatchAllocate(1 + next() % 100));
      if (!l.block) {
        note("BatchAllocate failed");
        break;
      }
      uint8_t* floor = l.block + 32;  // the record takes at least 32 bytes
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = l.buffers[i];
        if (!p || addressOf(p) % 32 != 0 || p < floor) {
          note("buffer missing, misaligned or overlapping the one before");
          break;
        }
        std::memset(p, static_cast<uint8_t>(l.fill + i), l.sizes[i]);
        floor = p + l.sizes[i];
      }
      live.push_back(std::move(l));
      if (live.size() == kLive) {
        for (const Live& old : live)
          intact(old);
        utilfree(live.front().block);
        live.erase(live.begin());
      }
    }
    for (const Live& old : live) {
      intact(old);
      utilfree(old.block);
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back(worker, id);
  for (auto& t : threads)
    t.join();
  for (int id = 0; id < kThreads; ++id)
    EXPECT_EQ(faults[id], "") << "thread " << id;
}

// ---- LogString -----------------------------------------------------------------------

TEST(LogString, CreatesThenAppends) {
  qovtest::TempDir dir;
  const std::string name = dir.file("run.log");
  LogString(name.c_str(), "first line\n");
  EXPECT_EQ(qovtest::readFile(name).size(), 11u);
  LogString(name.c_str(), "second");
  LogString(name.c_str(), "");
  const auto bytes = qovtest::readFile(name);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first line\nsecond");
  // Longer than the log's buffer.
  const std::string big(5000, 'x');
  LogString(name.c_str(), big.c_str());
  EXPECT_EQ(qovtest::readFile(name).size(), 17u + 5000u);
}

TEST(LogString, FailsSilently) {
  qovtest::TempDir dir;
  LogString(dir.file("missing/run.log").c_str(), "text");
  LogString(dir.path().c_str(), "text");  // a folder
  LogString(nullptr, "text");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
