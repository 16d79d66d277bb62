// The AV1 decoder element's own parsing: the input is taken both as a
// configuration record (four fixed bytes, then OBUs) and as a stream of OBUs.
// Every OBU read must lie inside the bytes it was read from, and the
// sequence header found must be one whole OBU of that type.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "ginput/platform/decoders/av1_obu.h"

namespace {

namespace av1 = qov::gstdec::av1;

bool inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkSequenceHeader(std::span<const uint8_t> obus) {
  const std::span<const uint8_t> header = av1::sequenceHeaderObu(obus);
  if (header.empty()) return;
  if (!inside(header, obus)) std::abort();
  const std::optional<av1::Obu> obu = av1::readObu(header);
  if (!obu || obu->type != av1::kObuSequenceHeader || obu->size() != header.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const std::optional<av1::Config> config = av1::parseConfig(bytes)) {
    if (!inside(config->configObus, bytes) || config->configObus.size() + 4 != size) std::abort();
    if (config->bitDepth != 8 && config->bitDepth != 10 && config->bitDepth != 12) std::abort();
    checkSequenceHeader(config->configObus);
  }
  // Each OBU takes at least its header byte, so the walk ends.
  for (std::span<const uint8_t> rest = bytes; !rest.empty();) {
    const std::optional<av1::Obu> obu = av1::readObu(rest);
    if (!obu) break;
    if (obu->headerSize == 0 || obu->size() > rest.size()) std::abort();
    rest = rest.subspan(obu->size());
  }
  checkSequenceHeader(bytes);
  return 0;
}
