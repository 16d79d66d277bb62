// Quintor container: open the input as a movie file, then step through every
// frame twice over (wrapping through the ring frame), decoding each into an
// exact-size target and reading every track's sound into an exact-size
// buffer and a few more pieces of it into smaller rooms, rewind half way, and
// check the handle's counters as it goes. Any read or write outside a buffer
// hits a redzone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quintor/quint.h"

namespace {

// Keeps a run quick and small.
constexpr uint64_t kMaxTarget = uint64_t{1} << 22;
constexpr uint32_t kMaxSteps = 64;
constexpr uint32_t kSoundRoom = 1u << 16;
constexpr uint32_t kMaxPieces = 4;
constexpr uint32_t kPieceRooms[] = {kSoundRoom, 7, 8192, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::quintor;
  const std::string path = qovfuzz::writeInput("input.qnt", data, size);
  if (path.empty()) return 0;
  Quint* q = QuintOpen(path.c_str(), 0, 0);
  if (!q) return 0;
  const uint64_t bytes = uint64_t{q->Width} * q->Height;
  std::vector<uint8_t> target(bytes > 0 && bytes <= kMaxTarget ? bytes : 0);
  if (!target.empty()) QuintSetTarget(q, 0, 0, q->Width, q->Height, target.data(), 0);
  std::vector<uint8_t> sound(kSoundRoom);
  const uint32_t steps = std::min<uint64_t>(2 * uint64_t{q->FrameCount} + 2, kMaxSteps);
  for (uint32_t i = 0; i < steps; ++i) {
    QuintDecodeFrame(q);
    for (uint32_t t = 0; t < kQuintTracks; ++t) {
      const uint32_t bit = kQuintTrackBit << t;
      if (QuintGetTrackData(q, bit, sound.data(), kSoundRoom) > kSoundRoom) std::abort();
      // A frame's sound beyond the room comes in further pieces, each
      // within its room, the part left never growing.
      uint64_t left = QuintTrackDataLeft(q, bit);
      for (uint32_t piece = 0; piece < kMaxPieces && left > 0; ++piece) {
        const uint32_t room = kPieceRooms[piece % std::size(kPieceRooms)];
        if (QuintGetMoreTrackData(q, bit, sound.data(), room) > room) std::abort();
        const uint64_t after = QuintTrackDataLeft(q, bit);
        if (after > left) std::abort();
        left = after;
      }
    }
    if (q->PaletteChanged > 1) std::abort();
    if (!q->ReadError && q->CurrentFrame > q->FrameCount) std::abort();
    if (i == steps / 2) QuintRewind(q);
    QuintNextFrame(q);
  }
  QuintClose(q);
  return 0;
}
