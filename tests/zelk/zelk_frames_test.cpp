// Stepping and seeking through Zelk movies, and how their bytes are read:
// memory mode and the read-ahead ring deliver the same frames; the ring's
// edge cases; opening from a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "zelk/zelk_io.h"
#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

TEST(ZelkFrames, NextWrapsAndGotoClamps) {
  MovieFiles files;
  ZelkMovie* h = files.open(qovtest::zelkFile(plainMovie(4, 30)));
  ASSERT_NE(h, nullptr);
  for (uint32_t want : {1u, 2u, 3u, 4u, 1u, 2u}) {
    EXPECT_EQ(h->CurrentFrame, want);
    EXPECT_EQ(loadedVideo(h), videoOf(want, 30));
    EXPECT_EQ(h->CurrentFrameSize, videoOf(want, 30).size());
    ZelkNextFrame(h);
  }
  EXPECT_EQ(h->PreviousFrame, 2u);
  ZelkGoto(h, 0, 1);
  EXPECT_EQ(h->CurrentFrame, 1u);
  ZelkGoto(h, 99, 1);
  EXPECT_EQ(h->CurrentFrame, 4u);
  EXPECT_EQ(loadedVideo(h), videoOf(4, 30));
  ZelkClose(h);
}

// Key frames at 1, 5 and 9 of 12. Each case: frames stepped to (decoding
// each) before the seek, the seek, and the frames the seek decodes.
TEST(ZelkFrames, GotoDecodesFromTheKeyFrameOrTheCurrentFrame) {
  struct Case {
    uint32_t before;  // decode frames 1 .. before first (0: nothing)
    uint32_t frame, flags;
    uint64_t decodes;  // by the seek
    uint32_t lastDecoded;
  } cases[] = {
      {0, 7, 0, 2, 6},    // key frame 5: decodes 5 and 6
      {0, 5, 0, 0, 0},    // a key frame itself: nothing to decode
      {0, 12, 0, 3, 11},  // from 9
      {0, 4, 0, 3, 3},    // from 1
      {2, 4, 0, 1, 3},    // frame 2 is current and decoded: decodes 3 only
      {6, 8, 0, 1, 7},    // from the current frame 6 (decoded), not from key frame 5
      {7, 6, 0, 1, 5},    // backwards: from key frame 5
      {0, 7, 1, 0, 0},    // load only
      {3, 1, 1, 0, 3},    // the inputs' reset
      {0, 7, 3, 2, 6},    // bit 1 with bit 0: seeks like flags 0
  };
  MovieFiles files;
  const std::string path = files.write(qovtest::zelkFile(plainMovie(12, 50, 4)));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.frame << " flags " << c.flags);
    ZelkMovie* h = ZelkOpen(path.c_str(), kZelkGraphicsByName);
    ASSERT_NE(h, nullptr);
    for (uint32_t f = 1; f <= c.before; ++f) {
      if (f > 1) ZelkNextFrame(h);
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
    }
    const uint64_t before = h->FramesDecoded;
    ZelkGoto(h, c.frame, c.flags);
    EXPECT_EQ(h->CurrentFrame, c.frame);
    EXPECT_EQ(loadedVideo(h), videoOf(c.frame, 50));
    EXPECT_EQ(h->FramesDecoded - before, c.decodes);
    EXPECT_EQ(h->LastDecoded, c.lastDecoded);
    ZelkClose(h);
  }
}

TEST(ZelkFrames, DecodeOncePerLoadedFrameAndAlternateSets) {
  MovieFiles files;
  ZelkMovie* h = files.open(qovtest::zelkFile(plainMovie(3, 20, 2)));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->FrameBuffers->CurrentSet, 0u);
  EXPECT_EQ(ZelkDecodeFrame(h), 0u);
  EXPECT_EQ(ZelkDecodeFrame(h), 0u);
  EXPECT_EQ(h->FramesDecoded, 1u);
  EXPECT_EQ(h->FrameBuffers->CurrentSet, 1u);
  ZelkNextFrame(h);
  ZelkDecodeFrame(h);
  EXPECT_EQ(h->FrameBuffers->CurrentSet, 0u);
  // With video decoding off the frame counts as decoded, but no video work
  // is done.
  h->VideoDecodingOn = 0;
  ZelkNextFrame(h);
  EXPECT_EQ(ZelkDecodeFrame(h), 0u);
  EXPECT_EQ(h->FramesDecoded, 2u);
  EXPECT_EQ(h->LastDecoded, 3u);
  ZelkClose(h);
}

// 60 frames of about 3000 bytes: at 15 frames a second one second is about 46000 bytes
// and the ring 49152; at 100 frames a second every frame is in one second
// and the movie is read whole.
qovtest::ZelkMovie sixtyFrames(uint32_t fps) {
  qovtest::ZelkMovie m = plainMovie(60, 3000, 5);
  m.rateNumerator = fps;
  return m;
}

