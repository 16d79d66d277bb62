#include "goutput/ogfile_kind.h"

#include "goutput/ogfile_naming.h"
#include "qovutil/ogfile.h"

namespace qov::goutput {
namespace {

struct KindRule {
  const char* extension;
  uint32_t kind;
  bool needsEightBit;
};

// In the order the extensions are tried.
constexpr KindRule kRules[] = {
    {".AVI", OGFILE_KIND_AVI, false},  {".BMP", OGFILE_KIND_BMP, false},
    {".JPG", OGFILE_KIND_JPEG, false}, {".PNG", OGFILE_KIND_PNG, false},
    {".TGA", OGFILE_KIND_TGA, false},  {".TIF", OGFILE_KIND_TIF, false},
    {".PCX", OGFILE_KIND_PCX, true},   {".GIF", OGFILE_KIND_GIF, true},
};

}  // namespace

std::optional<uint32_t> chooseKind(std::string_view extension, bool eightBit) {
  // FLIC animations hold palettised frames only; 32-bit frames with such a
  // name are unsupported rather than taken as anything else.
  if (extension.empty() || sameIgnoringCase(extension, ".FLC")) {
    if (eightBit) return OGFILE_KIND_FLIC;
    return std::nullopt;
  }
  for (const KindRule& r : kRules)
    if (sameIgnoringCase(extension, r.extension)) {
      if (r.needsEightBit && !eightBit) return std::nullopt;
      return r.kind;
    }
  return std::nullopt;
}

uint32_t stillBits(uint32_t kind, bool eightBit) {
  // TGA files are always written as run-length coded true colour.
  if (kind == OGFILE_KIND_TGA) return 24;
  return eightBit ? 8 : 24;
}

}  // namespace qov::goutput
