// The library's own GStreamer decoder elements, over decoder libraries of
// their own fields: H.264 (libopenh264), AV1 (libdav1d) and AAC (libfaad2).
// Debian's allowed GStreamer plug-in sets decode none of these formats, so
// without them the movies people have most would not play.
#pragma once

#include <gst/gst.h>

namespace qov::gstdec {

// Registers the private elements in this process, once (later calls do
// nothing). Call after GStreamer has started. An element is registered only
// when no installed element decodes its format, and ranked below installed
// decoders in any case, so that a system decoder stays preferred.
void registerPrivateDecoders();

// The factory name of the private element registered for `caps`, or null
// when none is (an installed decoder serves the format, or it is not one
// of ours).
const char* privateDecoderFor(const GstCaps* caps);

// Each element's type, from its own file; G_TYPE_INVALID while an element
// is not built into this library.
GType h264DecoderType();  // h264_decoder.cpp, factory "qovh264dec"
GType av1DecoderType();   // av1_decoder.cpp, factory "qovav1dec"
GType aacDecoderType();   // aac_decoder.cpp, factory "qovaacdec"

}  // namespace qov::gstdec
