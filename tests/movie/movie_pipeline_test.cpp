// The movie layer against GStreamer's own decoding of the same files.
#include "ginput/platform/movie_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "support/movie_fixtures.h"
#include "support/tempdir.h"

namespace {

using qov::movie::Media;
using qov::movie::MoviePipeline;
using qov::movie::OpenError;
using qov::movie::OpenOptions;
using qov::movie::Pull;
using qov::movie::Sample;

// Checks opened movies against reference frames and sound obtained separately from GStreamer for
// the same fixture files. Table rows pair a fixture with the facts expected of it, and each
// comparison test opens a row through the shared helper, checks the reported format, pulls samples
// to the end, then seeks and compares again. The last test covers opens that must return null with
// a message. Pipelines are held by unique_ptr, so one is gone before the next row opens its own.
std::unique_ptr<MoviePipeline> openFor(const std::string& path, Media media,
                                       OpenError* error = nullptr) {
  OpenOptions o;
  o.media = media;
  return MoviePipeline::open(path, o, error);
}

struct VideoCase {
  const char* name;
  // A pointer to member, so the static table can name a fixture without building it; the path is
  // read with `.*` when the test runs.
  std::string qovtest::Movies::*movie;
  uint32_t rateNum, rateDen;
  int frames;
  const char* container;
  const char* codec;
  bool sound;
};

const VideoCase kVideo[] = {
    {"vp8", &qovtest::Movies::vp8Vorbis, 25, 1, 10, "video/webm", "video/x-vp8", true},
    {"vp9", &qovtest::Movies::vp9Opus, 30, 1, 12, "video/webm", "video/x-vp9", true},
    {"theora", &qovtest::Movies::theoraOgg, 25, 1, 10, "video/ogg", "video/x-theora", true},
    {"rawavi", &qovtest::Movies::rawAvi, 10, 1, 8, "video/x-msvideo", "video/x-raw", false},
};

TEST(MovieVideo, FramesEqualGStreamersOwnDecodeAndRewind) {
  // An ASSERT failure returns from the whole test, so later rows do not run; an EXPECT failure
  // lets them go on.
  for (const VideoCase& c : kVideo) {
    SCOPED_TRACE(c.name);
    const std::string& path = qovtest::testMovies().*c.movie;
    ASSERT_FALSE(path.empty());
    std::vector<std::string> want;
    ASSERT_TRUE(qovtest::gstFrames(path, 64, 48, want));
    ASSERT_EQ(static_cast<int>(want.size()), c.frames);

    OpenError e;
    auto p = openFor(path, Media::video, &e);
    ASSERT_NE(p, nullptr) << e.message;
    const auto& v = p->videoFormat();
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.bits, 32);
    EXPECT_EQ(v.format, qov::movie::PixelFormat::bgrx);
    EXPECT_EQ(v.rateNum, c.rateNum);
    EXPECT_EQ(v.rateDen, c.rateDen);
    // The pipeline was opened for video only, yet it must still report whether the file has sound.
    EXPECT_EQ(p->hasSound(), c.sound);
    EXPECT_TRUE(p->hasVideo());
    EXPECT_TRUE(p->canSeek());
    // Times are in units of 100 ns: 10 frames at 25/1 give 4,000,000, or 0.4 s, and the tolerance
    // of 1e4 is 1 ms.
    EXPECT_NEAR(static_cast<double>(p->duration()), c.frames * 1e7 * c.rateDen / c.rateNum, 1e4);
    EXPECT_EQ(p->description().containerType, c.container);
    ASSERT_FALSE(p->description().streams.empty());
    EXPECT_EQ(p->description().streams[0].mediaType, c.codec);

    Sample s;
    std::string err;
    // Starts below zero so that a first frame at time 0 passes the strictly-greater check.
    int64_t lastStart = -1;
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(p->pull(s, &err), Pull::sample) << i << err;
      ASSERT_EQ(s.size, want[i].size());
      // Compared inside EXPECT_TRUE so a mismatch prints the frame index, not the raw pixels.
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.data), s.size) == want[i]) << i;
      EXPECT_GT(s.start, lastStart);
      lastStart = s.start;
      EXPECT_FALSE(s.formatChanged);
    }
    EXPECT_EQ(p->pull(s, &err), Pull::end);
    // The end must be repeatable: a second pull gives the same answer, not an error.
    EXPECT_EQ(p->pull(s, &err), Pull::end);

    // Back to a middle frame, then to the start, after the end.
    const int mid = c.frames / 2;
    // Half way into the frame: a frame is the one whose span covers the time.
    ASSERT_TRUE(p->seek((2 * mid + 1) * int64_t{5000000} * c.rateDen / c.rateNum, &err)) << err;
    // For 10 frames at 25/1, mid is 5 and the target is 11 * 5,000,000 / 25 = 2,200,000, the
    // centre of frame 5, which spans 2,000,000 to 2,400,000.
    ASSERT_EQ(p->pull(s, &err), Pull::sample) << err;
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.data), s.size) == want[mid]);
    ASSERT_TRUE(p->seek(0, &err)) << err;
    ASSERT_EQ(p->pull(s, &err), Pull::sample) << err;
    EXPECT_EQ(s.start, 0);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.data), s.size) == want[0]);
  }
}

