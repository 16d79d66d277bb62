// Batch allocator state: the reservation list (destination and padded size
// per entry) and the running total of the padded sizes.
#include "util/batch.h"

#include <cstring>

#include "qovutil/memory.h"

namespace {

constexpr uint32_t kInitialRoom = 32;
constexpr uint64_t kUnit = 32;

struct Reservation {
  void* destination;
  uint64_t padded;
};

Reservation gBuiltIn[kInitialRoom];
Reservation* gList = gBuiltIn;
uint32_t gRoom = kInitialRoom;
uint32_t gCount = 0;
uint64_t gTotal = 0;
// A refused reservation makes the next BatchAllocate fail: the caller would
// otherwise get a record with a dangling buffer pointer.
bool gRefused = false;
qov::util::BatchListAllocator gListAllocator = nullptr;

uint64_t roundUp(uint64_t v) {
  return (v + kUnit - 1) & ~(kUnit - 1);
}

bool grow() {
  if (gRoom > UINT32_MAX / 2 / sizeof(Reservation)) return false;
  const uint32_t room = gRoom * 2;
  const auto bytes = static_cast<uint32_t>(room * sizeof(Reservation));
  void* block = gListAllocator ? gListAllocator(bytes) : utilmalloc(bytes);
  if (!block) return false;
  auto* list = static_cast<Reservation*>(block);
  std::memcpy(list, gList, gCount * sizeof(Reservation));
  if (gList != gBuiltIn) utilfree(gList);
  gList = list;
  gRoom = room;
  return true;
}

void clearReservations() {
  gCount = 0;
  gTotal = 0;
  gRefused = false;
}

}  // namespace

void BatchReserve(void* destination, uint32_t size) {
  if (gCount == gRoom && !grow()) {
    gRefused = true;
    return;
  }
  // Spacing in whole 32-byte units: ((T - R + 1) mod 32) with T the running
  // total and R this buffer, both in units; the residue is non-negative.
  const uint64_t r = roundUp(size);
  const uint64_t t = gTotal / kUnit;
  const uint64_t units = ((t + 1) % 32 + 32 - (r / kUnit) % 32) % 32;
  const uint64_t spacing = units * kUnit;
  gList[gCount++] = {destination, r + spacing};
  gTotal += r + spacing;
}

void* BatchAllocate(uint32_t recordSize) {
  const uint64_t head = roundUp(recordSize);
  const uint64_t total = gTotal + head;
  uint8_t* block = nullptr;
  if (!gRefused && total <= UINT32_MAX)
    block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(total)));
  if (block) {
    uint8_t* at = block + head;
    for (uint32_t i = 0; i < gCount; ++i) {
      void* address = at;
      std::memcpy(gList[i].destination, &address, sizeof(address));
      at += gList[i].padded;
    }
  }
  clearReservations();
  return block;
}

namespace qov::util {

void setBatchListAllocator(BatchListAllocator allocator) {
  gListAllocator = allocator;
}

void resetBatch() {
  if (gList != gBuiltIn) utilfree(gList);
  gList = gBuiltIn;
  gRoom = kInitialRoom;
  clearReservations();
}

}  // namespace qov::util
