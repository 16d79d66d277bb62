// The DirectShow readers through the graphics and sound inputs, on movies
// made by gst-launch-1.0, against GStreamer's own decoding.
#include "ginput/platform/directshow_reader.h"
#include "ginput/platform/movie_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "qovutil/gfile.h"
#include "qovutil/sfile.h"
#include "support/gfile_test_helpers.h"
#include "support/movie_fixtures.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

namespace dshow = qov::dshow;
using qovtest::GFilePtr;
using qovtest::SFilePtr;
using qovtest::TempDir;

GFilePtr open32(const std::string& path, uint32_t first = 0, MessageCallback callback = nullptr) {
  return GFilePtr(GFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256, 0,
                            0, 2, nullptr, nullptr, callback));
}

// The delivered frame as BGRx bytes (alpha dropped), comparable with
// GStreamer's own BGRx decode.
std::string frameOf(const GFile& g) {
  std::string out;
  for (uint32_t y = 0; y < g.WindowHeight; ++y) {
    const uint8_t* row = g.OutBuffer + size_t(y) * g.OutPitch;
    for (uint32_t x = 0; x < g.WindowWidth; ++x) {
      out.append(reinterpret_cast<const char*>(row + 4 * x), 3);
      out.push_back('\0');
    }
  }
  return out;
}

std::vector<std::string> withoutAlpha(std::vector<std::string> frames) {
  for (std::string& f : frames) {
    for (size_t i = 3; i < f.size(); i += 4)
      f[i] = '\0';
  }
  return frames;
}

bool next(GFile* g) {
  return GFileGet(g, 0, 0, 0, 100, 1.0f, 0) == 1;
}

struct MovieCase {
  const char* name;
  std::string qovtest::Movies::*movie;
  uint32_t rateNum, rateDen, frames;
  bool sound;
};

// (Raw AVI is read by the library's own AVI reader, not here.)
const MovieCase kMovies[] = {
    {"vp8 vorbis webm", &qovtest::Movies::vp8Vorbis, 25, 1, 10, true},
    {"vp9 opus webm", &qovtest::Movies::vp9Opus, 30, 1, 12, true},
    {"theora vorbis ogg", &qovtest::Movies::theoraOgg, 25, 1, 10, true},
};

TEST(DirectShowPictures, OpenAndReadInOrderLikeGStreamer) {
  for (const MovieCase& c : kMovies) {
    SCOPED_TRACE(c.name);
    const std::string& path = qovtest::testMovies().*c.movie;
    std::vector<std::string> want;
    ASSERT_TRUE(qovtest::gstFrames(path, 64, 48, want));
    want = withoutAlpha(want);
    GFilePtr g = open32(path);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_DIRECTSHOW));
    EXPECT_STREQ(g->TypeName, "DirectShow");
    EXPECT_EQ(g->SourceWidth, 64u);
    EXPECT_EQ(g->SourceHeight, 48u);
    EXPECT_EQ(g->SourceRateNum, c.rateNum);
    EXPECT_EQ(g->SourceRateDen, c.rateDen);
    EXPECT_EQ(g->Frames, c.frames);
    EXPECT_EQ(g->HasSound, c.sound ? 1u : 0u);
    ASSERT_EQ(want.size(), c.frames);
    // At 30/1 the container keeps times in milliseconds: frame 2 starts at
    // 67 ms, 0.33 ms after its time at the rate, and is taken by the
    // tolerance (without it, frame 1 would show twice).
    for (uint32_t i = 0; i < c.frames; ++i) {
      ASSERT_TRUE(next(g.get()));
      EXPECT_TRUE(frameOf(*g) == want[i]) << "frame " << i;
    }
    // Back to the start, and a first-frame skip.
    GFileReset(g.get());
    ASSERT_TRUE(next(g.get()));
    EXPECT_TRUE(frameOf(*g) == want[0]);
    GFilePtr skipped = open32(path, 4);
    ASSERT_TRUE(skipped);
    ASSERT_TRUE(next(skipped.get()));
    EXPECT_TRUE(frameOf(*skipped) == want[3]);
  }
}