struct SoundCase {
  const char* name;
  std::string qovtest::Movies::*movie;
  uint32_t rate, channels;
};

// These are the files of the first three video rows, opened here for their other stream.
const SoundCase kSound[] = {
    {"vorbis", &qovtest::Movies::vp8Vorbis, 22050, 2},
    {"opus", &qovtest::Movies::vp9Opus, 48000, 1},
    {"ogg vorbis", &qovtest::Movies::theoraOgg, 44100, 1},
};

TEST(MovieSound, BytesEqualGStreamersOwnDecodeAndRewind) {
  for (const SoundCase& c : kSound) {
    SCOPED_TRACE(c.name);
    const std::string& path = qovtest::testMovies().*c.movie;
    std::string want;
    ASSERT_TRUE(qovtest::gstSound(path, 16, static_cast<int>(c.channels), want));
    OpenError e;
    auto p = openFor(path, Media::audio, &e);
    ASSERT_NE(p, nullptr) << e.message;
    EXPECT_EQ(p->audioFormat().rate, c.rate);
    EXPECT_EQ(p->audioFormat().bits, 16u);
    EXPECT_EQ(p->audioFormat().channels, c.channels);
    EXPECT_NEAR(static_cast<double>(p->duration()), 4e6, 1e4);
    // The seek that closes the first pass sets up the second, which must give the whole stream
    // again, byte for byte.
    for (int pass = 0; pass < 2; ++pass) {
      std::string got;
      Sample s;
      std::string err;
      Pull r;
      while ((r = p->pull(s, &err)) == Pull::sample) {
        // Joining the samples makes the comparison independent of where the pipeline cuts them.
        got.append(reinterpret_cast<const char*>(s.data), s.size);
      }
      // The loop stops on anything but a sample, so this tells a normal end from an error.
      EXPECT_EQ(r, Pull::end) << err;
      EXPECT_EQ(got.size(), want.size()) << "pass " << pass;
      EXPECT_TRUE(got == want) << "pass " << pass;
      ASSERT_TRUE(p->seek(0, &err)) << err;
    }
  }
}

TEST(MovieOpen, FailuresSayWhyAndEndQuickly) {
  qovtest::TempDir dir;
  const std::string noise = dir.file("noise.webm");
  std::vector<unsigned char> bytes(64 * 1024);
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  for (auto& b : bytes)
    b = static_cast<unsigned char>(rng());
  qovtest::writeFile(noise, bytes);
  const auto& m = qovtest::testMovies();
  struct Case {
    std::string path;
    Media media;
    // The exact message expected; an empty string accepts any message that is not empty.
    const char* says;
  } cases[] = {
      {m.rawAvi, Media::audio, "no sound stream"},
      {m.h264Mp4, Media::audio, "no sound stream"},
      {noise, Media::video, ""},
      {dir.file("absent.webm"), Media::video, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + c.says);
    const auto t0 = std::chrono::steady_clock::now();
    OpenError e;
    EXPECT_EQ(openFor(c.path, c.media, &e), nullptr);
    EXPECT_FALSE(e.message.empty());
    if (*c.says != '\0') {
      EXPECT_EQ(e.message, c.says);
    }
    // A limit that proves the failure is found, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

}  // namespace
