// The gate in front of the movie readers: a file goes to the media framework
// only when its first bytes look like a container or sound stream it can
// type-find, so that detection of any other file costs no more than the
// header probes (the framework's type-finding would read much further).
#pragma once

#include <cstdint>
#include <span>

namespace qov::movie {

// True when `head` (a file's first bytes) starts like a movie or sound
// container: RIFF AVI, RIFF WAV whose format chunk is sane and whose sound
// starts within the head (a damaged WAV header is the WAV step's to refuse:
// the framework could spend its whole time limit on one), ISO and QuickTime boxes, EBML (Matroska,
// WebM), Ogg, MPEG program and transport streams and MPEG video, ASF, FLV, FLAC, MP3 (with or
// without ID3), ADTS AAC, AIFF, Sun/NeXT audio.
bool looksLikeMovie(std::span<const uint8_t> head);

// True when `head` starts a RIFF AVI file.
bool isRiffAvi(std::span<const uint8_t> head);

// True when `head` starts a RIFF WAV file, which holds no pictures.
bool isRiffWave(std::span<const uint8_t> head);

}  // namespace qov::movie