std::vector<Bytes> walk(ZelkMovie* h, uint32_t steps) {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < steps; ++i) {
    EXPECT_EQ(ZelkDecodeFrame(h), 0u);
    out.push_back(loadedVideo(h));
    if (i == steps / 2) ZelkGoto(h, 1, 1);
    if (i == steps / 3) ZelkGoto(h, 17, 0);
    ZelkNextFrame(h);
  }
  return out;
}

TEST(ZelkFrames, MemoryModeAndRingDeliverTheSameBytes) {
  MovieFiles files;
  ZelkMovie* ring =
      ZelkOpen(files.write(qovtest::zelkFile(sixtyFrames(15)), "r").c_str(), kZelkGraphicsByName);
  ZelkMovie* memory =
      ZelkOpen(files.write(qovtest::zelkFile(sixtyFrames(100)), "m").c_str(), kZelkGraphicsByName);
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(ring->Flags & kZelkMemoryMode, 0u);
  EXPECT_EQ(ring->ReadAheadSize, 15 * videoOf(1, 3000).size());
  EXPECT_EQ(ring->Io.RingSize, 49152u);
  EXPECT_EQ(memory->Flags & kZelkMemoryMode, kZelkMemoryMode);
  EXPECT_EQ(memory->Io.File, -1);  // closed once everything was read
  const std::vector<Bytes> a = walk(ring, 150), b = walk(memory, 150);
  EXPECT_EQ(a, b);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(a[i], videoOf(static_cast<uint32_t>(i + 1), 3000));
  EXPECT_EQ(ring->ReadError, 0u);
  ZelkClose(ring);
  ZelkClose(memory);
}

TEST(ZelkFrames, RingFilledAtOpenServesFramesWithoutTheFile) {
  MovieFiles files;
  ZelkMovie* h = files.open(qovtest::zelkFile(sixtyFrames(15)));
  ASSERT_NE(h, nullptr);
  // Filled to the brim after frame 1.
  EXPECT_EQ(h->Io.Held, 49152u);
  const uint64_t reads = h->Io.FileReads;
  for (uint32_t f = 2; f <= 16; ++f) {
    ZelkNextFrame(h);
    EXPECT_EQ(loadedVideo(h), videoOf(f, 3000));
  }
  EXPECT_EQ(h->Io.FileReads, reads);
  // A decode tops the ring up by one block once it holds less than three
  // quarters of a second's bytes.
  ZelkDecodeFrame(h);
  EXPECT_EQ(h->Io.FileReads, reads + 1);
  EXPECT_EQ(h->Io.Held, 49152u - 15 * videoOf(1, 3000).size() + 16384);
  ZelkClose(h);
}

TEST(ZelkFrames, SeekingBackEmptiesTheRingAndRereads) {
  MovieFiles files;
  const qovtest::ZelkMovie m = sixtyFrames(15);
  const Bytes file = qovtest::zelkFile(m);
  ZelkMovie* h = files.open(file);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 30; ++i) {
    ZelkDecodeFrame(h);
    ZelkNextFrame(h);
  }
  const uint64_t reads = h->Io.FileReads;
  ZelkGoto(h, 1, 1);
  EXPECT_EQ(loadedVideo(h), videoOf(1, 3000));
  EXPECT_EQ(h->Io.FileReads, reads + 1);
  EXPECT_EQ(h->Io.Held, 0u);
  EXPECT_EQ(h->Io.LogicalPos, qovtest::zelkFrameOffset(file, m, 2));
  ZelkNextFrame(h);
  EXPECT_EQ(loadedVideo(h), videoOf(2, 3000));
  ZelkClose(h);
}

// A file cut inside frame 40 (through the ring, past what it read at open,
// and in memory mode): the frames before it play, its read sets the read
// error, and from then on nothing decodes.
TEST(ZelkFrames, CutFrameSetsTheReadError) {
  MovieFiles files;
  for (uint32_t fps : {15u, 100u}) {
    SCOPED_TRACE(fps);
    const qovtest::ZelkMovie m = sixtyFrames(fps);
    Bytes file = qovtest::zelkFile(m);
    file.resize(qovtest::zelkFrameOffset(file, m, 40) + 1000);
    ZelkMovie* h = files.open(file);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ((h->Flags & kZelkMemoryMode) != 0, fps == 100);
    for (uint32_t f = 1; f < 40; ++f) {
      ASSERT_EQ(ZelkDecodeFrame(h), 0u) << f;
      ASSERT_EQ(loadedVideo(h), videoOf(f, 3000)) << f;
      ZelkNextFrame(h);
    }
    EXPECT_EQ(h->ReadError, 1u);
    EXPECT_EQ(ZelkDecodeFrame(h), 1u);
    ZelkNextFrame(h);
    EXPECT_EQ(ZelkDecodeFrame(h), 1u);
    ZelkGoto(h, 1, 1);
    EXPECT_EQ(ZelkDecodeFrame(h), 1u);
    ZelkClose(h);
  }
}

