// The RIFF AVI reader on files written by hand (every index form, the
// layouts of files from the wild, damaged files) and on files GStreamer
// makes, checked against GStreamer's own demuxer.
#include "platform/avi/avi_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/avi_riff_writer.h"
#include "support/tempdir.h"

namespace {

using qov::avi::AviFile;
using qov::avi::IndexKind;
using qov::avi::kStreamAudio;
using qov::avi::kStreamVideo;
using qovtest::AviBytes;
using qovtest::AviIndex;
using qovtest::AviTestFile;
using qovtest::AviTestStream;

AviBytes filled(size_t size, uint8_t seed) {
  AviBytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

// A 4 x 2 24-bit video stream of frames with odd sizes and a zero-length
// one, and an 8-bit mono sound stream whose chunks have odd sizes.
AviTestFile movie(AviIndex index) {
  AviTestFile f;
  f.index = index;
  AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 24);
  v.chunks = {filled(24, 1), filled(23, 2), {}, filled(25, 4)};
  AviTestStream a;
  a.type = "auds";
  a.chunkKind = "wb";
  a.rate = 8000;
  a.sampleSize = 1;
  a.format = qovtest::waveFormatEx(8000, 8, 1);
  a.chunks = {filled(3, 10), filled(5, 20), filled(1, 30)};
  f.streams = {v, a};
  return f;
}

std::unique_ptr<AviFile> openBytes(const qovtest::TempDir& dir, const AviBytes& bytes) {
  const std::string path = dir.file("test.avi");
  qovtest::writeFile(path, bytes);
  return AviFile::open(path.c_str());
}

// Every chunk of every stream reads back as written.
void expectChunks(const AviFile& avi, const AviTestFile& spec) {
  ASSERT_EQ(avi.streamCount(), spec.streams.size());
  std::vector<uint8_t> data;
  for (size_t n = 0; n < spec.streams.size(); ++n) {
    const auto& s = avi.stream(n);
    ASSERT_EQ(s.chunks.size(), spec.streams[n].chunks.size()) << "stream " << n;
    for (size_t i = 0; i < s.chunks.size(); ++i) {
      ASSERT_TRUE(avi.readChunk(n, i, data));
      EXPECT_EQ(data, spec.streams[n].chunks[i]) << "stream " << n << " chunk " << i;
    }
  }
}

struct IndexCase {
  const char* name;
  AviIndex index;
  bool recLists;
  size_t extensionFrom;
  IndexKind kind;
};

class AviIndexForms : public ::testing::TestWithParam<IndexCase> {};

TEST_P(AviIndexForms, EveryChunkReadsBack) {
  const IndexCase& c = GetParam();
  AviTestFile spec = movie(c.index);
  spec.recLists = c.recLists;
  spec.extensionFrom = c.extensionFrom;
  qovtest::TempDir dir;
  auto avi = openBytes(dir, qovtest::buildAvi(spec));
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->indexKind(), c.kind);
  expectChunks(*avi, spec);
  // The main header counts the first RIFF's frames; "dmlh" all of them.
  EXPECT_EQ(avi->totalFrames(), c.extensionFrom == 2 && c.kind != IndexKind::OpenDML ? 2u : 4u);
  EXPECT_EQ(avi->findStream(kStreamVideo, 0), 0);
  EXPECT_EQ(avi->findStream(kStreamAudio, 0), 1);
  EXPECT_EQ(avi->findStream(kStreamAudio, 1), -1);
  EXPECT_EQ(avi->stream(0).length(), 4u);
  EXPECT_EQ(avi->stream(0).chunks[2].size, 0u);  // the repeat frame
  EXPECT_EQ(avi->stream(1).length(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AviIndexForms,
    ::testing::Values(
        IndexCase{"idx1FromMovi", AviIndex::Idx1Movi, false, SIZE_MAX, IndexKind::Idx1},
        IndexCase{"idx1FromFile", AviIndex::Idx1File, false, SIZE_MAX, IndexKind::Idx1},
        IndexCase{"idx1WithRecLists", AviIndex::Idx1Movi, true, SIZE_MAX, IndexKind::Idx1},
        IndexCase{"noIndex", AviIndex::None, false, SIZE_MAX, IndexKind::Rebuilt},
        IndexCase{"noIndexRecLists", AviIndex::None, true, SIZE_MAX, IndexKind::Rebuilt},
        IndexCase{"openDml", AviIndex::OpenDml, false, SIZE_MAX, IndexKind::OpenDML},
        IndexCase{"openDmlExtension", AviIndex::OpenDml, false, 2, IndexKind::OpenDML},
        IndexCase{"noIndexExtension", AviIndex::None, false, 2, IndexKind::Rebuilt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviReader, HeadersAndSampleReads) {
  AviTestFile spec = movie(AviIndex::Idx1Movi);
  spec.streams[1].name = "Sound";
  std::swap(spec.streams[0], spec.streams[1]);  // sound is stream 0
  qovtest::TempDir dir;
  auto avi = openBytes(dir, qovtest::buildAvi(spec));
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->mainHeader().width, 4u);
  EXPECT_EQ(avi->mainHeader().streams, 2u);
  ASSERT_EQ(avi->findStream(kStreamVideo, 0), 1);
  const auto& sound = avi->stream(0);
  EXPECT_EQ(sound.name, "Sound");
  EXPECT_EQ(sound.header.rate, 8000u);
  EXPECT_EQ(sound.format, qovtest::waveFormatEx(8000, 8, 1));
  // Samples 2..7 span all three chunks.
  uint8_t buffer[16];
  uint64_t bytes = 0, samples = 0;
  ASSERT_TRUE(avi->readSamples(0, 2, 6, buffer, sizeof buffer, &bytes, &samples));
  EXPECT_EQ(samples, 6u);
  AviBytes all;
  for (const auto& c : spec.streams[0].chunks)
    all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(AviBytes(buffer, buffer + 6), AviBytes(all.begin() + 2, all.begin() + 8));
  // Past the end: only what is there; at the end: nothing.
  ASSERT_TRUE(avi->readSamples(0, 7, 100, buffer, sizeof buffer, &bytes, &samples));
  EXPECT_EQ(samples, 2u);
  EXPECT_FALSE(avi->readSamples(0, 9, 1, buffer, sizeof buffer, &bytes, &samples));
  // A frame: one sample; with no buffer, its stored size.
  ASSERT_TRUE(avi->readSamples(1, 1, 5, nullptr, 0, &bytes, &samples));
  EXPECT_EQ(bytes, 23u);
  EXPECT_FALSE(avi->readSamples(1, 1, 1, buffer, sizeof buffer, &bytes, &samples));  // no room
}

TEST(AviReader, SoundSampleSizeFromTheFormatBlock) {
  AviTestFile spec = movie(AviIndex::Idx1Movi);
  spec.streams[1].sampleSize = 0;
  spec.streams[1].format = qovtest::waveFormatEx(8000, 16, 2);
  spec.streams[1].chunks = {filled(8, 1), filled(12, 2)};
  qovtest::TempDir dir;
  auto avi = openBytes(dir, qovtest::buildAvi(spec));
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->stream(1).sampleSize, 4u);
  EXPECT_EQ(avi->stream(1).length(), 5u);
}

// Damaged files open with what can be trusted, and read nothing outside
// the file.
TEST(AviReader, DamagedFiles) {
  qovtest::TempDir dir;
  {
    // A lying frame count: the length comes from the index.
    AviTestFile spec = movie(AviIndex::Idx1Movi);
    spec.streams[0].declaredLength = 1000000;
    auto avi = openBytes(dir, qovtest::buildAvi(spec));
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->stream(0).header.length, 1000000u);
    EXPECT_EQ(avi->stream(0).length(), 4u);
  }
  {
    // An index entry past the end of the file is dropped.
    const AviTestFile spec = movie(AviIndex::Idx1Movi);
    AviBytes b = qovtest::buildAvi(spec);
    const size_t idx1 = qovtest::findFourcc(b, "idx1");
    qovtest::putLe32(b, idx1 + 8 + 16 + 8, 0x7FFFFF00u);  // the second entry's offset
    auto avi = openBytes(dir, b);
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->indexKind(), IndexKind::Idx1);
    EXPECT_EQ(avi->stream(0).chunks.size() + avi->stream(1).chunks.size(), 6u);
  }
  {
    // An index that points nowhere is rebuilt from the chunks.
    const AviTestFile spec = movie(AviIndex::Idx1Movi);
    AviBytes b = qovtest::buildAvi(spec);
    const size_t idx1 = qovtest::findFourcc(b, "idx1");
    qovtest::putLe32(b, idx1 + 8 + 8, 3);
    auto avi = openBytes(dir, b);
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->indexKind(), IndexKind::Rebuilt);
    expectChunks(*avi, spec);
  }
  {
    // A super index that names itself: the OpenDML indexes are not used.
    AviTestFile spec = movie(AviIndex::OpenDml);
    AviBytes b = qovtest::buildAvi(spec);
    const size_t indx = qovtest::findFourcc(b, "indx");
    qovtest::putLe32(b, indx + 8 + 24, uint32_t(indx));
    auto avi = openBytes(dir, b);
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->indexKind(), IndexKind::Rebuilt);
    expectChunks(*avi, spec);
  }
  {
    // Cut in the middle of the last chunk (the fourth frame), with no
    // index: the whole chunks before it read.
    AviTestFile spec = movie(AviIndex::None);
    AviBytes b = qovtest::buildAvi(spec);
    b.resize(b.size() - 3);
    auto avi = openBytes(dir, b);
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->stream(0).chunks.size(), 3u);
    EXPECT_EQ(avi->stream(1).chunks.size(), 3u);
  }
  {
    // A chunk whose size runs past its list ends the walk there.
    AviTestFile spec = movie(AviIndex::None);
    AviBytes b = qovtest::buildAvi(spec);
    const size_t first = qovtest::findFourcc(b, "00dc");
    qovtest::putLe32(b, first + 4, 0xFFFFFFF0u);
    auto avi = openBytes(dir, b);
    ASSERT_TRUE(avi);
    EXPECT_EQ(avi->stream(0).chunks.size(), 0u);
  }
  {
    // A stream with no format opens with an empty one.
    AviTestFile spec = movie(AviIndex::Idx1Movi);
    spec.streams[0].noFormat = true;
    auto avi = openBytes(dir, qovtest::buildAvi(spec));
    ASSERT_TRUE(avi);
    EXPECT_TRUE(avi->stream(0).format.empty());
  }
  {
    // Not AVI, or no headers: refused.
    AviBytes b = qovtest::buildAvi(movie(AviIndex::Idx1Movi));
    AviBytes wave = b;
    std::memcpy(wave.data() + 8, "WAVE", 4);
    EXPECT_FALSE(openBytes(dir, wave));
    AviBytes noHeaders = b;
    std::memcpy(noHeaders.data() + qovtest::findFourcc(b, "hdrl"), "hdrx", 4);
    EXPECT_FALSE(openBytes(dir, noHeaders));
    EXPECT_FALSE(openBytes(dir, AviBytes(b.begin(), b.begin() + 11)));
  }
}

