// Opens the input as a ".raw" file through the whole detection chain (every
// reader and image probe sees it before the raw frame test does), then
// resets and closes the handle.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qovutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.raw", data, size);
  if (path.empty()) return 0;
  GFile* g = GFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                       nullptr, nullptr, nullptr);
  if (g) {
    GFileReset(g);
    GFileClose(g);
  }
  return 0;
}
