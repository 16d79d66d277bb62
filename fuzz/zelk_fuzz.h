// Shared by the Zelk fuzz targets: plays an open movie through every
// operation the graphics and sound inputs use, checking the handle's
// counters and that no sound delivery passes its track's largest byte count.
// Any read or write outside a buffer hits a redzone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zelk/zelk.h"

namespace qovfuzz {

// Keeps a run quick and small.
constexpr uint32_t kZelkMaxSteps = 64;
constexpr uint32_t kZelkMaxTracks = 3;
constexpr uint32_t kZelkMaxSoundBytes = 1u << 22;

inline void playZelk(qov::zelk::ZelkMovie* h) {
  using namespace qov::zelk;
  std::vector<ZelkTrack*> tracks;
  std::vector<std::vector<uint8_t>> rooms;
  for (uint32_t i = 0; i < std::min(h->TrackCount, kZelkMaxTracks); ++i) {
    ZelkTrack* t = ZelkOpenTrack(h, i);
    if (!t) continue;
    if (t->LargestBytes > kZelkMaxSoundBytes) {
      ZelkCloseTrack(t);
      continue;
    }
    tracks.push_back(t);
    rooms.emplace_back(t->LargestBytes);
  }
  const uint32_t steps =
      static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{h->FrameCount} + 2, kZelkMaxSteps));
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t result = ZelkDecodeFrame(h);
    if (result > 1 ||
        (result == 0 && (h->ReadError || h->FrameError) && h->LastDecoded != h->CurrentFrame))
      std::abort();
    for (size_t t = 0; t < tracks.size(); ++t)
      if (ZelkGetTrackData(tracks[t], rooms[t].data()) > tracks[t]->LargestBytes) std::abort();
    if (h->CurrentFrame < 1 || h->CurrentFrame > h->FrameCount ||
        h->CurrentFrameSize > h->LargestFrame)
      std::abort();
    if (i == steps / 3) ZelkGoto(h, i * 7 % h->FrameCount + 1, 0);
    if (i == steps / 2) ZelkGoto(h, 1, 1);
    ZelkNextFrame(h);
  }
  for (ZelkTrack* t : tracks)
    ZelkCloseTrack(t);
}

}  // namespace qovfuzz
