/*
 * Checks a picture by its area alone, against a limit from the profile.
 */
#include "platform/picture_limit.h"

#include "platform/profile.h"

namespace qov::platform {

uint64_t maxPicturePixels() {
  const int32_t v = profileInt("QOV Video Tools", "MaxPixels", 0);
  // Cast to unsigned, a negative value would become an enormous limit.
  return v > 0 ? static_cast<uint64_t>(v) : kDefaultMaxPixels;
}

bool pictureWithinLimit(uint64_t width, uint64_t height) {
  return width * height <= maxPicturePixels();
}

}  // namespace qov::platform
