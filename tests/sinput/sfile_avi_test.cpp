// The AVI sound source: GStreamer's files in several PCM formats read back
// through SFileGet with the bytes GStreamer's demuxer gives; the extensible
// PCM format, the track as an index among the audio streams, and trimming
// in samples with frame times from the picture stream, on files written by
// hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qovutil/sfile.h"
#include "support/avi_riff_writer.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

using qovtest::AviBytes;

qovtest::SFilePtr openSound(const std::string& path, int32_t start = 0, int32_t end = 0,
                            uint32_t track = 0) {
  return qovtest::SFilePtr(SFileOpen(path.c_str(), 0, 0, 0, start, end, track, 0, 0, 0, nullptr));
}

TEST(SFileAvi, GStreamerFilesReadBackExactly) {
  const char* formats[] = {"format=S16LE,rate=22050,channels=2", "format=U8,rate=8000,channels=1",
                           "format=S16LE,rate=44100,channels=1"};
  qovtest::TempDir dir;
  const std::string path = dir.file("s.avi"), raw = dir.file("s.raw");
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    ASSERT_EQ(qovtest::runCommand(
                  "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=4 ! "
                  "video/x-raw,format=I420,width=32,height=16,framerate=10/1 ! avimux name=m ! "
                  "filesink location=" +
                  path + " audiotestsrc num-buffers=4 ! audio/x-raw," + format +
                  " ! m. > /dev/null 2>&1"),
              0);
    ASSERT_EQ(qovtest::runCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + path +
                                  " ! avidemux ! audio/x-raw ! filesink location=" + raw +
                                  " > /dev/null 2>&1"),
              0);
    auto s = openSound(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Kind, uint32_t(SFILE_KIND_AVI));
    EXPECT_STREQ(s->TypeName, "AVI");
    const AviBytes expected = qovtest::readFile(raw);
    EXPECT_EQ(s->Total, expected.size());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {1000, 37, 4096}), expected);
  }
}

AviBytes counting16(size_t samples, uint16_t from) {
  AviBytes b;
  for (size_t i = 0; i < samples; ++i) {
    b.push_back(uint8_t(from + i));
    b.push_back(uint8_t((from + i) >> 8));
  }
  return b;
}

// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
AviBytes extensiblePcm(uint32_t rate, uint16_t bits, uint16_t channels) {
  AviBytes f = qovtest::waveFormatEx(rate, bits, channels, 0xFFFE);
  f[16] = 22;  // extra bytes
  const uint8_t tail[24] = {uint8_t(bits), 0, 4,    0, 0, 0,    1, 0,    0,    0,    0, 0,
                            0x10,          0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71, 0, 0};
  f.insert(f.end(), tail, tail + 22);
  return f;
}

// A 10 frames-a-second picture stream and two 16-bit mono sound streams of
// 1000 samples a second: the first counts from 0, the second from 5000.
qovtest::AviTestFile twoTracks() {
  qovtest::AviTestFile f;
  qovtest::AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 8);
  v.rate = 10;
  v.chunks.assign(10, AviBytes(8, 0));
  f.streams.push_back(v);
  for (uint16_t from : {uint16_t(0), uint16_t(5000)}) {
    qovtest::AviTestStream a;
    a.type = "auds";
    a.chunkKind = "wb";
    a.rate = 1000;
    a.sampleSize = 2;
    a.format = extensiblePcm(1000, 16, 1);
    for (uint16_t c = 0; c < 10; ++c)
      a.chunks.push_back(counting16(100, uint16_t(from + c * 100)));
    f.streams.push_back(a);
  }
  return f;
}

TEST(SFileAvi, TracksExtensiblePcmAndTrimming) {
  qovtest::TempDir dir;
  const std::string path = dir.file("t.avi");
  qovtest::writeFile(path, qovtest::buildAvi(twoTracks()));
  {
    auto s = openSound(path, 0, 0, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SrcRate, 1000u);
    EXPECT_EQ(s->SrcBits, 16u);
    EXPECT_EQ(qovtest::readAllSound(s.get(), {333}), counting16(1000, 5000));
  }
  EXPECT_FALSE(openSound(path, 0, 0, 2));  // no third audio stream
  {
    // From frame 3 to frame 5, counted from 1 (100 ms a frame): samples
    // 200 to 499.
    auto s = openSound(path, -3, -5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->AviStartPos, 200);
    EXPECT_EQ(qovtest::readAllSound(s.get(), {64}), counting16(300, 200));
    // Reset goes back to the trimmed start.
    SFileReset(s.get());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), counting16(300, 200));
  }
  {
    // A start past the end: neither start nor end applies.
    auto s = openSound(path, 5000, 6000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Total, 2000u);
  }
}

TEST(SFileAvi, DeclinesWhatIsNotPcm) {
  qovtest::TempDir dir;
  const std::string path = dir.file("n.avi");
  qovtest::AviTestFile f = twoTracks();
  f.streams.resize(2);
  f.streams[1].format = qovtest::waveFormatEx(1000, 16, 1, 0x55);  // compressed
  qovtest::writeFile(path, qovtest::buildAvi(f));
  EXPECT_FALSE(openSound(path));
  f.streams[1].noFormat = true;
  qovtest::writeFile(path, qovtest::buildAvi(f));
  EXPECT_FALSE(openSound(path));
}

}  // namespace
