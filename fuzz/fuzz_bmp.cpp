/*
 * Feeds each fuzz input to the shared still-image harness with the BMP info reader, loader and
 * encoder.
 */
#include "platform/image/bmp_pcx_tga.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<BmpInfo>(data, size, qov::image::bmpInfoMem, qov::image::bmpLoadMem,
                                   qovfuzz::LargePictures::kClip,
                                   [](const ImageDesc* image, std::vector<uint8_t>& out) {
                                     // Needs a wrapper because bmpEncode takes a middle argument
                                     // the two-parameter callback lacks.
                                     return qov::image::bmpEncode(image, 0, out);
                                   });
  return 0;
}