TEST(DirectShowPictures, StepsBackAndPastTheEnd) {
  const std::string& path = qovtest::testMovies().vp8Vorbis;
  std::vector<std::string> want;
  ASSERT_TRUE(qovtest::gstFrames(path, 64, 48, want));
  dshow::DSFile* f = dshow::DSFileOpen(path.c_str());
  ASSERT_NE(f, nullptr);
  const uint32_t frames = static_cast<uint32_t>(f->Frames);
  const uint32_t frameBytes = static_cast<uint32_t>(f->FileSize / frames);
  auto frameAt = [&](int32_t index) {
    f->FrameIndex = index;
    dshow::DSFileGet(f);
    EXPECT_EQ(f->FrameIndex, index + 1);
    EXPECT_EQ(f->FrameBytes, frameBytes);
    return std::string(reinterpret_cast<const char*>(f->Pixels), size_t(f->Pitch) * f->Height);
  };
  // Forward with a gap, back to a middle frame (a seek), back to 0 (a
  // fresh start), past the end (the last frame again).
  const int32_t order[] = {0, 1, 5, 2, 7, 0, 3, 9, 10, 14, 40};
  for (int32_t i : order) {
    SCOPED_TRACE(i);
    const size_t expected = std::min<size_t>(size_t(i), want.size() - 1);
    EXPECT_TRUE(frameAt(i) == want[expected]);
  }
  dshow::DSFileClose(f);
  dshow::DSFileClose(nullptr);
}

// A chained Ogg file whose second part has another picture size: the
// stream goes on into it, the change shows on the sample, and the pictures
// keep the size of the open (cut, or padded with black).
TEST(DirectShowPictures, AFormatChangeInTheStreamKeepsTheOpenSize) {
  TempDir dir;
  const std::string first = dir.file("a.ogg"), second = dir.file("b.ogg");
  for (const auto& [name, size] :
       {std::pair{first, "width=32,height=24"}, std::pair{second, "width=48,height=32"}}) {
    ASSERT_TRUE(qovtest::gstLaunch("videotestsrc num-buffers=5 pattern=ball ! video/x-raw," +
                                       std::string(size) +
                                       ",framerate=10/1 ! theoraenc ! oggmux ! filesink "
                                       "location=" +
                                       name,
                                   name));
  }
  std::vector<unsigned char> chained = qovtest::readFile(first);
  const std::vector<unsigned char> tail = qovtest::readFile(second);
  chained.insert(chained.end(), tail.begin(), tail.end());
  const std::string path = dir.file("chained.ogg");
  qovtest::writeFile(path, chained);
  std::vector<std::string> small, large;
  ASSERT_TRUE(qovtest::gstFrames(first, 32, 24, small));
  ASSERT_TRUE(qovtest::gstFrames(second, 48, 32, large));

  {
    qov::movie::OpenOptions o;
    auto m = qov::movie::MoviePipeline::open(path, o);
    ASSERT_NE(m, nullptr);
    qov::movie::Sample s;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(m->pull(s), qov::movie::Pull::sample) << i;
      EXPECT_EQ(s.formatChanged, i == 5) << i;
      EXPECT_EQ(s.video.width, i < 5 ? 32 : 48) << i;
    }
    EXPECT_EQ(m->pull(s), qov::movie::Pull::end);
  }
  GFilePtr g = open32(path);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Frames, 10u);
  EXPECT_EQ(g->SourceWidth, 32u);
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(next(g.get()));
    std::string want;
    if (i < 5) {
      want = small[i];
    } else {
      for (size_t y = 0; y < 24; ++y)
        want += large[i - 5].substr(y * 48 * 4, 32 * 4);
    }
    EXPECT_TRUE(frameOf(*g) == withoutAlpha({want})[0]) << i;
  }
}

