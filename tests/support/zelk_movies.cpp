/*
 * Puts together whole movies for tests from coded sound tracks and plain black pictures.
 * zelkToneTrack makes a track; zelkMovieWithSound deals the packets out to the frames and then has
 * zelkBlackVideo replace their video with a decodable picture followed by the marker bytes of
 * zelkVideoOf.
 */
#include "support/zelk_movies.h"

#include "support/zelk_video_writer.h"

namespace qovtest {

Bytes zelkVideoOf(uint32_t f) {
  // Frame 1 gets 28 bytes and frame 2 gets 32; whole words keep the index's key bit free.
  Bytes v(24 + 4 * f);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<unsigned char>(f * 5 + i * 3);
  return v;
}

void zelkBlackVideo(ZelkMovie& m) {
  ZelkVideoFormat format;
  format.version = m.version;
  format.width = m.width;
  format.height = m.height;
  format.alpha = m.headerFlags & 0x100000;
  format.grey = m.headerFlags & 0x20000;
  format.scalingMode = static_cast<uint8_t>(m.headerFlags >> 28 & 7);
  ZelkBlock skip;
  skip.type = kZelkSkip;
  const Bytes planes = zelkVideoData(format, zelkUniformFrame(format, skip));
  for (size_t f = 0; f < m.frames.size(); ++f) {
    Bytes v = planes;
    const Bytes naming = zelkVideoOf(static_cast<uint32_t>(f + 1));
    v.insert(v.end(), naming.begin(), naming.end());
    m.frames[f].video = v;
  }
}

ZelkMovie zelkMovieWithSound(uint32_t frames, const std::vector<ZelkSound>& sounds,
                             uint32_t keyEvery) {
  ZelkMovie m;
  for (const ZelkSound& s : sounds)
    m.tracks.push_back(s.entry);
  for (uint32_t f = 1; f <= frames; ++f) {
    // keyEvery must not be 0; with 3 the keys are frames 1, 4 and 7. Tracks that run out of
    // packets get empty ones.
    ZelkFrame frame{(f - 1) % keyEvery == 0, {}, zelkVideoOf(f)};
    for (const ZelkSound& s : sounds)
      frame.packets.push_back(f - 1 < s.packets.size() ? s.packets[f - 1] : Bytes{});
    m.frames.push_back(frame);
  }
  zelkBlackVideo(m);
  return m;
}

Bytes zelkDecodedSound(const ZelkSound& sound) {
  Bytes out;
  for (const Bytes& d : sound.decoded)
    out.insert(out.end(), d.begin(), d.end());
  return out;
}

ZelkSound zelkToneTrack(uint32_t rate, uint32_t channels, bool cosine, uint32_t frames,
                        double seconds) {
  // The fraction is dropped: 11025 x 0.5 gives 5512.
  const auto count = static_cast<uint32_t>(rate * seconds);
  ZelkSound s = zelkSoundTrack(zelkTone(count, channels), rate, channels, cosine, frames);
  s.entry.id = rate + channels;
  return s;
}

}  // namespace qovtest
