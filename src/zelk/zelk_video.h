// The Zelk video decoder's entry points as the container calls them. A frame
// holds, in order: an alpha item (a u32 length counted from its own start,
// then the alpha plane) when the header says so; a u32 luma length in
// version "i"; then the luma plane and the two chroma planes (none in grey
// movies). Each plane is coded on its own in bands of 8 rows of 8x8 blocks;
// see zelk_bundles.h and zelk_blocks.h.
#pragma once

#include <cstdint>

namespace qov::zelk {

struct ZelkFrameBuffers;
struct ZelkStageClock;

// Bytes of decoder scratch (bundle buffers) for a movie of `decodedWidth`
// pixels; the open allocates them with the handle.
uint64_t ZelkVideoScratchBytes(uint32_t decodedWidth);

// Decodes one frame's video data (`size` bytes at `data`, after the sound
// packets) into the new plane set of `planes`: the set other than the
// current one when there are two, which becomes current. `keyFrame` is bit
// 0 of the frame's index entry, `flags` the handle's flags, `headerFlags`
// the header's; kZelkPlainKernels in `flags` makes it use its plain kernels.
// Reads nothing outside the data and writes nothing outside
// the planes and `scratch`. A `clock` (zelk_stage_clock.h) is switched from
// stage to stage as the decoding goes, and left in the "other" stage. Returns false for a damaged
// frame: a plane whose bits ran out or that held invalid data (a bundle asked for more than it had,
// a count past a bundle's bound); what such a plane shows is whatever was decoded before the damage
// was found.
bool ZelkDecodeVideo(ZelkFrameBuffers* planes, const uint8_t* data, uint32_t size, bool keyFrame,
                     uint32_t flags, uint32_t headerFlags, uint8_t* scratch,
                     ZelkStageClock* clock = nullptr);

// Decodes one plane of `width` x `height` pixels (multiples of 8) from
// `size` bytes at `data` into `plane`, reading `prev` (same geometry; may
// be `plane` itself) as the previous picture. `oldColours` selects the
// colour form of versions f, g and h. `scratch` holds the bundle buffers
// for planes up to `scratchWidth` pixels wide. Returns the byte offset of
// the first 32-bit word the decoding did not load, and sets `damaged` when
// the bits ran out or the data was invalid. `plainKernels` picks the plain
// block kernels instead of the fast ones (the same pixels;
// zelk_block_kernels.h). A `clock` is switched as for ZelkDecodeVideo.
uint32_t ZelkDecodePlane(const uint8_t* data, uint32_t size, uint8_t* plane, const uint8_t* prev,
                         uint32_t width, uint32_t height, uint32_t pitch, bool oldColours,
                         uint8_t* scratch, uint32_t scratchWidth, bool& damaged,
                         bool plainKernels = false, ZelkStageClock* clock = nullptr);

}  // namespace qov::zelk
