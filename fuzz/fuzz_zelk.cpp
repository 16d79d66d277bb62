// Zelk container: open the input as a movie file (by name for the graphics
// input, or through a descriptor with sound-input flags and video decoding
// off, by the input's size), then play it: every frame twice over with a
// decoding seek and a reset between, each frame decoded and every track's
// sound read into a buffer of exactly the track's largest byte count.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "zelk_fuzz.h"

namespace {

// The targets decode pictures of at most 2048 x 2048: an open allocates
// the planes the header declares.
constexpr uint32_t kMaxSide = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::zelk;
  if (size >= 28) {
    const uint32_t w = data[20] | data[21] << 8 | data[22] << 16 | uint32_t{data[23]} << 24;
    const uint32_t h = data[24] | data[25] << 8 | data[26] << 16 | uint32_t{data[27]} << 24;
    if (w > kMaxSide || h > kMaxSide) return 0;
  }
  const std::string path = qovfuzz::writeInput("input.zlk", data, size);
  if (path.empty()) return 0;
  ZelkMovie* movie = nullptr;
  int fd = -1;
  if (size % 2 == 0) {
    movie = ZelkOpen(path.c_str(), kZelkGraphicsByName);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) movie = ZelkOpen(nullptr, kZelkSoundByHandle, fd);
    if (movie) movie->VideoDecodingOn = 0;
  }
  if (movie) {
    qovfuzz::playZelk(movie);
    ZelkClose(movie);
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
