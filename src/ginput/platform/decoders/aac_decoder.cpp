// The private AAC decoder element (not yet built into this library).
#include "ginput/platform/decoders/private_decoders.h"

namespace qov::gstdec {

GType aacDecoderType() {
  return G_TYPE_INVALID;
}

}  // namespace qov::gstdec
