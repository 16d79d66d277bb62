// The RIFF writer's own rules: streams are fixed by the first sample, only
// a colour table may change inside a stream (and only a real colour change
// is recorded), and a file that could not all be written says so at close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/avi/avi_reader.h"
#include "platform/avi/avi_writer.h"
#include "support/tempdir.h"
#include "util/write_seam.h"

namespace {

using qov::avi::AviWriter;
using qov::avi::fourcc;

// A 2 x 2 8-bit bitmap header with 256 colours.
std::vector<uint8_t> bitmap8() {
  std::vector<uint8_t> b(40 + 1024, 0);
  b[0] = 40;
  b[4] = 2;
  b[8] = 2;
  b[12] = 1;
  b[14] = 8;
  b[32] = 0;
  b[33] = 1;  // 256 colours
  return b;
}

qov::avi::StreamSettings video() {
  qov::avi::StreamSettings info;
  info.type = fourcc("vids");
  info.rate = 25;
  info.width = 2;
  info.height = 2;
  return info;
}

size_t count(const std::vector<unsigned char>& bytes, const std::string& what) {
  const std::string text(bytes.begin(), bytes.end());
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(AviWriter, OnlyAColourChangeIsRecordedInsideAStream) {
  qovtest::TempDir dir;
  const std::string name = dir.file("w.avi");
  auto w = AviWriter::create(name.c_str());
  ASSERT_TRUE(w);
  std::vector<uint8_t> format = bitmap8();
  uint32_t stream = 9;
  ASSERT_TRUE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &stream));
  EXPECT_EQ(stream, 0u);
  const uint8_t frame[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  ASSERT_TRUE(w->write(0, frame, sizeof(frame), 1, true));
  uint32_t late = 0;
  EXPECT_FALSE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &late))
      << "streams are fixed once a sample is written";

  struct Case {
    const char* what;
    size_t at;    // byte changed (0: none)
    size_t size;  // format size given
    bool accepted;
    size_t changes;  // palette-change chunks in the file afterwards
  };
  const Case cases[] = {
      {"same format", 0, format.size(), true, 0},
      {"unused fourth byte", 40 + 4 * 7 + 3, format.size(), true, 0},
      {"a colour", 40 + 4 * 9 + 1, format.size(), true, 1},
      {"the width", 4, format.size(), false, 1},
      {"a shorter table", 0, format.size() - 4, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> changed = format;
    if (c.at) changed[c.at] ^= 0x55;
    EXPECT_EQ(w->setFormat(0, changed.data(), static_cast<uint32_t>(c.size)), c.accepted);
    if (c.accepted) format = changed;
    ASSERT_TRUE(w->write(0, frame, sizeof(frame), 1, true));
  }
  ASSERT_TRUE(w->close());
  const std::vector<unsigned char> bytes = qovtest::readFile(name);
  // The change is in the movi list alone; the six frames are there and in
  // idx1.
  EXPECT_EQ(count(bytes, "00pc"), 1u);
  EXPECT_EQ(count(bytes, "00dc"), 12u);
}

TEST(AviWriter, AFullDiskFailsTheClose) {
  qovtest::TempDir dir;
  const std::string name = dir.file("full.avi");
  auto w = AviWriter::create(name.c_str());
  ASSERT_TRUE(w);
  const std::vector<uint8_t> format = bitmap8();
  uint32_t stream = 0;
  ASSERT_TRUE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &stream));
  qov::util::setWriteLimit(100);
  const uint8_t frame[8] = {};
  w->write(0, frame, sizeof(frame), 1, true);
  EXPECT_FALSE(w->close());
  qov::util::clearWriteLimit();
}

}  // namespace

// What the writer writes in extended form the reader gets back whole: a
// frame and a sound chunk a RIFF, with a colour change in a later RIFF.
TEST(AviWriter, ExtendedFormReadsBackWhole) {
  qovtest::TempDir dir;
  const std::string name = dir.file("x.avi");
  qov::avi::WriterOptions options;
  options.segmentLimit = 2048;
  auto w = AviWriter::create(name.c_str(), options);
  ASSERT_TRUE(w);
  std::vector<uint8_t> format = bitmap8();
  const uint8_t wave[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  qov::avi::StreamSettings sound;
  sound.type = fourcc("auds");
  sound.rate = 8000;
  sound.sampleSize = 2;
  uint32_t v = 0, a = 0;
  ASSERT_TRUE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &v));
  ASSERT_TRUE(w->addStream(sound, wave, sizeof wave, &a));
  std::vector<uint8_t> pcm(640);
  constexpr uint32_t kFrames = 12;
  for (uint32_t f = 0; f < kFrames; ++f) {
    if (f == 7) {
      format[40 + 4 * 3 + 2] = 0xFF;  // colour 3 turns red
      ASSERT_TRUE(w->setFormat(v, format.data(), static_cast<uint32_t>(format.size())));
    }
    const uint8_t frame[8] = {uint8_t(f), 3, 0, 0, 1, 2, 0, 0};
    ASSERT_TRUE(w->write(v, frame, sizeof frame, 1, true));
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = uint8_t(f * 7 + i);
    ASSERT_TRUE(w->write(a, pcm.data(), static_cast<uint32_t>(pcm.size()), 320, false));
  }
  ASSERT_GT(w->segments(), 2u);
  ASSERT_TRUE(w->close());

  auto avi = qov::avi::AviFile::open(name.c_str());
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->indexKind(), qov::avi::IndexKind::OpenDML);
  EXPECT_EQ(avi->totalFrames(), kFrames);
  const auto& video0 = avi->stream(v);
  ASSERT_EQ(video0.length(), kFrames);
  std::vector<uint8_t> data;
  for (uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_TRUE(avi->readChunk(v, f, data));
    ASSERT_EQ(data.size(), 8u);
    EXPECT_EQ(data[0], f);
  }
  ASSERT_EQ(video0.paletteChanges.size(), 1u);
  EXPECT_EQ(video0.paletteChanges[0].frame, 7u);
  const auto& sound0 = avi->stream(a);
  ASSERT_EQ(sound0.length(), 320u * kFrames);
  std::vector<uint8_t> all(sound0.totalBytes);
  uint64_t bytes = 0, samples = 0;
  ASSERT_TRUE(avi->readSamples(a, 0, sound0.length(), all.data(), all.size(), &bytes, &samples));
  ASSERT_EQ(samples, 320u * kFrames);
  for (uint32_t f = 0; f < kFrames; ++f)
    EXPECT_EQ(all[f * 640 + 5], uint8_t(f * 7 + 5)) << f;
}
