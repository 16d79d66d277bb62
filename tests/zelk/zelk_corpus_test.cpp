// Seeds of the Zelk fuzz targets: small movies of every version with key
// frames, alpha and grey flags, scaling modes, one to three tracks of both
// codings and both sample widths, one read through the ring; and track
// inputs of encoder packets. Written by
//   test_zelk --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
// and checked here to open and play.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "support/zelk_video_writer.h"
#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

const std::filesystem::path kCorpus = std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus";

qovtest::ZelkMovie seedMovie(char version, uint32_t flags, uint32_t tracks, uint32_t frames,
                             size_t video, uint32_t fps) {
  qovtest::ZelkMovie m = plainMovie(frames, video, 3);
  m.version = version;
  m.width = 24;
  m.height = 18;
  m.rateNumerator = fps;
  m.headerFlags = flags;
  for (uint32_t f = 0; f < frames; ++f)
    m.frames[f].video = videoFor(version, m.width, m.height, flags, f + 1, video);
  struct Coding {
    uint32_t rate, channels;
    bool cosine, eight;
  } codings[] = {{11025, 1, false, false}, {8000, 2, true, false}, {16000, 1, true, true}};
  for (uint32_t t = 0; t < tracks; ++t) {
    const Coding& c = codings[t];
    const qovtest::ZelkSound s =
        qovtest::zelkSoundTrack(qovtest::zelkTone(c.rate * frames / 30, c.channels), c.rate,
                                c.channels, c.cosine, frames, 60);
    m.tracks.push_back(s.entry);
    m.tracks.back().id = 10 + t;
    if (c.eight) m.tracks.back().tableB &= ~kZelkTrack16Bit;
    for (uint32_t f = 0; f < frames; ++f)
      m.frames[f].packets.push_back(s.packets[f]);
  }
  return m;
}

std::vector<std::pair<std::string, Bytes>> containerSeeds() {
  return {
      {"f_alpha_mode4_1track.zlk",
       qovtest::zelkFile(seedMovie('f', kZelkHeaderAlpha | 4u << kZelkScaleShift, 1, 6, 40, 15))},
      {"g_grey_mode6.zlk",
       qovtest::zelkFile(seedMovie('g', kZelkGrey | 6u << kZelkScaleShift, 0, 4, 30, 15))},
      {"h_mode1_2tracks.zlk",
       qovtest::zelkFile(seedMovie('h', 1u << kZelkScaleShift, 2, 5, 24, 10))},
      {"i_ring_3tracks.zlk", qovtest::zelkFile(seedMovie('i', kZelkHeaderAlpha, 3, 20, 2400, 2))},
  };
}

// A track input: table A, table B, then each frame's packet behind its
// 16-bit length.
Bytes trackInput(const qovtest::ZelkSound& s, uint32_t tableB) {
  Bytes out;
  for (uint32_t v : {s.entry.tableA, tableB})
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  for (const Bytes& p : s.packets) {
    out.push_back(static_cast<unsigned char>(p.size()));
    out.push_back(static_cast<unsigned char>(p.size() >> 8));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> trackSeeds() {
  const qovtest::ZelkSound a =
      qovtest::zelkSoundTrack(qovtest::zelkTone(4000, 1), 22050, 1, false, 8, 60);
  const qovtest::ZelkSound b =
      qovtest::zelkSoundTrack(qovtest::zelkTone(3000, 2), 11025, 2, true, 6, 60);
  return {{"fourier_22050_mono.bin", trackInput(a, a.entry.tableB)},
          {"cosine_11025_stereo.bin", trackInput(b, b.entry.tableB)},
          {"cosine_11025_stereo_8bit.bin", trackInput(b, b.entry.tableB & ~kZelkTrack16Bit)}};
}

// Video decoder inputs: three bytes of geometry and flags, then the first
// frame of some of the video writer's fixtures.
std::vector<std::pair<std::string, Bytes>> videoSeeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const qovtest::ZelkVideoFixture& f : qovtest::zelkVideoFixtures()) {
    const qovtest::ZelkVideoFormat& v = f.format;
    if (v.version == 'g') continue;  // as f for the decoder
    const uint8_t mode = (v.version != 'i' ? 1 : 0) | (v.grey ? 2 : 0) | (v.alpha ? 4 | 8 : 0) |
                         (f.frames.size() > 1 ? 16 : 0);
    Bytes seed = {static_cast<uint8_t>((v.width + 7) / 8 - 1),
                  static_cast<uint8_t>((v.height + 7) / 8 - 1), mode};
    const Bytes data = qovtest::zelkVideoData(v, f.frames[0]);
    seed.insert(seed.end(), data.begin(), data.end());
    std::string name = std::string(f.name) + "_" + v.version + (v.alpha ? "_alpha" : "");
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    out.push_back({name + ".bin", seed});
  }
  return out;
}

TEST(ZelkCorpus, DISABLED_WriteSeeds) {
  for (const auto& [dir, seeds] :
       {std::pair{"fuzz_zelk", containerSeeds()}, std::pair{"fuzz_zelk_tracks", trackSeeds()},
        std::pair{"fuzz_zelk_video", videoSeeds()}}) {
    std::filesystem::create_directories(kCorpus / dir);
    for (const auto& [name, bytes] : seeds)
      qovtest::writeFile((kCorpus / dir / name).string(), bytes);
  }
}

// The checked-in container seeds are what the writer makes today, open, and
// every frame has its sound on every track.
TEST(ZelkCorpus, SeedsOpenAndPlay) {
  for (const auto& [name, bytes] : containerSeeds()) {
    SCOPED_TRACE(name);
    const std::string path = (kCorpus / "fuzz_zelk" / name).string();
    EXPECT_EQ(qovtest::readFile(path), bytes);
    ZelkMovie* h = ZelkOpen(path.c_str(), kZelkGraphicsByName);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ((h->Flags & kZelkMemoryMode) == 0, name == "i_ring_3tracks.zlk");
    std::vector<ZelkTrack*> tracks;
    for (uint32_t t = 0; t < h->TrackCount; ++t)
      tracks.push_back(ZelkOpenTrack(h, t));
    std::vector<uint64_t> sound(tracks.size());
    for (uint32_t f = 1; f <= h->FrameCount; ++f) {
      EXPECT_EQ(ZelkDecodeFrame(h), 0u);
      for (size_t t = 0; t < tracks.size(); ++t) {
        ASSERT_NE(tracks[t], nullptr);
        std::vector<uint8_t> dest(tracks[t]->LargestBytes);
        sound[t] += ZelkGetTrackData(tracks[t], dest.data());
      }
      ZelkNextFrame(h);
    }
    for (size_t t = 0; t < tracks.size(); ++t) {
      EXPECT_GT(sound[t], 0u) << t;
      ZelkCloseTrack(tracks[t]);
    }
    ZelkClose(h);
  }
  for (const auto& [name, bytes] : trackSeeds())
    EXPECT_EQ(qovtest::readFile((kCorpus / "fuzz_zelk_tracks" / name).string()), bytes) << name;
  for (const auto& [name, bytes] : videoSeeds())
    EXPECT_EQ(qovtest::readFile((kCorpus / "fuzz_zelk_video" / name).string()), bytes) << name;
}

}  // namespace