TEST(DirectShowPictures, TimingRules) {
  // 10 s at 30000/1001 without a count from the stream: 299 frames; a
  // duration 0.4 ms short of 10 frames still counts 10; none gives 1.
  EXPECT_EQ(dshow::framesFromDuration(100'000'000, 30000, 1001), 299);
  EXPECT_EQ(dshow::framesFromDuration(3'330'000 + 1'000, 30, 1), 10);
  EXPECT_EQ(dshow::framesFromDuration(3'320'000, 30, 1), 9);
  EXPECT_EQ(dshow::framesFromDuration(0, 25, 1), 1);
  // The later of the rate's time and the duration's share, rounded.
  EXPECT_EQ(dshow::wantedTime(1, 30000, 1001, 100'000'000, 299), 334448);
  EXPECT_EQ(dshow::wantedTime(3, 25, 1, 10'000'000, 10), 3'000'000);
  // MPEG sequence-header codes; a code outside 1-8 or no rate: 30000/1001.
  const uint8_t code3[8] = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x23};
  const uint8_t code9[8] = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x29};
  EXPECT_EQ(dshow::frameRateFrom(code3, 8, 0, 0).num, 25u);
  EXPECT_EQ(dshow::frameRateFrom(code9, 8, 0, 0).num, 30000u);
  EXPECT_EQ(dshow::frameRateFrom(nullptr, 0, 0, 1).den, 1001u);
  EXPECT_EQ(dshow::frameRateFrom(nullptr, 0, 24, 1).num, 24u);
}

TEST(DirectShowPictures, TenSecondsAt2997WithoutACountHave299Frames) {
  TempDir dir;
  const std::string path = dir.file("long.ogg");
  // Ogg gives no frame count; the 10.0 s of sound set the duration.
  ASSERT_TRUE(qovtest::gstLaunch(
      "oggmux name=m ! filesink location=" + path +
          " videotestsrc num-buffers=299 ! video/x-raw,width=16,height=16,framerate=30000/1001 "
          "! theoraenc ! m. audiotestsrc num-buffers=10 samplesperbuffer=8000 ! "
          "audio/x-raw,rate=8000,channels=1 ! audioconvert ! vorbisenc ! m.",
      path));
  GFilePtr g = open32(path);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->SourceRateNum, 30000u);
  EXPECT_EQ(g->SourceRateDen, 1001u);
  EXPECT_EQ(g->Frames, 299u);
}

struct SoundCase {
  std::string name;
  std::string path;
  uint32_t rate, bits, channels;
};

// Sound files sox and gst-launch make at test time, once.
const std::vector<SoundCase>& soundCases() {
  static TempDir dir;
  static const std::vector<SoundCase> cases = [] {
    const auto& m = qovtest::testMovies();
    std::vector<SoundCase> c = {
        {"vorbis in webm", m.vp8Vorbis, 22050, 16, 2},
        {"opus in webm", m.vp9Opus, 48000, 16, 1},
        {"vorbis in ogg", m.theoraOgg, 44100, 16, 1},
    };
    const std::pair<std::string, std::string> sox[] = {
        {"24.wav", "-b 24"}, {"float.wav", "-e float -b 32"}, {"s.flac", "-b 16"}};
    for (const auto& [name, format] : sox) {
      const std::string path = dir.file(name);
      if (qovtest::runCommand("sox -n -r 11025 -c 2 " + format + " " + path +
                              " synth 0.3 sine 440 >/dev/null 2>&1") == 0) {
        c.push_back({name, path, 11025, 16, 2});
      }
    }
    // With and without a Xing header: without one the length comes from a
    // pass over the file's frames.
    for (const char* tail : {"", " ! xingmux"}) {
      const std::string mp3 = dir.file(*tail ? "xing.mp3" : "plain.mp3");
      if (qovtest::gstLaunch("audiotestsrc num-buffers=10 samplesperbuffer=1152 ! "
                             "audio/x-raw,rate=32000,channels=1 ! lamemp3enc" +
                                 std::string(tail) + " ! filesink location=" + mp3,
                             mp3)) {
        c.push_back({mp3.substr(mp3.rfind('/') + 1), mp3, 32000, 16, 1});
      }
    }
    return c;
  }();
  return cases;
}

