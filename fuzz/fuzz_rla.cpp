// RLA reader: open the input as a file and, when the frame is of a sane size,
// decode it into a buffer that ends exactly at the frame's last byte.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ginput/rla.h"

namespace {
// Keeps a run quick and small: 4 Mi pixels (16 MiB).
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/fuzz_rla_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);

  if (qov::ginput::RlaReader* r = qov::ginput::RlaOpen(path)) {
    const uint64_t pixels = uint64_t{r->totalWidth} * r->height;
    if (pixels > 0 && pixels <= kMaxPixels) {
      std::vector<uint8_t> frame(pixels * 4);
      qov::ginput::RlaRead(r, frame.data(), static_cast<int32_t>(r->totalWidth * 4));
    }
    qov::ginput::RlaClose(r);
  }
  unlink(path);
  return 0;
}
