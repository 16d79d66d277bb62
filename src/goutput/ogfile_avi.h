// AVI output of the graphics output handle. This build has no AVI writer
// yet: creation refuses the name, so no handle ever has the AVI kind and the
// frame and sound entries below are never reached with one.
#pragma once

#include <cstdint>

#include "qovutil/ogfile.h"

namespace qov::goutput {

// Makes the AVI file and its video stream for `name` (the handle's kind,
// size and rate already set). Sends "Error creating the output AVI file."
// and returns false when it cannot.
bool createAvi(OGFile* o, QOVWindow owner, const char* name, uint32_t flags);
void putAvi(OGFile* o, const void* pixels, const uint8_t* palette);
uint32_t aviSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels);
void putAviSound(OGFile* o, const void* data, uint32_t bytes);
// Finishes the file; returns its size.
uint64_t closeAvi(OGFile* o);

}  // namespace qov::goutput
