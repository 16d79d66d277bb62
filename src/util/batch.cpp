// Batch allocator state: the reservation list (destination and padded size
// per entry) and the running total of the padded sizes.
//
// Each thread has its own list, so threads build batches side by side without
// a lock and a reservation can never land in another thread's block.
#include "util/batch.h"

#include <atomic>
#include <cstring>

#include "qovutil/memory.h"

namespace {

constexpr uint32_t kInitialRoom = 32;
constexpr uint64_t kUnit = 32;

struct Reservation {
  void* destination;
  uint64_t padded;
};

class BatchList {
 public:
  BatchList() = default;
  BatchList(const BatchList&) = delete;
  BatchList& operator=(const BatchList&) = delete;
  // A grown list goes with its thread.
  ~BatchList() { dropGrownList(); }

  Reservation* list = builtIn;
  uint32_t room = kInitialRoom;
  uint32_t count = 0;
  uint64_t total = 0;
  // A refused reservation makes the next BatchAllocate fail: the caller would
  // otherwise get a record with a dangling buffer pointer.
  bool refused = false;

  bool grow();
  void clear() {
    count = 0;
    total = 0;
    refused = false;
  }
  void reset() {
    dropGrownList();
    clear();
  }

 private:
  void dropGrownList() {
    if (list != builtIn) utilfree(list);
    list = builtIn;
    room = kInitialRoom;
  }

  Reservation builtIn[kInitialRoom];
};

thread_local BatchList tBatch;
std::atomic<qov::util::BatchListAllocator> gListAllocator{nullptr};

uint64_t roundUp(uint64_t v) {
  return (v + kUnit - 1) & ~(kUnit - 1);
}

bool BatchList::grow() {
  if (room > UINT32_MAX / 2 / sizeof(Reservation)) return false;
  const uint32_t doubled = room * 2;
  const auto bytes = static_cast<uint32_t>(doubled * sizeof(Reservation));
  const qov::util::BatchListAllocator allocator = gListAllocator.load();
  void* block = allocator ? allocator(bytes) : utilmalloc(bytes);
  if (!block) return false;
  auto* grown = static_cast<Reservation*>(block);
  std::memcpy(grown, list, count * sizeof(Reservation));
  if (list != builtIn) utilfree(list);
  list = grown;
  room = doubled;
  return true;
}

}  // namespace

void BatchReserve(void* destination, uint32_t size) {
  BatchList& b = tBatch;
  if (b.count == b.room && !b.grow()) {
    b.refused = true;
    return;
  }
  // Spacing in whole 32-byte units: ((T - R + 1) mod 32) with T the running
  // total and R this buffer, both in units; the residue is non-negative.
  const uint64_t r = roundUp(size);
  const uint64_t t = b.total / kUnit;
  const uint64_t units = ((t + 1) % 32 + 32 - (r / kUnit) % 32) % 32;
  const uint64_t spacing = units * kUnit;
  b.list[b.count++] = {destination, r + spacing};
  b.total += r + spacing;
}

void* BatchAllocate(uint32_t recordSize) {
  BatchList& b = tBatch;
  const uint64_t head = roundUp(recordSize);
  const uint64_t total = b.total + head;
  uint8_t* block = nullptr;
  if (!b.refused && total <= UINT32_MAX)
    block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(total)));
  if (block) {
    uint8_t* at = block + head;
    for (uint32_t i = 0; i < b.count; ++i) {
      void* address = at;
      std::memcpy(b.list[i].destination, &address, sizeof(address));
      at += b.list[i].padded;
    }
  }
  b.clear();
  return block;
}

namespace qov::util {

void setBatchListAllocator(BatchListAllocator allocator) {
  gListAllocator.store(allocator);
}

void resetBatch() {
  tBatch.reset();
}

}  // namespace qov::util
