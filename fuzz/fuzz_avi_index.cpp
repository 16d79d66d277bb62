// The AVI indexes: valid headers for a video and a sound stream, followed by
// the input as the "movi" list (walked when there is no index), as idx1
// over the writer's chunks, or as the video stream's super index, chosen by
// the first byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avi_fuzz.h"
#include "fuzz_support.h"
#include "support/avi_riff_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovtest::AviBytes;
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const AviBytes input(data + 1, data + size);
  AviBytes file = qovtest::buildAvi(
      qovtest::smallAvi(mode == 2 ? qovtest::AviIndex::OpenDml : qovtest::AviIndex::None));
  if (mode == 2) {
    // The input's first bytes as the super index (room for two entries),
    // the rest after the file, where its entries may point.
    const size_t indx = qovtest::findFourcc(file, "indx") + 8;
    const size_t room = 24 + 2 * 16;
    std::copy_n(input.begin(), std::min(room, input.size()), file.begin() + ptrdiff_t(indx));
    if (input.size() > room) file.insert(file.end(), input.begin() + room, input.end());
  } else if (mode == 1) {
    // The input as idx1, after the movi list the writer made.
    const char head[8] = {'i',
                          'd',
                          'x',
                          '1',
                          char(input.size()),
                          char(input.size() >> 8),
                          char(input.size() >> 16),
                          char(input.size() >> 24)};
    file.insert(file.end(), head, head + 8);
    file.insert(file.end(), input.begin(), input.end());
    if (input.size() & 1) file.push_back(0);
    qovtest::putLe32(file, 4, uint32_t(file.size() - 8));
  } else {
    // The input as the movi list's chunks.
    const size_t movi = qovtest::findFourcc(file, "movi");
    file.resize(movi + 4);
    file.insert(file.end(), input.begin(), input.end());
    qovtest::putLe32(file, movi - 4, uint32_t(input.size() + 4));
    if (input.size() & 1) file.push_back(0);
    qovtest::putLe32(file, 4, uint32_t(file.size() - 8));
  }
  const std::string path = qovfuzz::writeInput("input.avi", file.data(), file.size());
  if (!path.empty()) qovfuzz::readAviFile(path);
  return 0;
}