// A movie inside another file, opened from a descriptor at its first byte:
// the ring is not filled at open, the descriptor keeps its position and
// stays open after the close.
TEST(ZelkFrames, OpenFromADescriptor) {
  MovieFiles files;
  Bytes file(1000, 0xEE);
  const Bytes movie = qovtest::zelkFile(sixtyFrames(15));
  file.insert(file.end(), movie.begin(), movie.end());
  file.resize(file.size() + 500, 0xDD);
  const int fd = ::open(files.write(file).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  for (uint32_t flags : {kZelkGraphicsByHandle, kZelkSoundByHandle}) {
    ZelkMovie* h = ZelkOpen(nullptr, flags, fd);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Io.Base, 1000u);
    EXPECT_EQ(h->Io.Held, 0u);
    EXPECT_EQ(h->FrameCount, 60u);
    for (uint32_t f = 1; f <= 60; ++f) {
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
      ASSERT_EQ(loadedVideo(h), videoOf(f, 3000)) << f;
      ZelkNextFrame(h);
    }
    ZelkClose(h);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1000);
  }
  // A small movie is read whole; the descriptor still stays the caller's.
  Bytes small(10, 1);
  const Bytes four = qovtest::zelkFile(plainMovie(4, 30));
  small.insert(small.end(), four.begin(), four.end());
  const int fd2 = ::open(files.write(small, "s").c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd2, 10, SEEK_SET), 10);
  ZelkMovie* h = ZelkOpen(nullptr, kZelkGraphicsByHandle, fd2);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->Flags & kZelkMemoryMode);
  ZelkNextFrame(h);
  EXPECT_EQ(loadedVideo(h), videoOf(2, 30));
  ZelkClose(h);
  EXPECT_NE(::fcntl(fd2, F_GETFD), -1);
  ::close(fd2);
  ::close(fd);
}

// The reading layer alone: a movie shorter than one fill step never fills
// the ring, and every frame read goes to the file.
TEST(ZelkIo, MovieUnderOneStepReadsStraightFromTheFile) {
  MovieFiles files;
  Bytes bytes(16000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 7);
  const std::string path = files.write(bytes);
  ZelkIo io;
  ASSERT_TRUE(zelkIoOpenName(io, path.c_str()));
  std::vector<uint8_t> ring(3 * kZelkFillStep + 100);
  zelkIoSetRing(io, ring.data(), ring.size(), bytes.size());
  EXPECT_EQ(io.RingSize, 3 * kZelkFillStep);
  EXPECT_EQ(zelkIoFillStep(io), 0u);
  std::vector<uint8_t> got(1000);
  for (uint32_t at : {0u, 1000u, 5000u, 15000u}) {
    EXPECT_EQ(zelkIoReadFrame(io, at, got.data(), 1000), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at));
  }
  EXPECT_EQ(io.FileReads, 4u);
  EXPECT_EQ(io.Held, 0u);
  // Past the end: the bytes that are there, and the error.
  EXPECT_EQ(zelkIoReadFrame(io, 15500, got.data(), 1000), 500u);
  EXPECT_EQ(io.Error, 1u);
  EXPECT_EQ(zelkIoReadFrame(io, 0, got.data(), 10), 0u);
  zelkIoClose(io);
}

// Reads that wrap around the ring's end and skips forward inside it.
TEST(ZelkIo, RingWrapsAndSkipsForward) {
  MovieFiles files;
  Bytes bytes(10 * kZelkFillStep);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
  const std::string path = files.write(bytes);
  ZelkIo io;
  ASSERT_TRUE(zelkIoOpenName(io, path.c_str()));
  std::vector<uint8_t> ring(2 * kZelkFillStep);
  zelkIoSetRing(io, ring.data(), ring.size(), bytes.size());
  std::vector<uint8_t> got(20000);
  uint64_t at = 0;
  for (uint32_t n : {10000u, 3000u, 20000u, 7u, 12000u, 20000u}) {
    while (zelkIoFillStep(io)) {
    }
    at += 100;  // a skip forward within what the ring holds
    ASSERT_EQ(zelkIoReadFrame(io, at, got.data(), n), n);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + at)) << at;
    at += n;
    EXPECT_EQ(io.Held, io.FilePos - io.LogicalPos);
  }
  EXPECT_EQ(io.Error, 0u);
  zelkIoClose(io);
}

}  // namespace
