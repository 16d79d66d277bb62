#include "zelk/zelk_video.h"

#include "zelk/zelk.h"

namespace qov::zelk {

uint64_t ZelkVideoScratchBytes(uint32_t /*decodedWidth*/) {
  return 0;
}

void ZelkDecodeVideo(ZelkFrameBuffers* planes, const uint8_t* /*data*/, uint32_t /*size*/,
                     bool /*keyFrame*/, uint32_t /*flags*/, uint32_t /*headerFlags*/,
                     uint8_t* /*scratch*/) {
  // The new set becomes current; the previous picture is the other one.
  if (planes->SetCount == 2) planes->CurrentSet ^= 1;
  // The planes are decoded here once the block decoding exists.
}

}  // namespace qov::zelk
