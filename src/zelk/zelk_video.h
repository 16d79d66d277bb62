// The Zelk video decoder's entry points as the container calls them. The
// picture decoding itself (bundles, prefix codes, block kinds, transform) is
// not built yet: a decode only turns to the new plane set, whose planes keep
// what they hold (black, as allocated).
#pragma once

#include <cstdint>

namespace qov::zelk {

struct ZelkFrameBuffers;

// Bytes of decoder scratch (bundle buffers) for a movie of `decodedWidth`
// pixels; the open allocates them with the handle.
uint64_t ZelkVideoScratchBytes(uint32_t decodedWidth);

// Decodes one frame's video data (`size` bytes at `data`, after the sound
// packets; the 8 bytes after them may be read, though they are not the
// frame's) into the new plane set of
// `planes`: the set other than the current one when there are two. `keyFrame`
// is bit 0 of the frame's index entry, `flags` the handle's flags,
// `headerFlags` the header's. Reads nothing outside the data and its padding
// and writes nothing outside the planes and `scratch`.
void ZelkDecodeVideo(ZelkFrameBuffers* planes, const uint8_t* data, uint32_t size, bool keyFrame,
                     uint32_t flags, uint32_t headerFlags, uint8_t* scratch);

}  // namespace qov::zelk
