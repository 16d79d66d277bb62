/*
 * Feeds each fuzz input to the shared still-image harness with the PNG readers, passing no encoder
 * callback.
 */
#include "platform/image/image_codecs.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<PngInfo>(data, size, qov::image::pngInfoMem,
                                   qovfuzz::loadWithoutAlpha<qov::image::pngLoadMem>,
                                   qovfuzz::LargePictures::kSkip);
  return 0;
}
