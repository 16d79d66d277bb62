// FLIC reader: open the input as a .flc file, read every frame once and round
// the ring back to the first, seek with QOVFlicGoto, and check that the first
// frame after a start leaves the buffer's padding at 0. The frame buffer is
// exactly Pitch x Rows bytes, so any write past it hits the redzone. A frame
// that fails must leave the picture as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qovutil/flic.h"

namespace {

// Keeps a run quick and small: 16 MiB of frame buffer at most.
constexpr uint64_t kMaxBuffer = uint64_t{1} << 24;
// Buffers up to this size are copied before each frame to compare.
constexpr uint64_t kMaxCompared = uint64_t{1} << 16;

void checkPadding(const QOVFlic* f, const std::vector<uint8_t>& buffer) {
  for (uint32_t y = 0; y < f->Rows; ++y)
    for (uint32_t x = y < f->Height ? f->Width : 0; x < f->Pitch; ++x)
      if (buffer[static_cast<size_t>(y) * f->Pitch + x] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.flc", data, size);
  if (path.empty()) return 0;

  if (QOVFlic* f = QOVFlicOpen(path.c_str())) {
    const uint64_t bytes = uint64_t{f->Pitch} * f->Rows;
    if (f->Pitch % 4 != 0 || f->Rows % 4 != 0 || f->Pitch < f->Width || f->Rows < f->Height)
      std::abort();
    if (bytes <= kMaxBuffer) {
      // A picture of no pixels still gets a byte to point at, 0 like the
      // cleared buffer the reader leaves, since it has no pixels to clear.
      std::vector<uint8_t> buffer(bytes ? bytes : 1, bytes ? 0xCD : 0);
      // Every frame, then the first again from a cleared buffer. Each frame
      // takes at least its 16-byte header from the file, so a short file
      // ends the loop early with a failure.
      std::vector<uint8_t> before;
      for (uint32_t i = 0; i <= f->FrameCount; ++i) {
        const bool first = f->FramesDone == 0 || f->FramesDone >= f->FrameCount;
        if (bytes <= kMaxCompared) before = buffer;
        if (QOVFlicGetNext(f, buffer.data()) == QOVFLIC_FAILED) {
          // Nothing decoded: the previous picture stays, or the cleared
          // buffer when this was to be the first frame.
          const bool changed =
              first ? std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0; })
                    : bytes <= kMaxCompared && buffer != before;
          if (changed) std::abort();
          break;
        }
        if (f->FramesDone == 1) checkPadding(f, buffer);
        if (f->FramesDone > f->FrameCount && f->FrameCount > 0) std::abort();
      }
      const uint32_t target = size > 0 ? data[size - 1] % (f->FrameCount + 1) : 0;
      QOVFlicGoto(f, target, buffer.data());
      QOVFlicGoto(f, f->FrameCount, buffer.data());
    }
    if (QOVFlicGetPalette(f) != f->Palette || !QOVFlicGetName(f, nullptr)) std::abort();
    QOVFlicClose(f);
  }
  return 0;
}
