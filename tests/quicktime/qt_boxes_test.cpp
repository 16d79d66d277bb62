// The movie box reader and the readers' arithmetic over its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ginput/platform/qt_boxes.h"
#include "ginput/platform/qt_timing.h"
#include "qt_movies.h"
#include "util/file_probe.h"

namespace {

using qov::qt::fourcc;
using qov::qt::MovieBoxes;
using qov::qt::SampleTimes;
using qov::qt::TrackBoxes;
using Bytes = std::vector<uint8_t>;

// False means either that the file could not be opened or that its boxes were refused; the caller
// cannot tell which.
bool readFile(const std::string& path, MovieBoxes& out) {
  auto probe = qov::FileProbe::open(path.c_str());
  return probe && qov::qt::readMovieBoxes(*probe, out);
}

TEST(QtBoxes, ReadsTheTablesGStreamerWrites) {
  const auto& m = qovtest::qtMovies();
  // An empty name means the movie could not be made, so the test stops here and does not blame the
  // reader.
  ASSERT_FALSE(m.mov.empty());
  MovieBoxes mov;
  ASSERT_TRUE(readFile(m.mov, mov));  // the movie box after the media data
  // The checks below divide by the time scale, so a zero has to stop the test first.
  ASSERT_NE(mov.timeScale, 0u);
  const TrackBoxes* video = mov.track(fourcc("vide"));
  const TrackBoxes* sound = mov.track(fourcc("soun"));
  ASSERT_TRUE(video && sound);
  // The second argument counts tracks of one kind from 0, so 1 asks for a second video track,
  // which this movie lacks.
  EXPECT_EQ(mov.track(fourcc("vide"), 1), nullptr);
  EXPECT_EQ(video->sampleCount, 5u);
  EXPECT_EQ(video->format, fourcc("jpeg"));
  EXPECT_EQ(video->depth, 24);
  EXPECT_EQ(video->width, 64u);
  EXPECT_EQ(video->height, 48u);
  EXPECT_EQ(video->sizes.size(), 5u);
  // Five frames at 10/1: half a second.
  EXPECT_EQ(uint64_t{mov.duration} * 10 / mov.timeScale, 5u);
  // The second argument is the movie's time scale: starts come out in movie units, even where the
  // track counts in its own media scale.
  const SampleTimes times(*video, mov.timeScale);
  ASSERT_EQ(times.count(), 5u);
  EXPECT_EQ(times.start(0), 0u);
  // At 10 frames per second sample 2 starts 0.2 s in, which is a fifth of the time scale.
  EXPECT_EQ(times.start(2), uint64_t{mov.timeScale} / 5);
  uint64_t all = 0;
  for (uint32_t s : video->sizes)
    all += s;
  EXPECT_EQ(times.bytesIn(0, mov.duration), all);
  // A window one unit long still yields the whole sample, because a sample's bytes count where it
  // starts and are not spread over its duration.
  EXPECT_EQ(times.bytesIn(times.start(3), 1), video->sizes[3]);
  EXPECT_EQ(sound->soundRate, 22050u);
  EXPECT_EQ(sound->soundBits, 16u);
  EXPECT_EQ(sound->soundChannels, 2u);
  // Half a second at 22050 Hz is 11025 sample frames, and at 4 bytes each that is 44100 bytes.
  EXPECT_EQ(qov::qt::soundBytes(*sound, 22050, 4), 5u * 2205 * 4);

  ASSERT_FALSE(m.mp4.empty());
  MovieBoxes mp4;
  ASSERT_TRUE(readFile(m.mp4, mp4));  // the movie box first
  ASSERT_TRUE(mp4.track(fourcc("vide")) && mp4.track(fourcc("soun")));
  EXPECT_EQ(mp4.track(fourcc("vide"))->sampleCount, 6u);
  EXPECT_EQ(mp4.track(fourcc("vide"))->format, fourcc("avc1"));
  EXPECT_EQ(mp4.track(fourcc("soun"))->soundChannels, 1u);
  EXPECT_EQ(mp4.track(fourcc("soun"))->soundRate, 48000u);
}

// Box fields are big-endian, so the highest byte goes first: 600 becomes 00 00 02 58.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(uint8_t(v >> s));
}
// The size field counts its own 8-byte header too, so 20 bytes of contents give a size of 28. The
// array parameter takes four-letter literals with their terminator.
Bytes box(const char (&type)[5], const Bytes& contents) {
  Bytes b;
  put32(b, uint32_t(contents.size() + 8));
  put32(b, fourcc(type));
  b.insert(b.end(), contents.begin(), contents.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes words(std::initializer_list<uint32_t> w) {
  Bytes b;
  for (uint32_t v : w)
    put32(b, v);
  return b;
}
// A movie header (version 0) with time scale 600 and duration 6000.
Bytes movieHeader() {
  // The words are version and flags, creation time, modification time, time scale and duration.
  return box("mvhd", words({0, 0, 0, 600, 6000}));
}
// The media header uses the movie's time scale of 600, so sample times need no conversion. An
// empty sample table is allowed and gives a track without samples.
Bytes track(const Bytes& sampleTable) {
  return box("trak", box("mdia", cat({box("mdhd", words({0, 0, 0, 600, 6000})),
                                      box("hdlr", words({0, 0, fourcc("vide")})),
                                      box("minf", box("stbl", sampleTable))})));
}

// parseMovieBox takes the contents of a movie box without the box's own header, so the cases start
// directly with the inner boxes.
TEST(QtBoxes, HostileSizesAndCountsFailWithoutTakingMemory) {
  // The size table has uniform size 0, so it lists its two sizes, 10 and 20; the time table has
  // one run of 2 samples lasting 300 each.
  const Bytes fine = cat({movieHeader(), track(cat({box("stsz", words({0, 0, 2, 10, 20})),
                                                    box("stts", words({0, 1, 2, 300}))}))});
  // A 64-bit box size (size field 1) around the same header.
  Bytes wide = words({1, fourcc("mvhd"), 0, 16 + 20});
  const Bytes header = movieHeader();
  // The first 8 bytes are the old 32-bit header and are left out. The new header takes 16 bytes
  // (size field, type, 64-bit size), so the box is 16 + 20 = 36 bytes long.
  wide.insert(wide.end(), header.begin() + 8, header.end());
  struct Case {
    const char* what;
    Bytes contents;
    bool ok;
  } cases[] = {
      {"a well-formed movie", fine, true},
      {"a 64-bit box size", wide, true},
      {"no movie header", track({}), false},
      {"a time scale of 0", box("mvhd", words({0, 0, 0, 0, 6000})), false},
      {"a box larger than its parent", cat({movieHeader(), words({0x7FFFFFF0, fourcc("trak")})}),
       false},
      {"a box smaller than its header", cat({movieHeader(), words({4, fourcc("trak")})}), false},
      {"2^32 - 1 sample sizes in 12 bytes",
       cat({movieHeader(), track(box("stsz", words({0, 0, 0xFFFFFFFF, 1})))}), false},
      {"2^32 - 1 time runs in 8 bytes",
       cat({movieHeader(), track(box("stts", words({0, 0xFFFFFFFF, 1})))}), false},
      {"a 64-bit size past the end", cat({movieHeader(), words({1, fourcc("trak"), 1, 0})}), false},
      {"a sample description longer than its box",
       cat({movieHeader(), track(box("stsd", words({0, 1, 0xFFFF, fourcc("jpeg")})))}), false},
  };
  for (const Case& c : cases) {
    // A fresh result for each case keeps tables from an earlier one out of the next.
    MovieBoxes out;
    EXPECT_EQ(qov::qt::parseMovieBox(c.contents, out), c.ok) << c.what;
  }
  MovieBoxes out;
  ASSERT_TRUE(qov::qt::parseMovieBox(fine, out));
  ASSERT_EQ(out.tracks.size(), 1u);
  // One uniform sample size over 2^32 - 1 samples holds no table.
  const Bytes uniform =
      cat({movieHeader(), track(cat({box("stsz", words({0, 7, 0xFFFFFFFF})),
                                     box("stts", words({0, 1, 0xFFFFFFFF, 1}))}))});
  // This parses into the result used above on purpose: if the first movie's track stayed at the
  // front, tracks[0] would still hold the sizes 10 and 20.
  ASSERT_TRUE(qov::qt::parseMovieBox(uniform, out));
  EXPECT_TRUE(out.tracks[0].sizes.empty());
  const SampleTimes times(out.tracks[0], 600);
  EXPECT_EQ(times.count(), 0xFFFFFFFFu);
  // Each sample lasts one unit, so time and sample number agree; the answer has to come from the
  // run, since no table of this length exists.
  EXPECT_EQ(times.atOrBefore(1000000), 1000000u);
  // Samples 10 to 14 start in the window [10, 15), and five samples of 7 bytes make 35.
  EXPECT_EQ(times.bytesIn(10, 5), 35u);
}

TEST(QtBoxes, FileWalkFindsTheMovieAndRefusesOtherFiles) {
  // A movie header and one track with no samples are enough for the file walk to accept the movie.
  const Bytes moov = box("moov", cat({movieHeader(), track({})}));
  const Bytes media = box("mdat", Bytes(100, 0xAB));
  struct Case {
    const char* what;
    Bytes file;
    bool ok;
  } cases[] = {
      {"movie after the media", cat({box("ftyp", words({fourcc("qt  ")})), media, moov}), true},
      {"movie first", cat({moov, media}), true},
      {"a last box of size 0 (to the end)",
       cat({media, words({0, fourcc("moov")}), Bytes(moov.begin() + 8, moov.end())}), true},
      {"no movie box", cat({media, media}), false},
      {"the movie cut short", Bytes(moov.begin(), moov.end() - 4), false},
      {"a JPEG", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}, false},
      {"a movie box over the size limit",
       cat({media, words({0, fourcc("moov")}), words({1}), Bytes(8, 0)}), false},
  };
  // The last case: its contents claim more than the limit through a 64-bit size.
  Bytes& huge = cases[6].file;
  // Index 6 must stay the position of the size limit case. The 64-bit size has a high word of 0
  // and a low word of the limit plus 32, of which 16 bytes are the header.
  huge = cat({media, words({1, fourcc("moov"), 0, uint32_t(qov::qt::kMaxMovieBoxBytes + 32)})});
  // With the 16 header bytes already there, this brings the box to exactly the limit plus 32, so
  // it ends with the file and cannot be refused for running past it.
  huge.resize(huge.size() + size_t(qov::qt::kMaxMovieBoxBytes) + 16);
  for (const Case& c : cases) {
    auto probe = qov::FileProbe::overBytes(c.file);
    MovieBoxes out;
    EXPECT_EQ(qov::qt::readMovieBoxes(*probe, out), c.ok) << c.what;
  }
}

// Each run is a count and a duration in media units. The fixed size of 100 bytes lets a byte total
// be read as a number of samples.
TrackBoxes timedTrack(uint32_t mediaScale, std::vector<qov::qt::TimeRun> runs) {
  TrackBoxes t;
  t.mediaTimeScale = mediaScale;
  for (const auto& r : runs)
    t.sampleCount += r.count;
  t.uniformSize = 100;
  // The runs are moved only after the loop has added up their counts.
  t.times = std::move(runs);
  return t;
}

TEST(QtTiming, FramesRatesAndTheSampleEachFrameShows) {
  // 300 samples, time scale 600, duration 6000: 300 frames at 180000/6000.
  const auto p = qov::qt::pictureTiming(300, 600, 6000, 0, 0);
  EXPECT_EQ(p.frames, 300u);
  // The rate is samples x time scale over duration, left unreduced: 300 x 600 = 180000 over 6000,
  // or 30 per second.
  EXPECT_EQ(p.rateNum, 180000u);
  EXPECT_EQ(p.rateDen, 6000u);
  const SampleTimes even(timedTrack(600, {{300, 20}}), 600);
  const uint64_t t10 = qov::qt::frameTime(10, 6000, 300);
  // Frame 10 of 300 starts at 10 x 6000 / 300 = 200, and with samples 20 units long that is the
  // start of sample 10.
  EXPECT_EQ(t10, 200u);
  EXPECT_EQ(qov::qt::chooseSample(even, 180, t10).sample, 10u);
  EXPECT_EQ(qov::qt::chooseSample(even, 180, t10).time, 200u);

  // No samples: duration x timing rate; a huge rate is reduced to 32 bits.
  EXPECT_EQ(qov::qt::pictureTiming(0, 600, 6000, 30, 1).frames, 300u);
  // With neither samples nor a rate, the 10 seconds give 150 frames, so the fallback is 15 per
  // second.
  EXPECT_EQ(qov::qt::pictureTiming(0, 600, 6000, 0, 1).frames, 150u);
  // Even a duration of 0 gives one frame, not none.
  EXPECT_EQ(qov::qt::pictureTiming(0, 600, 0, 0, 0).frames, 1u);
  const auto big = qov::qt::pictureTiming(4000000, 90000, 12000000000ull, 0, 0);
  // 4000000 x 90000 and the duration are both too large for 32 bits, so reducing them may round;
  // the ratio is therefore compared with a tolerance.
  EXPECT_NEAR(double(big.rateNum) / big.rateDen, 30.0, 1e-6);

  // Irregular times in a media time scale of 1000 in a movie of 600: samples
  // at movie times 0, 60, 120, 180, 210, 240.
  const SampleTimes uneven(timedTrack(1000, {{3, 100}, {0, 5}, {3, 50}}), 600);
  // The run with count 0 adds no sample and no time. The media starts 0, 100, 200, 300, 350 and
  // 400 are scaled by 600/1000.
  ASSERT_EQ(uneven.count(), 6u);
  EXPECT_EQ(uneven.start(3), 180u);
  EXPECT_EQ(uneven.start(4), 210u);
  struct Case {
    // current is the movie time of the sample now shown and t the time wanted; a sample is due
    // from its exact start, so t = 60 already gives sample 1.
    uint64_t current, t;
    uint32_t sample;
    uint64_t time;
  } cases[] = {
      {0, 0, 0, 0},      {0, 59, 0, 0},      {0, 60, 1, 60},
      {60, 179, 2, 120}, {120, 215, 4, 210}, {210, 10000, 5, 240},
      {240, 10, 5, 240}, {60, 10, 1, 60},  // a time before the frame shown keeps it
  };
  for (const Case& c : cases) {
    const auto s = qov::qt::chooseSample(uneven, c.current, c.t);
    EXPECT_EQ(s.sample, c.sample) << c.current << " " << c.t;
    EXPECT_EQ(s.time, c.time) << c.current << " " << c.t;
  }
  EXPECT_EQ(uneven.bytesIn(100, 100), 200u);  // samples 2 and 3 start in [100, 200)
  // The time goes in as milliseconds: 1500 x 600 / 1000 = 900.
  EXPECT_EQ(qov::qt::movieTimeOf(1500, 600), 900u);
}

}  // namespace
