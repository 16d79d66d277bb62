// Seeds of the Quintor container's fuzz target: small movies with pictures in
// both versions, palettes, a ring frame, doubled rows, and sound tracks of the
// three codings. Written by
//   test_quintor --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
// and checked here to open and play.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quintor/quint.h"
#include "support/quintor_file.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using namespace qov::quintor;

const std::filesystem::path kCorpus =
    std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_quintor";

std::vector<Bytes> pictures(uint32_t w, uint32_t h, uint32_t frames) {
  std::vector<Bytes> out;
  Bytes p(w * h);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<uint8_t>((i / w + f) % 4 == 0 ? 9 : (i * 31 + f * (i % 5)) % 7);
    out.push_back(p);
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> seeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  std::array<uint8_t, 768> pal{};
  for (size_t i = 0; i < pal.size(); ++i)
    pal[i] = static_cast<uint8_t>(i % 64);
  qovtest::TempDir dir;
  std::vector<int16_t> tone;
  for (uint32_t i = 0; i < 3 * 640 / 2; ++i)
    tone.push_back(static_cast<int16_t>(6000 * std::sin(i * 0.1)));
  const std::string wav = dir.file("t.wav");
  qovtest::writeFile(wav, qovtest::canonicalWave(16000, 16, 1, qovtest::samples16(tone)));
  for (bool v4 : {false, true}) {
    qovtest::QuintPictures p;
    p.width = 12;
    p.height = 8;
    p.version4 = v4;
    p.pictures = pictures(12, 8, 3);
    p.palettes = {pal};
    qovtest::QuintMovie m = qovtest::quintorPictureMovie(p);
    if (v4) m.flags = kQuintRingFrame | kQuintDoubled;
    // Tracks: PCM on 0, differential on 1, Zelk audio on 2.
    m.tracks[0] = 8000;
    m.tracks[1] = 16000 | kQuint16Bit | kQuintCompressed;
    m.tracks[2] = 16000 | kQuint16Bit | kQuintCompressed | kQuintZelk | kQuintZelkVariant;
    const std::vector<Bytes> diff = qovtest::soundWriterPackets(wav, 10, 640, 3);
    const std::vector<Bytes> zelk = qovtest::soundWriterPackets(wav, 104, 640, 3);
    for (size_t i = 0; i < m.frames.size(); ++i) {
      m.frames[i].sound[0] = qovtest::pcmChunk(Bytes(20, static_cast<unsigned char>(i)));
      if (i < diff.size() && !diff[i].empty()) m.frames[i].sound[1] = diff[i];
      if (i < zelk.size() && !zelk[i].empty()) m.frames[i].sound[2] = zelk[i];
    }
    out.emplace_back(v4 ? "v4_ring_doubled_sound.qnt" : "v2_sound.qnt", qovtest::quintorFile(m));
  }
  return out;
}

TEST(QuintCorpus, DISABLED_WriteSeeds) {
  std::filesystem::create_directories(kCorpus);
  for (const auto& [name, bytes] : seeds())
    qovtest::writeFile((kCorpus / name).string(), bytes);
}

// The checked-in seeds open and every frame has its pictures and sound.
TEST(QuintCorpus, SeedsOpenAndPlay) {
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kCorpus)) {
    SCOPED_TRACE(e.path().string());
    ++files;
    Quint* q = QuintOpen(e.path().c_str(), 0, 0);
    ASSERT_NE(q, nullptr);
    std::vector<uint8_t> target(q->Width * q->Height);
    QuintSetTarget(q, 0, 0, q->Width, q->Height, target.data(), 0);
    std::vector<uint8_t> sound(1 << 16);
    for (uint32_t f = 0; f < q->FrameCount; ++f) {
      QuintDecodeFrame(q);
      // The tone fits the first Zelk audio packet; PCM and deltas come every frame.
      for (uint32_t t = 0; t < (f == 0 ? 3u : 2u); ++t)
        EXPECT_GT(QuintGetTrackData(q, kQuintTrackBit << t, sound.data(), 1 << 16), 0u)
            << f << " " << t;
      QuintNextFrame(q);
    }
    EXPECT_EQ(q->ReadError, 0u);
    QuintClose(q);
  }
  EXPECT_GE(files, 2u);
}

}  // namespace
