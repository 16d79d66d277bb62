// The library allocator: 32-byte aligned blocks from one process-wide heap.
// malloc is that heap: it needs no creation, grows as needed and is safe to
// call from any thread.
//
// Every block lies inside a heap block 64 bytes larger than the request; the
// user block starts 33 to 64 bytes in, at a multiple of 32. The byte before it
// holds that distance (the offset), the byte before that the allocation kind
// (always 0), so utilfree finds the heap block again.
#include <cstdint>
#include <cstdlib>

#include "qovutil/memory.h"

namespace {
constexpr uint32_t kSlack = 64;
constexpr uint32_t kAlign = 32;
}  // namespace

QOV_API void* utilmalloc(uint32_t size) {
  if (size == 0 || size > 0xFFFFFFFFu - kSlack) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kSlack));
  if (!raw) return nullptr;
  const auto offset = static_cast<uint8_t>(kSlack - (reinterpret_cast<uintptr_t>(raw) % kAlign));
  uint8_t* block = raw + offset;
  block[-1] = offset;
  block[-2] = 0;
  return block;
}

QOV_API void utilfree(void* block) {
  if (!block) return;
  auto* p = static_cast<uint8_t*>(block);
  std::free(p - p[-1]);
}
