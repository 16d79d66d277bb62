// The RIFF AVI reader on any file: headers, the three index forms and
// sample reads.
#include <cstddef>
#include <cstdint>

#include "avi_fuzz.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.avi", data, size);
  if (!path.empty()) qovfuzz::readAviFile(path);
  return 0;
}
