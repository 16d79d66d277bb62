// Opens the input as a ".raw" file through the whole detection chain (every
// reader and image probe sees it before the raw frame test does), then
// resets and closes the handle.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qovutil.h"

namespace {

// One input file per process, in a private folder removed at exit. Plain
// arrays, so the exit handler never sees a destroyed object.
char folder[] = "/tmp/fuzz_raw-XXXXXX";
char input[sizeof folder + 16];

void removeInput() {
  std::remove(input);
  rmdir(folder);
}

const char* inputName() {
  if (!input[0]) {
    if (!mkdtemp(folder)) std::abort();
    std::snprintf(input, sizeof input, "%s/input.raw", folder);
    std::atexit(removeInput);
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = inputName();
  FILE* f = std::fopen(name, "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  GFile* g = GFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                       nullptr, nullptr);
  if (g) {
    GFileReset(g);
    GFileClose(g);
  }
  return 0;
}
