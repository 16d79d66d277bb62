#include "goutput/ogfile_avi.h"

#include "goutput/ogfile_messages.h"

namespace qov::goutput {

bool createAvi(OGFile* o, QOVWindow /*owner*/, const char* /*name*/, uint32_t /*flags*/) {
  // Nothing has been asked or touched yet: the existing file stays as it is.
  report(o, kAviNotCreated, kCodeError);
  return false;
}

void putAvi(OGFile* o, const void* /*pixels*/, const uint8_t* /*palette*/) {
  o->Error = 1;
}

uint32_t aviSoundAmount(OGFile* /*o*/, uint32_t /*rate*/, uint32_t /*bits*/,
                        uint32_t /*channels*/) {
  return 0;
}

void putAviSound(OGFile* /*o*/, const void* /*data*/, uint32_t /*bytes*/) {}

uint64_t closeAvi(OGFile* /*o*/) {
  return 0;
}

}  // namespace qov::goutput
