// A zeroed block from the library allocator, for buffers whose size comes
// from a file: a size past what the allocator takes (32 bits) fails like a
// refused allocation.
#pragma once

#include <cstdint>
#include <cstring>

#include "qovutil/memory.h"

namespace qov {

// nullptr when the block cannot be had; free it with utilfree.
inline uint8_t* allocZeroed(uint64_t bytes) {
  if (bytes > UINT32_MAX) return nullptr;
  auto* p = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(bytes)));
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

}  // namespace qov
