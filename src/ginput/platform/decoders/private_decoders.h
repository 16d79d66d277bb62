// The library's own GStreamer decoder elements, over decoder libraries of
// their own fields: H.264 (libopenh264), AV1 (libdav1d) and AAC (libfaad2).
// Debian's allowed GStreamer plug-in sets decode none of these formats, so
// without them the movies people have most would not play.
#pragma once

namespace qov::gstdec {

// Registers the private elements in this process, once (later calls do
// nothing). Call after GStreamer has started. An element is registered only
// when no installed element decodes its format, and ranked below installed
// decoders in any case, so that a system decoder stays preferred.
void registerPrivateDecoders();

}  // namespace qov::gstdec
