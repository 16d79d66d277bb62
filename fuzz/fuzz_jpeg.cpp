/*
 * Feeds each fuzz input to the shared still-image harness with the JPEG info reader and wrapped
 * loader, without an encoder.
 */
#include "platform/image/image_codecs.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<JpegInfo>(data, size, qov::image::jpegInfoMem,
                                    qovfuzz::loadWithoutAlpha<qov::image::jpegLoadMem>,
                                    qovfuzz::LargePictures::kSkip);
  return 0;
}
