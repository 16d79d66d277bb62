// FLIC output through the FLIC writer.
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/ogfile.h"

namespace qov::goutput {

// The writer's frame period in 10 us units for a rate of num / den frames
// per second, truncated: 30000/1001 gives 3336. A rate of 0 gives 0, and
// periods beyond 32 bits are held at the largest.
int32_t flicPeriod(uint32_t rateNum, uint32_t rateDen);

// Row length of the writer's frames: the width rounded up to a multiple of 4.
uint32_t flicRowBytes(uint32_t width);

// The file the writer makes for `name`: ".flc" is added to a name without
// an extension.
std::string flicFileName(const char* name);

// Creates the writer (the overwrite question already answered). Sends
// "Error creating the output flic." or "Out of memory." and returns false
// on failure.
bool createFlic(OGFile* o, const char* name);

// Appends a frame; a write error of the writer sets Error and FailedFile.
// BytesWritten follows the file's size.
void putFlic(OGFile* o, const uint8_t* pixels, const uint8_t* palette);

// Closes the writer and returns the bytes on disk; a file that did not come
// out complete sets Error and FailedFile.
uint64_t closeFlic(OGFile* o);

}  // namespace qov::goutput
