// The private H264 decoder element (not yet built into this library).
#include "ginput/platform/decoders/private_decoders.h"

namespace qov::gstdec {

GType h264DecoderType() {
  return G_TYPE_INVALID;
}

}  // namespace qov::gstdec
