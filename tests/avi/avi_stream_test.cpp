// AVI streams over the reader: opening by type and number, information,
// format blocks with palette changes, and decompressed frames.
#include "platform/avi/avi_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/avi_riff_writer.h"
#include "support/tempdir.h"

namespace {

using qov::avi::AviStream;
using qov::avi::FrameGetter;
using qov::avi::kStreamAudio;
using qov::avi::kStreamVideo;
using qovtest::AviBytes;
using qovtest::AviIndex;
using qovtest::AviTestFile;
using qovtest::AviTestStream;

// The palette-change movie with its sound stream first and an NTSC rate.
AviTestFile paletteMovie() {
  AviTestFile f = qovtest::paletteChangeAvi();
  f.streams[0].scale = 1001;
  f.streams[0].rate = 30000;
  std::swap(f.streams[0], f.streams[1]);
  return f;
}

// The video stream of a movie written from `bytes` in a folder of its own,
// with its frame getter (null when either does not open), and the reads made
// since it opened.
struct OpenedVideo {
  explicit OpenedVideo(const AviBytes& bytes) {
    const std::string path = dir.file("video.avi");
    qovtest::writeFile(path, bytes);
    video = AviStream::openFromFile(path.c_str(), kStreamVideo, 0);
    if (video) getter = FrameGetter::open(*video);
    if (getter) readsAtOpen = video->file().readCount();
  }
  uint64_t readsSinceOpen() const { return video->file().readCount() - readsAtOpen; }

  qovtest::TempDir dir;
  std::unique_ptr<AviStream> video;
  std::unique_ptr<FrameGetter> getter;
  uint64_t readsAtOpen = 0;
};

TEST(AviStream, OpenInformationAndPaletteChanges) {
  qovtest::TempDir dir;
  const std::string path = dir.file("p.avi");
  qovtest::writeFile(path, qovtest::buildAvi(paletteMovie()));
  EXPECT_FALSE(AviStream::openFromFile(path.c_str(), kStreamVideo, 1));
  EXPECT_FALSE(AviStream::openFromFile(dir.file("none.avi").c_str(), kStreamVideo, 0));
  ASSERT_TRUE(AviStream::openFromFile(path.c_str(), kStreamAudio, 0));
  auto video = AviStream::openFromFile(path.c_str(), kStreamVideo, 0);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->number(), 1u);
  const qov::avi::StreamInfo info = video->info();
  EXPECT_EQ(info.rate, 30000u);
  EXPECT_EQ(info.scale, 1001u);
  EXPECT_EQ(info.right, 4);
  EXPECT_EQ(info.bottom, 2);
  EXPECT_EQ(info.length, 3u);  // the palette change is no frame

  // The format block at frame 0 has the stored colours, from frame 1 on
  // the changed one.
  const AviBytes white = {255, 255, 255, 0}, red = {0, 0, 255, 0};
  const AviBytes before = video->readFormat(0), after = video->readFormat(2);
  ASSERT_EQ(before.size(), 48u);
  ASSERT_EQ(after.size(), 48u);
  EXPECT_EQ(AviBytes(before.begin() + 44, before.end()), white);
  EXPECT_EQ(AviBytes(after.begin() + 44, after.end()), red);

  auto getter = FrameGetter::open(*video);
  ASSERT_TRUE(getter);
  const auto colour1 = [&](const uint8_t* dib) { return AviBytes(dib + 44, dib + 48); };
  const auto pixels = [&](const uint8_t* dib) {
    return AviBytes(dib + 40 + 1024, dib + 40 + 1024 + 8);
  };
  // Out of order: 2, 0, 1 (a repeat of 0 with the new colours).
  const uint8_t* dib = getter->getFrame(2);
  ASSERT_TRUE(dib);
  EXPECT_EQ(pixels(dib), (AviBytes{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(colour1(dib), red);
  ASSERT_TRUE(dib = getter->getFrame(0));
  EXPECT_EQ(pixels(dib), (AviBytes{0, 1, 0, 1, 1, 0, 1, 0}));
  EXPECT_EQ(colour1(dib), white);
  ASSERT_TRUE(dib = getter->getFrame(1));
  EXPECT_EQ(pixels(dib), (AviBytes{0, 1, 0, 1, 1, 0, 1, 0}));
  EXPECT_EQ(colour1(dib), red);
  EXPECT_FALSE(getter->getFrame(3));
}

// Playing on through a movie reads each palette change once, not all those
// before the frame at every frame.
TEST(AviStream, PlayingReadsEachPaletteChangeOnce) {
  constexpr size_t kChanges = 4000, kFrames = 4000;
  AviTestFile f;
  AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 8, 0, {0, 0, 0, 0, 255, 255, 255, 0});
  for (size_t i = 0; i < kChanges; ++i) {
    v.chunks.push_back({1, 1, 0, 0, uint8_t(i), 0, 0, 0});
    v.chunkKinds.push_back("pc");
  }
  v.chunks.push_back(AviBytes(8, 1));
  v.chunkKinds.push_back("db");
  v.chunks.push_back({1, 1, 0, 0, 7, 0, 0, 0});  // entry 1 = red 7 from frame 1
  v.chunkKinds.push_back("pc");
  for (size_t i = 1; i < kFrames; ++i) {
    v.chunks.push_back(AviBytes(8, 1));
    v.chunkKinds.push_back("db");
  }
  f.streams = {v};
  const OpenedVideo opened(qovtest::buildAvi(f));
  ASSERT_TRUE(opened.getter);
  FrameGetter& getter = *opened.getter;
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    const uint8_t* dib = getter.getFrame(frame);
    ASSERT_TRUE(dib);
    const uint8_t* colour1 = dib + 40 + 4;
    EXPECT_EQ(colour1[2], frame == 0 ? uint8_t(kChanges - 1) : 7) << frame;
  }
  // A frame and each change once, give or take: re-reading the changes
  // before every frame would be millions of reads.
  EXPECT_LE(opened.readsSinceOpen(), 4 * (kFrames + kChanges));
}

// Playing on through zero-length frames takes each from the one before, not
// from the last stored picture again.
TEST(AviStream, PlayingThroughZeroLengthFramesGoesOn) {
  constexpr size_t kFrames = 40000;
  AviTestFile f;
  AviTestStream v;
  v.format = qovtest::bitmapFormat(4, 2, 8, 0, {0, 0, 0, 0, 255, 255, 255, 0});
  v.chunks.assign(kFrames, {});
  v.chunks[0] = AviBytes(8, 1);
  f.streams = {v};
  const OpenedVideo opened(qovtest::buildAvi(f));
  ASSERT_TRUE(opened.getter);
  FrameGetter& getter = *opened.getter;
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    const uint8_t* dib = getter.getFrame(frame);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib[40 + 256 * 4], 1) << frame;
  }
  // A look at each frame, not a walk back over the whole run of empty
  // frames before it at every frame (hundreds of millions of reads).
  EXPECT_LE(opened.readsSinceOpen(), 2 * kFrames);
}

