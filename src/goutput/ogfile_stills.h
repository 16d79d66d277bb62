// Still-image output: one file per frame, written through the image layer
// from a bottom-up image that each frame fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qovutil/ogfile.h"

namespace qov::goutput {

// The JPEG quality of the profile ("JPEGLevel" in "QOV Video Tools", default
// 100), limited to 1-100.
uint32_t jpegQualityFromProfile();

// Allocates the image at o->BitsPerPixel and sets ImagePitch and ImageTop.
// Sends "Out of memory." and returns false when the image cannot be made.
bool createStillImage(OGFile* o);

// The file name of still image `number`.
std::string stillFileName(const OGFile* o, uint32_t number);

// The numbered stills of the expected frames that exist already, in the
// folder's order. The folder is listed once, so that the work is bounded by
// what it holds, not by the frame count.
std::vector<std::string> existingStills(const OGFile* o);

// Writes the frame to the next numbered file and accounts for it: bytes
// on disk, first and latest file, description. A failed save sets Error and
// FailedFile.
void putStill(OGFile* o, const void* pixels, const uint8_t* palette);

// Releases the image.
void closeStills(OGFile* o);

}  // namespace qov::goutput
