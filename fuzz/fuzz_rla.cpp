// RLA reader: open the input from memory and, when the frame is of a sane
// size, decode it into a buffer that ends exactly at the frame's last byte.
// A frame read from bytes the reader holds whole either decodes or reports
// that bytes were missing; it never runs out of memory.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "rla/rla_reader.h"

namespace {
// Keeps a run quick and small: 4 Mi pixels (16 MiB).
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qov::ginput::RlaResult;
  qov::ginput::RlaReader* r = qov::ginput::RlaOpenBytes(std::span<const uint8_t>(data, size));
  if (!r) return 0;
  if (r->offsets.size() != r->height || r->dataStart + r->dataSize != size) std::abort();
  const uint64_t pixels = uint64_t{r->totalWidth} * r->height;
  if (pixels > 0 && pixels <= kMaxPixels) {
    std::vector<uint8_t> frame(pixels * 4);
    const RlaResult result =
        qov::ginput::RlaRead(r, frame.data(), static_cast<int32_t>(r->totalWidth * 4));
    if (result != RlaResult::kDecoded && result != RlaResult::kReadFailed) std::abort();
  }
  qov::ginput::RlaClose(r);
  return 0;
}