// Uncompressed frames whose stored rows are the bitmap's (8-bit indexes and
// 32-bit pixels, bottom-up) come out exactly as stored, padding included, in
// one read a frame; top-down ones and 24-bit ones come out as their rows say.
// A frame a row short fails.
TEST(AviStream, UncompressedFramesAsStored) {
  struct Case {
    uint16_t bits;
    bool topDown;
  };
  constexpr int32_t kWidth = 5, kHeight = 3;
  for (const Case c : {Case{8, false}, Case{32, false}, Case{32, true}, Case{24, false}}) {
    SCOPED_TRACE(testing::Message() << c.bits << (c.topDown ? " top-down" : ""));
    const size_t pitch = (size_t{kWidth} * c.bits + 31) / 32 * 4;
    AviTestFile f;
    AviTestStream v;
    v.format = qovtest::bitmapFormat(kWidth, c.topDown ? -kHeight : kHeight, c.bits, 0,
                                     c.bits == 8 ? AviBytes(1024, 9) : AviBytes{});
    for (uint8_t frame = 0; frame < 2; ++frame) {
      AviBytes rows(pitch * kHeight);
      for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(frame * 100 + i);
      v.chunks.push_back(rows);
    }
    v.chunks.push_back(AviBytes(pitch * (kHeight - 1), 1));
    f.streams = {v};
    const OpenedVideo opened(qovtest::buildAvi(f));
    ASSERT_TRUE(opened.getter);
    FrameGetter& getter = *opened.getter;
    const qov::avi::Decompressor& d = getter.decompressor();
    for (size_t frame = 0; frame < 2; ++frame) {
      ASSERT_TRUE(getter.getFrame(frame));
      const AviBytes& stored = v.chunks[frame];
      for (size_t r = 0; r < kHeight; ++r) {
        const uint8_t* got = d.pixels() + (c.topDown ? kHeight - 1 - r : r) * d.pitch();
        const uint8_t* row = stored.data() + r * pitch;
        for (size_t x = 0; x < size_t{kWidth}; ++x) {
          const size_t in = x * c.bits / 8, out = x * d.bitCount() / 8;
          ASSERT_EQ(std::memcmp(got + out, row + in, c.bits == 8 ? 1 : 3), 0) << frame << r << x;
          if (c.bits != 8) {
            ASSERT_EQ(got[out + 3], c.bits == 32 ? row[in + 3] : 0);
          }
        }
        if (c.bits == 8) {
          ASSERT_EQ(std::memcmp(got, row, pitch), 0);  // the padding too
        }
      }
    }
    EXPECT_EQ(opened.readsSinceOpen(), 2u);
    EXPECT_FALSE(getter.getFrame(2));
  }
}

