#include "ginput/platform/decoders/private_decoders.h"

namespace qov::gstdec {

void registerPrivateDecoders() {}

}  // namespace qov::gstdec