// A file of nothing but 8-byte chunks with no index: the rebuilt index has
// one entry for each, no more.
TEST(AviReader, RebuiltIndexIsBoundedByTheFile) {
  AviTestFile spec = movie(AviIndex::None);
  spec.streams.resize(1);
  spec.streams[0].chunks.assign(5000, AviBytes{});
  spec.streams[0].declaredLength = UINT32_MAX - 1;
  qovtest::TempDir dir;
  auto avi = openBytes(dir, qovtest::buildAvi(spec));
  ASSERT_TRUE(avi);
  EXPECT_EQ(avi->stream(0).chunks.size(), 5000u);
}

// GStreamer's files: the reader gives the bytes GStreamer's demuxer gives.
std::string gst(const std::string& pipeline) {
  return "timeout 60 gst-launch-1.0 -q " + pipeline + " > /dev/null 2>&1";
}

TEST(AviReader, FilesGStreamerMakes) {
  struct Case {
    const char* video;  // caps after videotestsrc
    const char* audio;  // caps after audiotestsrc
    size_t flippedRow;  // GStreamer's demuxer turns bottom-up DIB rows of this size top-down
  };
  const Case cases[] = {
      {"video/x-raw,format=BGR,width=64,height=48,framerate=25/1",
       "audio/x-raw,format=S16LE,rate=8000,channels=2", 64 * 3},
      {"video/x-raw,format=I420,width=32,height=16,framerate=30/1",
       "audio/x-raw,format=U8,rate=11025,channels=1", 0},
      {"video/x-raw,format=YUY2,width=32,height=16,framerate=10/1 ! jpegenc",
       "audio/x-raw,format=S16LE,rate=22050,channels=1", 0},
  };
  qovtest::TempDir dir;
  const std::string path = dir.file("g.avi"), v = dir.file("v.bin"), a = dir.file("a.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    ASSERT_EQ(qovtest::runCommand(gst("videotestsrc num-buffers=5 ! " + std::string(c.video) +
                                      " ! avimux name=m ! filesink location=" + path +
                                      " audiotestsrc num-buffers=3 ! " + c.audio + " ! m.")),
              0);
    ASSERT_EQ(qovtest::runCommand(gst("filesrc location=" + path +
                                      " ! avidemux name=d d.video_0 ! queue ! filesink location=" +
                                      v + " d.audio_0 ! queue ! filesink location=" + a)),
              0);
    auto avi = AviFile::open(path.c_str());
    ASSERT_TRUE(avi);
    const int video = avi->findStream(kStreamVideo, 0), audio = avi->findStream(kStreamAudio, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(avi->indexKind(), IndexKind::Idx1);
    EXPECT_EQ(avi->stream(size_t(video)).length(), 5u);
    AviBytes frames, data;
    for (size_t i = 0; i < avi->stream(size_t(video)).chunks.size(); ++i) {
      ASSERT_TRUE(avi->readChunk(size_t(video), i, data));
      if (c.flippedRow)
        for (size_t row = data.size(); row >= c.flippedRow; row -= c.flippedRow)
          frames.insert(frames.end(), data.begin() + ptrdiff_t(row - c.flippedRow),
                        data.begin() + ptrdiff_t(row));
      else
        frames.insert(frames.end(), data.begin(), data.end());
    }
    EXPECT_EQ(frames, qovtest::readFile(v));
    const auto& s = avi->stream(size_t(audio));
    AviBytes sound(size_t(s.totalBytes));
    uint64_t bytes = 0, samples = 0;
    ASSERT_TRUE(avi->readSamples(size_t(audio), 0, s.length(), sound.data(), sound.size(), &bytes,
                                 &samples));
    EXPECT_EQ(samples, s.length());
    EXPECT_EQ(sound, qovtest::readFile(a));
  }
}

}  // namespace
