/*
 * Hands the input to the in-memory TGA info and load functions, plus a callback that encodes a
 * picture as TGA into a byte vector.
 */
#include "platform/image/bmp_pcx_tga.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<TgaInfo>(data, size, qov::image::tgaInfoMem, qov::image::tgaLoadMem,
                                   qovfuzz::LargePictures::kClip,
                                   [](const ImageDesc* image, std::vector<uint8_t>& out) {
                                     return qov::image::tgaEncode(image, 1, out);
                                   });
  return 0;
}
