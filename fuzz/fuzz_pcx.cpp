/*
 * Feeds each fuzz input to the shared still-image harness with the PCX info reader, loader and
 * encoder.
 */
#include "platform/image/bmp_pcx_tga.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<PcxInfo>(data, size, qov::image::pcxInfoMem, qov::image::pcxLoadMem,
                                   qovfuzz::LargePictures::kClip,
                                   [](const ImageDesc* image, std::vector<uint8_t>& out) {
                                     return qov::image::pcxEncode(image, out);
                                   });
  // 0 lets libFuzzer keep the input in its corpus, whether or not it decoded.
  return 0;
}
