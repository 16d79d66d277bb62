// AVI files built by hand, for tests of the reader: the layouts GStreamer
// does not write (idx1 offsets from the start of the file, no index, OpenDML
// indexes and a second RIFF, "LIST rec", JUNK, odd chunk sizes, zero-length
// frames) and damaged ones, through a few switches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pe_writer.h"  // putLe32, getLe32

namespace qovtest {

using AviBytes = std::vector<uint8_t>;

enum class AviIndex { None, Idx1Movi, Idx1File, OpenDml };

struct AviTestStream {
  std::string type = "vids";  // "vids" or "auds"
  std::string handler;        // four characters, or empty
  uint32_t scale = 1, rate = 25, sampleSize = 0;
  uint32_t declaredLength = UINT32_MAX;  // the chunk count unless given
  AviBytes format;                       // "strf"; none when empty and noFormat
  bool noFormat = false;
  std::string name;                     // "strn" when not empty
  std::string chunkKind = "dc";         // the two letters after the stream number
  std::vector<std::string> chunkKinds;  // per chunk, when not empty (e.g. "pc")
  std::vector<AviBytes> chunks;
};

struct AviTestFile {
  std::vector<AviTestStream> streams;
  AviIndex index = AviIndex::Idx1Movi;
  bool recLists = false;              // each interleaved group in a "LIST rec"
  bool junk = true;                   // an odd-sized JUNK chunk before "movi"
  size_t extensionFrom = SIZE_MAX;    // chunks from this number go in a "RIFF AVIX"
  uint32_t totalFrames = UINT32_MAX;  // the main header's; the first stream's count unless given
  uint32_t width = 4, height = 2;
};

// The file's bytes.
AviBytes buildAvi(const AviTestFile& spec);

// A small movie: a 4 x 2 8-bit video stream of one 3-byte frame and a
// 16-bit stereo sound stream of one 8-byte chunk, indexed as `index`.
AviTestFile smallAvi(AviIndex index);

// A 4 x 2 8-bit movie at 10 frames a second of 3 frames in two colours
// (black, white): frame 0, a palette change that turns colour 1 red, a
// zero-length frame 1 (the same pixels in the new colours) and frame 2
// (top row colour 0, bottom row colour 1: bottom-up, so stored first);
// then a 16-bit mono sound stream of 300 samples at 1000 a second.
AviTestFile paletteChangeAvi();

// A BITMAPINFOHEADER (40 bytes), followed by `palette` (4 bytes an entry).
AviBytes bitmapFormat(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                      const AviBytes& palette = {});
// A WAVEFORMATEX: 16 bytes for tag 1 (PCM), 18 with a 0 extra size otherwise.
AviBytes waveFormatEx(uint32_t rate, uint16_t bits, uint16_t channels, uint16_t tag = 1);

// The position of the first `id` (four characters) in `b` at or after
// `from`, or SIZE_MAX.
size_t findFourcc(const AviBytes& b, const char* id, size_t from = 0);

}  // namespace qovtest