// An index that names large chunks again and again (one chunk for every
// frame, two in turn, or chunks that overlap one another): playing it reads
// about as much as the file holds, not a large chunk at every frame.
TEST(AviStream, AnIndexNamingChunksOverAndOverReadsAboutTheFile) {
  constexpr uint32_t kSide = 32, kFrames = 3000;
  constexpr size_t kFrameBytes = kSide * kSide * 3;
  enum class Names { kOneChunk, kTwoInTurn, kOverlapping };
  for (const Names names : {Names::kOneChunk, Names::kTwoInTurn, Names::kOverlapping}) {
    AviTestFile f;
    AviTestStream v;
    v.format = qovtest::bitmapFormat(kSide, kSide, 24);
    v.chunks.assign(kFrames, {});
    v.chunks[0] = AviBytes(kFrameBytes, 0x11);
    v.chunks[1] = AviBytes(kFrameBytes, 0x22);
    f.streams = {v};
    f.width = f.height = kSide;
    AviBytes b = qovtest::buildAvi(f);
    // idx1 entries: id, flags, offset, size; the first two name the chunks.
    const size_t entries = qovtest::findFourcc(b, "idx1") + 8;
    const uint32_t first = qovtest::getLe32(b, entries + 8);
    for (uint32_t i = 1; i < kFrames; ++i) {
      const size_t e = entries + 16 * size_t{i};
      const uint32_t named = names == Names::kOneChunk ? first
                             : names == Names::kTwoInTurn
                                 ? qovtest::getLe32(b, entries + 16 * (i % 2) + 8)
                                 : first + 4 * i;
      qovtest::putLe32(b, e + 8, named);
      qovtest::putLe32(b, e + 12, uint32_t(kFrameBytes));
    }
    const OpenedVideo opened(b);
    ASSERT_TRUE(opened.getter);
    EXPECT_EQ(opened.video->length(), kFrames);
    FrameGetter& getter = *opened.getter;
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
      const uint8_t* dib = getter.getFrame(frame);
      ASSERT_TRUE(dib) << frame;
      if (names == Names::kOneChunk) {
        ASSERT_EQ(getter.decompressor().pixels()[0], 0x11) << frame;
      }
    }
    // No more frames read than the file holds bytes for; reading the chunk at
    // each frame would be kFrames reads.
    EXPECT_LE(opened.readsSinceOpen(), b.size() / kFrameBytes + 2) << int(names);
  }
}

TEST(AviStream, NoDecoderForAnUnknownCodec) {
  AviTestFile f = paletteMovie();
  f.streams[1].format = qovtest::bitmapFormat(4, 2, 24, qov::avi::makeFourcc('X', 'Y', 'Z', 'W'));
  qovtest::TempDir dir;
  const std::string path = dir.file("x.avi");
  qovtest::writeFile(path, qovtest::buildAvi(f));
  auto video = AviStream::openFromFile(path.c_str(), kStreamVideo, 0);
  ASSERT_TRUE(video);
  EXPECT_FALSE(FrameGetter::open(*video));
}

// GStreamer's raw BGR frames, decoded to 32 bits bottom-up, are GStreamer's
// own decoded pictures (which are top-down); its Motion-JPEG frames decode
// to the picture's size.
TEST(AviStream, FramesOfFilesGStreamerMakes) {
  qovtest::TempDir dir;
  const std::string path = dir.file("g.avi"), raw = dir.file("raw.bin");
  const auto run = [](const std::string& pipeline) {
    return qovtest::runCommand("timeout 60 gst-launch-1.0 -q " + pipeline + " > /dev/null 2>&1");
  };
  ASSERT_EQ(
      run("videotestsrc num-buffers=3 pattern=smpte ! "
          "video/x-raw,format=BGR,width=36,height=16,framerate=25/1 ! avimux ! filesink location=" +
          path),
      0);
  ASSERT_EQ(run("filesrc location=" + path +
                " ! avidemux ! videoconvert ! video/x-raw,format=BGR ! filesink location=" + raw),
            0);
  const AviBytes expected = qovtest::readFile(raw);
  const size_t w = 36, h = 16, pitch = w * 3;
  ASSERT_EQ(expected.size(), 3 * pitch * h);
  auto video = AviStream::openFromFile(path.c_str(), kStreamVideo, 0);
  ASSERT_TRUE(video);
  auto getter = FrameGetter::open(*video);
  ASSERT_TRUE(getter);
  for (size_t f = 0; f < 3; ++f) {
    const uint8_t* dib = getter->getFrame(f);
    ASSERT_TRUE(dib);
    ASSERT_EQ(getter->decompressor().bitCount(), 32u);
    const uint8_t* pixels = getter->decompressor().pixels();
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* ours = pixels + (h - 1 - y) * getter->decompressor().pitch() + x * 4;
        const uint8_t* theirs = expected.data() + f * pitch * h + y * pitch + x * 3;
        ASSERT_EQ(std::memcmp(ours, theirs, 3), 0) << "frame " << f << " at " << x << "," << y;
      }
  }

  ASSERT_EQ(
      run("videotestsrc num-buffers=2 ! video/x-raw,width=32,height=16,framerate=25/1 ! jpegenc ! "
          "avimux ! filesink location=" +
          path),
      0);
  video = AviStream::openFromFile(path.c_str(), kStreamVideo, 0);
  ASSERT_TRUE(video);
  getter = FrameGetter::open(*video);
  ASSERT_TRUE(getter);
  ASSERT_TRUE(getter->getFrame(1));
  EXPECT_EQ(getter->decompressor().width(), 32);
  EXPECT_EQ(getter->decompressor().height(), 16);
}

}  // namespace
