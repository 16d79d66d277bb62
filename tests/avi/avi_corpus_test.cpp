// The seeds of the AVI fuzz targets, made by the test writer. To write them
// again after a change of the writer:
//   test_avi --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/avi/avi_reader.h"
#include "support/avi_riff_writer.h"
#include "support/tempdir.h"

namespace {

using qov::avi::AviFile;
using qov::avi::IndexKind;
using qovtest::AviBytes;
using qovtest::AviIndex;
using qovtest::AviTestFile;
using qovtest::AviTestStream;

const std::filesystem::path kCorpus = std::filesystem::path(QOV_SOURCE_DIR) / "fuzz" / "corpus";

struct Seed {
  std::string name;  // under fuzz/corpus
  AviBytes bytes;
};

AviBytes counting(size_t n, size_t size) {
  AviBytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(n * 31 + i);
  return b;
}

// An 8-bit video stream with a zero-length frame and odd sizes, and a
// named 16-bit sound stream.
AviTestFile movie(AviIndex index) {
  AviTestFile f;
  f.index = index;
  AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 8, 0, AviBytes(16, 7));
  v.handler = "DIB ";
  v.chunks = {counting(1, 16), {}, counting(2, 15)};
  AviTestStream a;
  a.type = "auds";
  a.chunkKind = "wb";
  a.rate = 8000;
  a.sampleSize = 2;
  a.format = qovtest::waveFormatEx(8000, 16, 1);
  a.name = "snd";
  a.chunks = {counting(3, 6), counting(4, 2)};
  f.streams = {v, a};
  return f;
}

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  const auto add = [&](const char* name, const AviBytes& bytes) { out.push_back({name, bytes}); };
  add("fuzz_avi/idx1_movi.avi", qovtest::buildAvi(movie(AviIndex::Idx1Movi)));
  add("fuzz_avi/idx1_file.avi", qovtest::buildAvi(movie(AviIndex::Idx1File)));
  AviTestFile rec = movie(AviIndex::None);
  rec.recLists = true;
  add("fuzz_avi/no_index_rec.avi", qovtest::buildAvi(rec));
  AviTestFile odml = movie(AviIndex::OpenDml);
  odml.extensionFrom = 2;
  add("fuzz_avi/opendml_avix.avi", qovtest::buildAvi(odml));
  AviTestFile pc = movie(AviIndex::Idx1Movi);
  pc.streams.resize(1);
  pc.streams[0].chunkKind = "pc";
  add("fuzz_avi/palette_changes.avi", qovtest::buildAvi(pc));
  // The graphics and sound inputs' replays reach the AVI kinds through these.
  add("fuzz_gfile_get/avi_palette_change.avi", qovtest::buildAvi(qovtest::paletteChangeAvi()));
  add("fuzz_gfile_get/avi_opendml_avix.avi", qovtest::buildAvi(odml));
  add("fuzz_wave/avi_idx1_movi.avi", qovtest::buildAvi(movie(AviIndex::Idx1Movi)));

  // The index target's input: a mode byte (0 walk, 1 idx1, 2 super index),
  // then the movi chunks, the idx1 entries or the super index.
  AviBytes walk = {0};
  const AviBytes recBytes = qovtest::buildAvi(rec);
  walk.insert(walk.end(), recBytes.begin() + ptrdiff_t(qovtest::findFourcc(recBytes, "movi") + 4),
              recBytes.end());
  add("fuzz_avi_index/walk.bin", walk);
  // The small movie's two chunks, at 4 and 16 from "movi".
  add("fuzz_avi_index/idx1.bin", {1,   '0', '0', 'd', 'c',  0x10, 0, 0, 0,  4, 0, 0, 0, 3, 0, 0, 0,
                                  '0', '1', 'w', 'b', 0x10, 0,    0, 0, 16, 0, 0, 0, 8, 0, 0, 0});
  const AviBytes small = qovtest::buildAvi(qovtest::smallAvi(AviIndex::OpenDml));
  const size_t indx = qovtest::findFourcc(small, "indx") + 8;
  AviBytes super = {2};
  super.insert(super.end(), small.begin() + ptrdiff_t(indx), small.begin() + ptrdiff_t(indx + 56));
  add("fuzz_avi_index/super_index.bin", super);
  return out;
}

TEST(AviCorpus, DISABLED_WriteSeeds) {
  for (const Seed& seed : seeds()) {
    std::filesystem::create_directories((kCorpus / seed.name).parent_path());
    qovtest::writeFile((kCorpus / seed.name).string(), seed.bytes);
  }
}

// The checked-in seeds are what the writer makes today.
TEST(AviCorpus, SeedsMatchTheWriter) {
  for (const Seed& seed : seeds())
    EXPECT_EQ(qovtest::readFile((kCorpus / seed.name).string()), seed.bytes) << seed.name;
  const auto kind = [](const char* name) {
    auto avi = AviFile::open((kCorpus / "fuzz_avi" / name).string().c_str());
    return avi ? avi->indexKind() : IndexKind::Rebuilt;
  };
  EXPECT_EQ(kind("idx1_file.avi"), IndexKind::Idx1);
  EXPECT_EQ(kind("opendml_avix.avi"), IndexKind::OpenDML);
}

}  // namespace
