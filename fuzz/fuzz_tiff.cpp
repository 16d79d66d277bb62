/*
 * Hands the input to the in-memory TIFF info and load functions, with no encoder callback.
 */
#include "platform/image/image_codecs.h"
#include "still_image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovfuzz::fuzzStillImage<TiffInfo>(data, size, qov::image::tiffInfoMem, qov::image::tiffLoadMem,
                                    qovfuzz::LargePictures::kSkip);
  return 0;
}
