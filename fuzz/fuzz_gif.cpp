/*
 * Feeds each fuzz input to the shared still-image harness with the GIF readers, passing no encoder
 * callback.
 */
#include "platform/image/image_codecs.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<GifInfo>(data, size, qov::image::gifInfoMem,
                                   qovfuzz::loadWithoutAlpha<qov::image::gifLoadMem>,
                                   qovfuzz::LargePictures::kSkip);
  return 0;
}
