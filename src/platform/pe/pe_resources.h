// Movies embedded in program files. A self-playing program or screen saver
// (a PE file, ".exe" or ".scr") is the player followed by the movie; the
// program finds its movie through a byte offset written as decimal digits in
// one of its own strings. This reader finds that offset on any system: it
// walks the file's PE/COFF resources itself, through bounds-checked
// positioned reads of small pieces, and never loads or runs the program.
//
// Where the offset is: the resource tree's string-table type (6), its block 2
// (block 1 when there is no block 2), the block's first language. The block
// is scanned as 16-bit little-endian code units for the first ':' directly
// followed by a digit; the run of digits after the ':' is the offset. Every
// unit of the block is looked at, whatever string it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qov::platform {

// The largest string block scanned. A block holds 16 strings of at most 65535
// units after a one-unit length, so a larger block is not a string block and
// is refused. Blocks are scanned in small pieces, never read whole.
constexpr uint32_t kMaxStringBlockBytes = 16 * 65536 * 2;

// The byte offset of the movie embedded in the program file open on `fd`
// (read with pread only; the descriptor's position is left as it was), or
// nullopt when the file is not a program file with a movie: not a regular
// file, not a PE file, damaged headers or resources, no string block, no
// ':' followed by a digit in it, an offset beyond 64 bits, or an offset at or
// past the end of the file.
std::optional<uint64_t> FindEmbeddedMovieOffset(int fd);

// The same for the file `path`, opened and closed here.
std::optional<uint64_t> FindEmbeddedMovieOffset(const char* path);

// A program file open for reading, positioned at its embedded movie.
struct EmbeddedMovie {
  int fd;
  uint64_t offset;
  std::string path;  // the full path
};

// Opens `name` (as its full path) and moves to the movie it holds; nullopt,
// with nothing left open, when it is not a program file with a movie. The
// caller closes fd.
std::optional<EmbeddedMovie> OpenEmbeddedMovie(const char* name);

// True when `name` ends in ".exe" or ".scr", in any letter case.
bool HasProgramFileExtension(const char* name);

}  // namespace qov::platform
