// RLA reader: open the input as a file and, when the frame is of a sane size,
// decode it into a buffer that ends exactly at the frame's last byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rla/rla_reader.h"

namespace {
// Keeps a run quick and small: 4 Mi pixels (16 MiB).
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.rla", data, size);
  if (path.empty()) return 0;

  if (qov::ginput::RlaReader* r = qov::ginput::RlaOpen(path.c_str())) {
    const uint64_t pixels = uint64_t{r->totalWidth} * r->height;
    if (pixels > 0 && pixels <= kMaxPixels) {
      std::vector<uint8_t> frame(pixels * 4);
      qov::ginput::RlaRead(r, frame.data(), static_cast<int32_t>(r->totalWidth * 4));
    }
    qov::ginput::RlaClose(r);
  }
  return 0;
}
