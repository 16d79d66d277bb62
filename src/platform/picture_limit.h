// The largest picture the library decodes, in pixels. A small file may
// declare a picture of 65535 x 65535 pixels; opening it must fail cleanly
// instead of taking the machine's memory. The limit is "MaxPixels" in section
// "QOV Video Tools" of qov.ini.
#pragma once

#include <cstdint>

namespace qov::platform {

constexpr uint64_t kDefaultMaxPixels = 256000000;

// The limit in force: the profile's value, read at each call (so a changed
// profile counts from the next open), or kDefaultMaxPixels when it is not
// set or not above 0.
uint64_t maxPicturePixels();

// True when a width x height picture is within the limit.
bool pictureWithinLimit(uint64_t width, uint64_t height);

}  // namespace qov::platform
