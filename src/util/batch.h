// The batch allocator: a record and all the buffers it owns in one block from
// utilmalloc, released with one utilfree of the record.
//
// A caller reserves every buffer (BatchReserve) and then allocates the record
// (BatchAllocate) on the same thread, with nothing else using that thread's
// batch in between. The reservations belong to the calling thread, so any
// number of threads may build batches at the same time.
#pragma once

#include <cstdint>

// Reserves `size` bytes for the next BatchAllocate, which stores the buffer's
// address into the pointer variable at `destination`. Each buffer is 32-byte
// aligned and padded with 0 to 992 bytes so that equally sized buffers start
// at different cache offsets.
void BatchReserve(void* destination, uint32_t size);

template <typename T>
inline void BatchReserve(T** destination, uint32_t size) {
  BatchReserve(static_cast<void*>(destination), size);
}

// Allocates the owning record (recordSize bytes, rounded up to 32) followed by
// every reserved buffer, fills the destinations and empties the reservations.
// Returns the record, or nullptr (destinations untouched) when memory runs
// out or a reservation had to be refused.
void* BatchAllocate(uint32_t recordSize);

namespace qov::util {

// Allocator of a thread's reservation list when it grows past its built-in
// room of 32; tests replace it to make growth fail. nullptr restores
// utilmalloc. The setting holds for every thread.
using BatchListAllocator = void* (*)(uint32_t size);
void setBatchListAllocator(BatchListAllocator allocator);

// Drops the calling thread's reservations and returns it to the built-in list
// of 32. For tests.
void resetBatch();

}  // namespace qov::util
