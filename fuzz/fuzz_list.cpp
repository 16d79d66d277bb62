// Opens the input as a list file, in a folder that also holds a tiny still
// image (a.bmp) and two numbered copies of it (s01.bmp, s02.bmp), so that
// relative item names and sequence patterns can find real items. An open list
// is then walked item by item, reset, skipped into, and closed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ginput/sources/list_source.h"
#include "qovutil.h"

namespace {

bool writeStill(const char* name) {
  const std::string path = qovfuzz::fuzzFolder().file(name);
  ImageDesc image{};
  if (allocimage(&image, 2, 2, 8) != QOV_IMG_OK) return false;
  std::memset(image.Pixels, 7, static_cast<size_t>(image.Pitch) * 2);
  const bool ok = savebmp(path.c_str(), &image, 0) == QOV_IMG_OK;
  freeimage(&image);
  return ok;
}

void prepare() {
  static bool ready = false;
  if (ready) return;
  for (const char* name : {"a.bmp", "s01.bmp", "s02.bmp"})
    if (!writeStill(name)) std::abort();
  ready = true;
}

// Every item of a list is opened once per repetition; large repeat counts
// only make a run slow, so such inputs are left out.
bool repeatsTooOften(const uint8_t* data, size_t size) {
  constexpr uint32_t kMaxRepeat = 16;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] != '/' || (data[i + 1] != 'L' && data[i + 1] != 'l')) continue;
    size_t j = i + 2;
    if (j < size && data[j] == '-') ++j;
    uint32_t value = 0;
    for (; j < size && data[j] >= '0' && data[j] <= '9'; ++j) {
      value = value * 10 + (data[j] - '0');
      if (value > kMaxRepeat) return true;
    }
  }
  return false;
}

void exercise(GFile* g) {
  using namespace qov::ginput;
  for (int i = 0; i < 4; ++i) {
    if (!openNextListItem(*g)) break;
    GFileClose(g->ListItem);
    g->ListItem = nullptr;
  }
  GFileReset(g);
  skipIntoList(*g, g->Frames / 2);
  GFileReset(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096 || repeatsTooOften(data, size)) return 0;
  prepare();
  // Item names are relative to the folder; the caller's directory is
  // restored afterwards.
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  if (home < 0 || chdir(qovfuzz::fuzzFolder().path().c_str()) != 0) std::abort();
  if (!qovfuzz::writeInput("input.lst", data, size).empty()) {
    GFile* g = GFileOpen("input.lst", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                         nullptr, nullptr, nullptr);
    if (g) {
      exercise(g);
      GFileClose(g);
    }
  }
  if (fchdir(home) != 0) std::abort();
  close(home);
  return 0;
}
