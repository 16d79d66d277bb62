// Decodes any bytes as Zelk video frames, twice (so that with two plane sets
// each set is read as the previous picture once). Byte 0: luma width / 8 - 1
// (low 4 bits); byte 1: height / 8 - 1 (low 4 bits); byte 2: bit 0 the
// layout of versions f-h (and their colour form), bit 1 grey, bit 2 the data
// has an alpha item, bit 3 decode it, bit 4 two plane sets. The rest is the
// frame's video data. Every plane sits between guard bytes that must stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zelk/zelk.h"
#include "zelk/zelk_video.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::zelk;
  if (size < 3) return 0;
  const uint32_t width = ((data[0] & 15) + 1) * 8, height = ((data[1] & 15) + 1) * 8;
  const uint32_t mode = data[2];
  uint32_t flags = 0, headerFlags = 0;
  if (mode & 1) flags |= kZelkOldLayout;
  if (mode & 2) flags |= kZelkGrey, headerFlags |= kZelkGrey;
  if (mode & 4) headerFlags |= kZelkHeaderAlpha;
  if (mode & 8) flags |= kZelkAlpha;
  ZelkFrameBuffers fb{};
  fb.SetCount = mode & 16 ? 2 : 1;
  fb.YPitch = width;
  fb.YRows = height;
  fb.ChromaPitch = ((width / 2) + 7) & ~7u;
  fb.ChromaRows = ((height / 2) + 7) & ~7u;
  std::vector<std::vector<uint8_t>> planes;
  for (uint32_t s = 0; s < fb.SetCount; ++s)
    for (uint32_t k = 0; k < 4; ++k) {
      const bool chroma = k == kZelkCr || k == kZelkCb;
      const uint32_t pitch = chroma ? fb.ChromaPitch : fb.YPitch;
      const uint32_t rows = chroma ? fb.ChromaRows : fb.YRows;
      planes.emplace_back(size_t{pitch} * rows + 2 * kGuard, kGuardByte);
      fb.Sets[s].planes[k] = {1, planes.back().data() + kGuard, pitch};
    }
  std::vector<uint8_t> scratch(ZelkVideoScratchBytes(width));
  const std::vector<uint8_t> video(data + 3, data + size);
  for (int frame = 0; frame < 2; ++frame)
    ZelkDecodeVideo(&fb, video.data(), static_cast<uint32_t>(video.size()), frame == 0, flags,
                    headerFlags, scratch.data());
  for (const std::vector<uint8_t>& p : planes)
    for (size_t i = 0; i < kGuard; ++i)
      if (p[i] != kGuardByte || p[p.size() - 1 - i] != kGuardByte) std::abort();
  return 0;
}
