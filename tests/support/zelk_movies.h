// Zelk movies with sound for the input and tool tests: frames whose video
// bytes differ in size from frame to frame (so a frame's size tells which it
// is), with the packets of the given sound tracks.
#pragma once

#include <cstdint>
#include <vector>

#include "support/zelk_file.h"

namespace qovtest {

// `frames` frames of 16 x 16 at 15 frames a second, a key frame every
// `keyEvery`, carrying `sounds` in table order, with black pictures.
ZelkMovie zelkMovieWithSound(uint32_t frames, const std::vector<ZelkSound>& sounds,
                             uint32_t keyEvery = 1);

// Bytes that tell frame f (from 1) by their count.
Bytes zelkVideoOf(uint32_t f);

// Gives every frame of `m` the video of an all-skip picture for the movie's
// version, size and flags (black: the planes as a movie opens them),
// followed by zelkVideoOf(frame), which nothing decodes. Call it again after
// changing those fields.
void zelkBlackVideo(ZelkMovie& m);

// Every frame's decoded sound of a track, one after the other.
Bytes zelkDecodedSound(const ZelkSound& sound);

// A track of `seconds` x rate sample frames of a tone, shared out over
// `frames` frames.
ZelkSound zelkToneTrack(uint32_t rate, uint32_t channels, bool cosine, uint32_t frames,
                        double seconds);

}  // namespace qovtest
