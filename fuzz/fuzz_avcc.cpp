// The H.264 decoder element's own stream parsing, fed directly: the input is
// read as a decoder configuration record; as a sequence parameter set, alone
// and inside a byte stream; then, with each unit length size, as
// a length-prefixed sample; then as a byte stream that
// arrives in pieces whose sizes the input's bytes pick. Each must stay inside
// the input and account for every byte it is given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ginput/platform/decoders/h264_stream.h"

namespace h264 = qov::gstdec::h264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  h264::AvcConfig config;
  if (h264::parseAvcConfig(data, size, config)) {
    // Each parameter set gains a 4-byte start code for its 2-byte length.
    if (config.parameterSets.size() > 2 * size) std::abort();
    if (config.nalLengthSize < 1 || config.nalLengthSize > 4) std::abort();
  }

  h264::SequenceFormat format;
  if (h264::parseSequenceFormat(data, size, format)) {
    if (format.chromaFormat < 0 || format.chromaFormat > 3) std::abort();
    if (format.bitDepth < 8 || format.bitDepth > 14) std::abort();
  }
  h264::unsupportedSequence(data, size);

  std::vector<uint8_t> annexB;
  for (size_t lengthSize = 1; lengthSize <= 4; ++lengthSize) {
    annexB.clear();
    h264::appendAnnexB(data, size, static_cast<int>(lengthSize), annexB);
    // A unit of n bytes behind a length of lengthSize bytes becomes 4 + n.
    if (annexB.size() > size + 4 * (size / lengthSize + 1)) std::abort();
  }

  // The stream grows piece by piece in `buffer`; found units leave its front.
  h264::AccessUnitScanner scanner;
  std::vector<uint8_t> buffer;
  size_t fed = 0;
  size_t taken = 0;
  while (fed < size) {
    const size_t piece = std::min<size_t>(size - fed, 1 + data[fed] % 64);
    buffer.insert(buffer.end(), data + fed, data + fed + piece);
    fed += piece;
    const bool atEnd = fed == size;
    for (;;) {
      const size_t unit = scanner.next(buffer.data(), buffer.size(), atEnd);
      if (unit == 0) break;
      if (unit > buffer.size()) std::abort();
      taken += unit;
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(unit));
      if (buffer.empty()) break;
    }
  }
  if (taken != size || !buffer.empty()) std::abort();
  return 0;
}
