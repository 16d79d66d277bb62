// The seed corpus of fuzz_flic: made here, by our writer and by the fixture
// builder (for the FLI-only and odd-width subchunks our writer never makes,
// and other writers' quirks).
// Regenerate with
//   test_flic --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qovutil/flic.h"
#include "support/flic_fixtures.h"
#include "support/tempdir.h"

namespace {

using qovtest::FlicBytes;
using qovtest::flicChunk;
using qovtest::flicFrame;

const std::filesystem::path kCorpus =
    std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_flic";

void writeAnimation(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<std::pair<std::vector<uint8_t>, int>>& frames) {
  QOVOFlic* o = QOVOFlicCreate(path.c_str(), width, height, -3336);
  ASSERT_NE(o, nullptr);
  for (const auto& [pixels, palette] : frames)
    QOVOFlicPutNext(
        o, pixels.data(),
        palette < 0 ? nullptr : qovtest::testPalette(static_cast<uint32_t>(palette)).data());
  QOVOFlicClose(o);
}

void writeSeeds(const std::filesystem::path& dir) {
  std::mt19937 rng(1);
  {
    // Word deltas, an unchanged frame, new colours only, raw noise, a whole
    // change that still pays as a delta and one that does not.
    const uint32_t w = 34, h = 10;
    std::vector<uint8_t> f = qovtest::patternFrame(w, h, 0);
    std::vector<uint8_t> g = f;
    for (int i = 0; i < 12; ++i)
      g[rng() % g.size()] = static_cast<uint8_t>(rng());
    writeAnimation((dir / "word_delta.flc").string(), w, h,
                   {{f, 0},
                    {g, 0},
                    {g, -1},
                    {g, 1},
                    {qovtest::noiseFrame(w, h, 2), -1},
                    {qovtest::patternFrame(w, h, 6), -1},
                    {qovtest::patternFrame(w, h, 11), -1}});
  }
  {
    // 320 x 200: a flat first frame and small byte deltas.
    const uint32_t w = 320, h = 200;
    std::vector<uint8_t> f(w * h, 3);
    std::vector<std::pair<std::vector<uint8_t>, int>> frames = {{f, 0}};
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t y = 20 + k * 30; y < 28 + k * 30; ++y)
        for (uint32_t x = 40 * k; x < 40 * k + 9; ++x)
          f[y * w + x] = static_cast<uint8_t>(x * k + y);
      frames.push_back({f, k == 2 ? 5 : 0});
    }
    writeAnimation((dir / "vga_byte_delta.flc").string(), w, h, frames);
  }
  {
    // FLI, 21 x 5: 64-level colours, run-length and byte-delta frames, black,
    // copy and a postage stamp.
    qovtest::FlicFile fli;
    fli.magic = qovtest::kFliMagic;
    fli.width = 21;
    fli.height = 5;
    fli.speed = 5;
    FlicBytes run;
    for (int y = 0; y < 5; ++y)
      run.u8(0).u8(10).u8(y + 1).u8(0xF5).bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    FlicBytes colours;
    colours.u16(2).u8(0).u8(2).bytes({63, 0, 0, 0, 63, 0}).u8(10).u8(1).bytes({1, 2, 3});
    FlicBytes delta;
    delta.u16(1).u16(3);                                            // first row 1, 3 lines
    delta.u8(2).u8(2).u8(3).bytes({9, 9, 9}).u8(4).u8(0xFB).u8(7);  // copy 3, run of 5
    delta.u8(0);                                                    // no packets
    delta.u8(1).u8(0).u8(0x81).u8(4);                               // a run past the pitch
    std::vector<uint8_t> copy(21 * 5);
    for (size_t i = 0; i < copy.size(); ++i)
      copy[i] = static_cast<uint8_t>(i);
    fli.frames = {
        flicFrame({flicChunk(11, colours), flicChunk(15, run)}),
        flicFrame({flicChunk(12, delta)}),
        flicFrame({flicChunk(18, std::vector<uint8_t>(12, 1)), flicChunk(13, {})}),
        flicFrame({flicChunk(16, copy)}),
    };
    qovtest::writeFile((dir / "odd_width.fli").string(), qovtest::buildFlic(fli));
  }
  {
    // FLC, 21 x 5: word deltas with row skips and last-byte words.
    qovtest::FlicFile flc;
    flc.width = 21;
    flc.height = 5;
    flc.speed = 40;
    flc.precisePeriod = -4004;
    FlicBytes colours;
    colours.u16(1).u8(0).u8(3).bytes({255, 0, 0, 0, 255, 0, 0, 0, 255});
    FlicBytes words;
    words.u16(3);              // 3 lines
    words.u16(0x8001).u16(2);  // last byte 1, 2 packets
    words.u8(0).u8(2).bytes({1, 2, 1, 2}).u8(4).u8(0xFE).u16(0x0202);
    words.u16(0xFFFF).u16(1).u8(2).u8(0xFD).u16(0x0101);  // skip a row
    words.u16(0x8002).u16(0);                             // last byte only
    FlicBytes more;
    more.u16(1).u16(0xFFFE).u16(1).u8(0).u8(3).bytes({3, 3, 3, 3, 3, 3});
    flc.frames = {
        flicFrame({flicChunk(4, colours), flicChunk(7, words)}),
        flicFrame({flicChunk(7, more)}),
    };
    qovtest::writeFile((dir / "odd_width_words.flc").string(), qovtest::buildFlic(flc));
  }
  // Other writers' quirks: a raw picture declared short, a last frame
  // declared longer than the file.
  for (const qovtest::FlicQuirk& q : {qovtest::shortRawChunkFlic(), qovtest::longLastFrameFlic()})
    qovtest::writeFile((dir / q.name).string(), q.bytes);
}

TEST(FlicCorpus, DISABLED_WriteSeeds) {
  std::filesystem::create_directories(kCorpus);
  writeSeeds(kCorpus);
}

// The checked-in seeds still decode whole and between them hold every
// subchunk kind the reader decodes.
TEST(FlicCorpus, SeedsDecodeAndCoverEverySubchunkKind) {
  std::set<uint16_t> seen;
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kCorpus)) {
    SCOPED_TRACE(e.path().string());
    ++files;
    EXPECT_LE(e.file_size(), 8192u);
    const auto bytes = qovtest::readFile(e.path().string());
    for (const auto& f : qovtest::listFlicFrames(bytes))
      seen.insert(f.types.begin(), f.types.end());
    const auto frames = qovtest::readFlicFrames(e.path().string());
    ASSERT_TRUE(frames);
    for (const auto& f : *frames)
      EXPECT_NE(f.result, 0u);
  }
  EXPECT_GE(files, 4u);
  EXPECT_EQ(seen, (std::set<uint16_t>{4, 7, 11, 12, 13, 15, 16, 18}));
}

}  // namespace