TEST(DirectShowSound, ReadsWhatGStreamerDecodesPaddedToItsLength) {
  ASSERT_EQ(soundCases().size(), 8u);
  for (const SoundCase& c : soundCases()) {
    SCOPED_TRACE(c.name);
    std::string want;
    ASSERT_TRUE(qovtest::gstSound(c.path, 16, int(c.channels), want));
    SFilePtr s(SFileOpen(c.path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Kind, uint32_t(SFILE_KIND_DIRECTSHOW));
    EXPECT_STREQ(s->TypeName, "DirectShow");
    EXPECT_EQ(s->SrcRate, c.rate);
    EXPECT_EQ(s->SrcBits, c.bits);
    EXPECT_EQ(s->SrcChannels, c.channels);
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<unsigned char> got = qovtest::readAllSound(s.get(), {1000, 7, 16384});
      ASSERT_EQ(got.size(), s->Total) << pass;
      // The announced length is the duration's; what the decoder gives
      // beyond it is cut, what it lacks is silence.
      const size_t common = std::min(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), common), 0) << pass;
      for (size_t i = common; i < got.size(); ++i)
        ASSERT_EQ(got[i], 0) << i;
      SFileReset(s.get());
    }
  }
}

TEST(DirectShowSound, FrameNumberedTrimmingUsesThePictureRate) {
  const std::string& path = qovtest::testMovies().vp8Vorbis;  // 25 frames a second
  std::string want;
  ASSERT_TRUE(qovtest::gstSound(path, 16, 2, want));
  // From the start of frame 3 to the end of frame 6: 80 ms to 240 ms.
  SFilePtr s(SFileOpen(path.c_str(), 0, 0, 0, -3, -6, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(s);
  constexpr size_t kFrameBytes = 4, kSkip = 22050 * 80 / 1000 * kFrameBytes;
  EXPECT_EQ(s->Total, 22050u * 160 / 1000 * kFrameBytes);
  const std::vector<unsigned char> got = qovtest::readAllSound(s.get(), {4096});
  ASSERT_EQ(got.size(), s->Total);
  EXPECT_EQ(std::memcmp(got.data(), want.data() + kSkip, got.size()), 0);
}

TEST(DirectShowSound, ASoundTrackShorterThanTheMovieIsPaddedWithSilence) {
  TempDir dir;
  const std::string path = dir.file("short sound.webm");
  const std::string made = dir.file("made.webm");
  // 1 s of pictures, 0.2 s of sound.
  ASSERT_TRUE(qovtest::gstLaunch(
      "webmmux name=m ! filesink location=" + made +
          " videotestsrc num-buffers=10 ! video/x-raw,width=16,height=16,framerate=10/1 ! "
          "vp8enc ! m. audiotestsrc num-buffers=2 samplesperbuffer=800 ! "
          "audio/x-raw,rate=8000,channels=1 ! audioconvert ! vorbisenc ! m.",
      made));
  std::filesystem::rename(made, path);  // a name with a space
  dshow::DSSFile* f = dshow::DSSFileOpen(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->TotalBytes, 16000u);  // 1 s at 8000 Hz, 16-bit mono
  std::vector<uint8_t> all(20000, 0xEE);
  uint32_t total = 0;
  for (uint32_t got; (got = dshow::DSSFileGet(f, all.data() + total, 999)) != 0;)
    total += got;
  EXPECT_EQ(total, 16000u);
  // The last 0.7 s at least are silence; nothing past the length is written.
  for (uint32_t i = 4800; i < 16000; ++i)
    ASSERT_EQ(all[i], 0) << i;
  EXPECT_EQ(all[16000], 0xEE);
  dshow::DSSFileReset(f);
  EXPECT_EQ(dshow::DSSFileGet(f, all.data(), 100), 100u);
  dshow::DSSFileClose(f);
  dshow::DSSFileClose(nullptr);
}

// Broken files fail cleanly or end early, within a bound, and never fault.
TEST(DirectShowBroken, FailOrEndEarlyWithoutHanging) {
  TempDir dir;
  const std::vector<unsigned char> good = qovtest::readFile(qovtest::testMovies().vp8Vorbis);
  std::vector<unsigned char> noise(40000);
  std::mt19937 rng(3);
  for (auto& b : noise)
    b = static_cast<unsigned char>(rng());
  // Random bytes behind a real container's first bytes get to the framework.
  std::vector<unsigned char> ebmlNoise = noise;
  std::copy(good.begin(), good.begin() + 4, ebmlNoise.begin());
  std::vector<unsigned char> corrupt = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 200; ++i)
    corrupt[i] ^= 0x5A;
  const std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  qovtest::writeFile(dir.file("noise.webm"), noise);
  qovtest::writeFile(dir.file("ebml.webm"), ebmlNoise);
  qovtest::writeFile(dir.file("corrupt.webm"), corrupt);
  qovtest::writeFile(dir.file("truncated.webm"), truncated);
  // An AVI of a codec nothing here decodes.
  const std::string unknown = dir.file("unknown.avi");
  ASSERT_TRUE(qovtest::gstLaunch(
      "videotestsrc num-buffers=3 ! video/x-raw,width=16,height=16 ! jpegenc ! avimux ! "
      "filesink location=" +
          unknown,
      unknown));
  std::vector<unsigned char> avi = qovtest::readFile(unknown);
  for (size_t at = 0; at + 4 <= avi.size(); ++at) {
    if (std::memcmp(&avi[at], "MJPG", 4) == 0) std::memcpy(&avi[at], "QZXV", 4);
  }
  qovtest::writeFile(unknown, avi);

  for (const char* name :
       {"noise.webm", "ebml.webm", "corrupt.webm", "truncated.webm", "unknown.avi"}) {
    SCOPED_TRACE(name);
    const auto t0 = std::chrono::steady_clock::now();
    qovtest::messages.clear();
    GFilePtr g = open32(dir.file(name), 0, qovtest::recordMessage);
    if (g) {
      EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_DIRECTSHOW));
      for (uint32_t i = 0; i < g->Frames + 3; ++i)
        EXPECT_TRUE(next(g.get()));
    }
    SFilePtr s(SFileOpen(dir.file(name).c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    if (s) qovtest::readAllSound(s.get(), {4096});
    // A bound that proves the ends are found, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  }
  EXPECT_EQ(open32(dir.file("noise.webm")), nullptr);
  EXPECT_EQ(open32(dir.file("unknown.avi")), nullptr);
}

// Run under the sanitizers, this shows the readers release everything; the
// count of open descriptors shows no pipeline outlives its reader (GStreamer
// objects are not always seen by the leak checker).
TEST(DirectShowReaders, OpenAndCloseAHundredTimes) {
  const std::string& path = qovtest::testMovies().vp8Vorbis;
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  // The first open starts GStreamer, which keeps descriptors of its own.
  dshow::DSFileClose(dshow::DSFileOpen(path.c_str()));
  const auto before = descriptors();
  for (int i = 0; i < 100; ++i) {
    dshow::DSFile* f = dshow::DSFileOpen(path.c_str());
    ASSERT_NE(f, nullptr);
    if (i % 10 == 0) dshow::DSFileGet(f);
    dshow::DSFileClose(f);
    dshow::DSSFile* s = dshow::DSSFileOpen(path.c_str());
    ASSERT_NE(s, nullptr);
    dshow::DSSFileClose(s);
  }
  EXPECT_EQ(descriptors(), before);
}

}  // namespace
