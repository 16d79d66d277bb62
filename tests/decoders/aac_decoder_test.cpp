// The private AAC decoder element over libfaad2, fed AAC made at test time by
// an independent encoder from known tones: ADTS through aacparse or unframed,
// raw frames from MP4 through qtdemux, and both found by decodebin.
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/aac_bit_writer.h"
#include "ginput/platform/decoders/private_decoders.h"
#include "support/aac_tone_writer.h"
#include "support/tempdir.h"

namespace {

using qovtest::AacStream;
using qovtest::AacTone;
using qovtest::BitWriter;
using qovtest::Bytes;

// No pipeline of these tests needs more than a fraction of this.
constexpr auto kPipelineLimit = std::chrono::seconds(20);

void startGstreamer() {
  static const bool started = [] {
    gst_init(nullptr, nullptr);
    qov::gstdec::registerPrivateDecoders();
    return true;
  }();
  (void)started;
}

// The sound a pipeline ending in "appsink name=sink" delivered.
struct Decoded {
  std::vector<int16_t> samples;  // interleaved
  int rate = 0;
  int channels = 0;
  guint64 channelMask = 0;
  GstClockTime firstPts = GST_CLOCK_TIME_NONE;
  bool contiguous = true;  // every buffer starts where the one before ended
  bool eos = false;
  bool error = false;
  bool timedOut = false;
  bool usedOurs = false;  // qovaacdec was in the pipeline
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

bool hasElementOf(GstElement* pipeline, const char* factory) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool found = false;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    found = f != nullptr && std::string(GST_OBJECT_NAME(f)) == factory;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

void takeSample(GstSample* sample, Decoded& out, GstClockTime& nextPts) {
  if (out.rate == 0) {
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "rate", &out.rate);
    gst_structure_get_int(s, "channels", &out.channels);
    gst_structure_get(s, "channel-mask", GST_TYPE_BITMASK, &out.channelMask, nullptr);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(out.firstPts)) out.firstPts = pts;
  // A nanosecond of rounding either way.
  if (GST_CLOCK_TIME_IS_VALID(nextPts) && (pts + 1 < nextPts || pts > nextPts + 1))
    out.contiguous = false;
  nextPts = pts + GST_BUFFER_DURATION(buffer);
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const auto* p = reinterpret_cast<const int16_t*>(map.data);
    out.samples.insert(out.samples.end(), p, p + map.size / 2);
    gst_buffer_unmap(buffer, &map);
  }
}

// Runs `description` (its source "filesrc name=src", its end "appsink
// name=sink") on `path` to its end, an error, or the time limit. With
// `seekTo`, the pipeline first plays paused, seeks there (flushing), then
// plays.
Decoded decode(const std::string& description, const std::string& path,
               GstClockTime seekTo = GST_CLOCK_TIME_NONE) {
  startGstreamer();
  Decoded out;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    ADD_FAILURE() << description << ": " << (error ? error->message : "no pipeline");
    g_clear_error(&error);
    out.error = true;
    return out;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(src, "location", path.c_str(), nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);

  const auto deadline = std::chrono::steady_clock::now() + kPipelineLimit;
  if (GST_CLOCK_TIME_IS_VALID(seekTo)) {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    // Prerolled, or failed: either way bounded.
    gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            seekTo);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstClockTime nextPts = GST_CLOCK_TIME_NONE;
  for (;;) {
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      out.error = true;
      gst_message_unref(m);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      out.timedOut = true;
      break;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 10);
    if (sample != nullptr) {
      takeSample(sample, out, nextPts);
      gst_sample_unref(sample);
    } else if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
      out.eos = true;
      break;
    }
  }
  // An error posted just before the end of the stream reached the sink.
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    out.error = true;
    gst_message_unref(m);
  }
  out.usedOurs = hasElementOf(pipeline, "qovaacdec");
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

// The tone's frequency in one channel, from its zero crossings over the
// middle half of the sound (the ends carry the codec's ramp-in and -out).
double toneFrequency(const Decoded& d, int channel) {
  const size_t frames = d.frames();
  const size_t begin = frames / 4, end = frames * 3 / 4;
  size_t crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    const int16_t a = d.samples[(i - 1) * d.channels + channel];
    const int16_t b = d.samples[i * d.channels + channel];
    if (a < 0 && b >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * d.rate / static_cast<double>(last - first);
}

// The first frame whose sample in `channel` is above a tenth of the tone's
// peak: where the tone begins in the decoded sound.
size_t toneOnset(const Decoded& d, int channel, double amplitude) {
  const double threshold = 32767 * amplitude / 10;
  for (size_t i = 0; i < d.frames(); ++i)
    if (std::abs(d.samples[i * d.channels + channel]) > threshold) return i;
  return d.frames();
}

// An individual channel stream of noise in its lowest band (perceptual
// noise substitution: no spectral data to code) at `level` above a base.
void channelStream(BitWriter& w, unsigned level) {
  w.put(160, 8);                                        // global gain
  w.put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);  // ics_info: long window, one band
  w.put(13, 4).put(1, 5);           // one section: the noise codebook over that band
  w.put(256 + level, 9);            // its energy, the first of the frame
  w.put(0, 1).put(0, 1).put(0, 1);  // no pulse, TNS or gain control data
}

// A 5.1 frame: centre, front pair, rear pair, LFE, end; each channel's noise
// at the level given, in that order.
Bytes surroundFrame(const unsigned (&levels)[6]) {
  BitWriter w;
  w.put(0, 3).put(0, 4);  // single channel element
  channelStream(w, levels[0]);
  for (unsigned tag = 0; tag < 2; ++tag) {
    w.put(1, 3).put(tag, 4).put(0, 1);  // channel pair, no common window
    channelStream(w, levels[1 + 2 * tag]);
    channelStream(w, levels[2 + 2 * tag]);
  }
  w.put(3, 3).put(0, 4);  // LFE element
  channelStream(w, levels[5]);
  w.put(7, 3);  // end
  return w.bytes();
}

// Noise levels of the 5.1 channels in the stream's order (centre, front
// left, front right, rear left, rear right, LFE): apart by a factor of two
// in amplitude, so that each channel can be told by its loudness.
constexpr unsigned kSurroundLevels[6] = {0, 4, 8, 12, 16, 20};

// The movies and streams, made once for the test program.
struct Fixtures {
  qovtest::TempDir dir;
  AacTone mono, stereo;
  std::string monoAdts, stereoAdts, monoMp4, stereoMp4;
  // HE-AAC: a 22050 Hz LC tone declared as the core of SBR at 44100 Hz (the
  // encoder makes no SBR data; the library still delivers at the doubled
  // rate, the core's band holding the tone).
  AacTone heCore;
  std::string heMp4;
  // 5.1 frames of noise at a different level in each channel, hand-built
  // (the encoder makes one or two channels).
  size_t surroundFrames = 20;
  std::string surroundMp4, surroundAdts;

  Fixtures() {
    startGstreamer();
    mono.channels = 1;
    stereo.channels = 2;
    monoAdts = write("mono tone #1.aac", mono, false);
    stereoAdts = write("stereo tone.aac", stereo, false);
    monoMp4 = write("mono tone %20.mp4", mono, true);
    stereoMp4 = write("stéréo tone?.mp4", stereo, true);

    heCore.rate = 22050;
    heCore.samples = 11025;
    AacStream he = qovtest::encodeAacTone(heCore, false);
    he.audioSpecificConfig = qovtest::audioConfig(2, 7, 1, 4);
    heMp4 = dir.file("he.mp4");
    EXPECT_TRUE(qovtest::writeAacMp4(he, heMp4));

    AacStream surround;
    surround.rate = 48000;
    surround.channels = 6;
    surround.audioSpecificConfig = qovtest::audioConfig(2, 3, 6);
    surround.frames.assign(surroundFrames, surroundFrame(kSurroundLevels));
    surroundMp4 = dir.file("surround.mp4");
    EXPECT_TRUE(qovtest::writeAacMp4(surround, surroundMp4));
    for (Bytes& frame : surround.frames)
      frame = qovtest::adtsFrame(frame, 3, 6);
    surroundAdts = dir.file("surround.aac");
    qovtest::writeFile(surroundAdts, qovtest::joinFrames(surround));
  }

  std::string write(const std::string& name, const AacTone& tone, bool mp4) {
    const AacStream s = qovtest::encodeAacTone(tone, !mp4);
    EXPECT_FALSE(s.frames.empty()) << name;
    const std::string path = dir.file(name);
    if (mp4) {
      EXPECT_TRUE(qovtest::writeAacMp4(s, path)) << name;
    } else {
      qovtest::writeFile(path, qovtest::joinFrames(s));
    }
    return path;
  }
};

const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

// Straight from the file, its type found: the element finds the frames
// itself.
std::string unframed(const AacTone&) {
  return "filesrc name=src ! typefind ! qovaacdec ! appsink name=sink";
}

// One tone through one path.
struct ToneCase {
  const char* name;
  std::string (*description)(const AacTone&);
  bool stereo;
  bool mp4;
};

std::string parsed(const AacTone&) {
  return "filesrc name=src ! aacparse ! qovaacdec ! appsink name=sink";
}
std::string demuxed(const AacTone&) {
  return "filesrc name=src ! qtdemux ! qovaacdec ! appsink name=sink";
}
std::string autoplugged(const AacTone&) {
  return "filesrc name=src ! decodebin ! appsink name=sink";
}

class AacDecoderTone : public testing::TestWithParam<ToneCase> {};

// The length the decoded sound must have: the encoder pads the tone to whole
// frames and is given one frame of silence more, and the library gives
// nothing for its first frame, so the sound is the tone's length rounded up
// to a frame, at most a frame over. The tone itself starts within two
// frames (the encoder's delay).
TEST_P(AacDecoderTone, DecodesTheToneWholeAndInTune) {
  const Fixtures& f = fixtures();
  const ToneCase& c = GetParam();
  const AacTone& tone = c.stereo ? f.stereo : f.mono;
  const std::string& path =
      c.mp4 ? (c.stereo ? f.stereoMp4 : f.monoMp4) : (c.stereo ? f.stereoAdts : f.monoAdts);
  const Decoded d = decode(c.description(tone), path);
  ASSERT_TRUE(d.eos && !d.error);
  EXPECT_TRUE(d.usedOurs);
  EXPECT_EQ(d.rate, 44100);
  ASSERT_EQ(d.channels, static_cast<int>(tone.channels));
  EXPECT_EQ(d.channelMask, c.stereo ? 0x3u : 0u);
  EXPECT_GE(d.frames(), tone.samples);
  EXPECT_LE(d.frames(), tone.samples + qovtest::kAacFrameSamples);
  EXPECT_LE(toneOnset(d, 0, tone.amplitude), 2 * qovtest::kAacFrameSamples);
  EXPECT_TRUE(d.contiguous);
  for (int ch = 0; ch < d.channels; ++ch)
    EXPECT_NEAR(toneFrequency(d, ch), tone.frequency[ch], tone.frequency[ch] / 200) << ch;
}

INSTANTIATE_TEST_SUITE_P(Paths, AacDecoderTone,
                         testing::Values(ToneCase{"AdtsParsedMono", parsed, false, false},
                                         ToneCase{"AdtsParsedStereo", parsed, true, false},
                                         ToneCase{"AdtsUnframedMono", unframed, false, false},
                                         ToneCase{"AdtsUnframedStereo", unframed, true, false},
                                         ToneCase{"Mp4Mono", demuxed, false, true},
                                         ToneCase{"Mp4Stereo", demuxed, true, true},
                                         ToneCase{"AdtsAutopluggedMono", autoplugged, false, false},
                                         ToneCase{"Mp4AutopluggedStereo", autoplugged, true, true}),
                         [](const testing::TestParamInfo<ToneCase>& i) {
                           return std::string(i.param.name);
                         });

// HE-AAC comes out at twice the core's rate, as the library reports after
// the first frame, with the tone where it was.
TEST(AacDecoderLayouts, HeAacDoublesTheRate) {
  const Fixtures& f = fixtures();
  const Decoded d = decode(demuxed(f.heCore), f.heMp4);
  ASSERT_TRUE(d.eos && !d.error);
  EXPECT_EQ(d.rate, 44100);
  ASSERT_EQ(d.channels, 1);
  EXPECT_GE(d.frames(), 2 * f.heCore.samples);
  EXPECT_LE(d.frames(), 2 * (f.heCore.samples + qovtest::kAacFrameSamples));
  EXPECT_NEAR(toneFrequency(d, 0), 1000, 5);
}

// 5.1 comes out in six channels in GStreamer's order, with their mask (the
// reader downmixes), a frame for each frame but the first, and each channel
// where its mask says.
TEST(AacDecoderLayouts, SurroundKeepsSixPositionedChannels) {
  const Fixtures& f = fixtures();
  const AacTone surround;
  for (bool mp4 : {true, false}) {
    SCOPED_TRACE(mp4 ? "MP4" : "ADTS");
    const Decoded d =
        mp4 ? decode(demuxed(surround), f.surroundMp4) : decode(unframed(surround), f.surroundAdts);
    ASSERT_TRUE(d.eos && !d.error);
    EXPECT_EQ(d.rate, 48000);
    ASSERT_EQ(d.channels, 6);
    GstAudioChannelPosition positions[6];
    ASSERT_TRUE(gst_audio_channel_positions_from_mask(6, d.channelMask, positions));
    const guint64 expected =
        1 << GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT | 1 << GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT |
        1 << GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER | 1 << GST_AUDIO_CHANNEL_POSITION_LFE1 |
        1 << GST_AUDIO_CHANNEL_POSITION_REAR_LEFT | 1 << GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT;
    EXPECT_EQ(d.channelMask, expected);
    EXPECT_EQ(d.frames(), (f.surroundFrames - 1) * qovtest::kAacFrameSamples);
    // Each channel is where its loudness says: the stream's levels in
    // GStreamer's order, front left, front right, centre, LFE, rear left, rear
    // right; four steps of level double the amplitude.
    const unsigned levels[6] = {kSurroundLevels[1], kSurroundLevels[2], kSurroundLevels[0],
                                kSurroundLevels[5], kSurroundLevels[3], kSurroundLevels[4]};
    double rms[6] = {};
    for (size_t i = 0; i < d.frames(); ++i)
      for (int c = 0; c < 6; ++c)
        rms[c] += std::pow(d.samples[i * 6 + c], 2);
    for (int c = 0; c < 6; ++c)
      rms[c] = std::sqrt(rms[c] / d.frames());
    ASSERT_GT(rms[2], 10);
    for (int c = 0; c < 6; ++c)
      EXPECT_NEAR(rms[c] / rms[2], std::exp2(levels[c] / 4.0), std::exp2(levels[c] / 4.0) / 10)
          << c;
  }
}

// A copy of a fixture, cut to `keep` of its length and with `damaged` bytes
// from `at` (fractions of the length) overwritten with noise.
std::string damagedCopy(const std::string& path, const std::string& name, double keep,
                        double at = 0, size_t damaged = 0) {
  Bytes bytes = qovtest::readFile(path);
  bytes.resize(static_cast<size_t>(bytes.size() * keep));
  uint32_t noise = 12345;
  const size_t from = static_cast<size_t>(bytes.size() * at);
  for (size_t i = from; i < std::min(bytes.size(), from + damaged); ++i) {
    noise = noise * 1103515245 + 12345;
    bytes[i] = static_cast<unsigned char>(noise >> 16);
  }
  const std::string out = fixtures().dir.file(name);
  qovtest::writeFile(out, bytes);
  return out;
}

// Cut and damaged streams end at their end, without an error, with the
// sound that could be decoded (damaged frames are dropped, the others keep
// their pitch).
struct DamageCase {
  const char* name;
  std::string (*description)(const AacTone&);
  bool mp4;
  double keep, at;
  size_t damaged;
  double minShare;  // of the whole tone's length that must come through
};

class AacDecoderDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(AacDecoderDamage, EndsCleanlyWithWhatIsLeft) {
  const Fixtures& f = fixtures();
  const DamageCase& c = GetParam();
  const std::string path =
      damagedCopy(c.mp4 ? f.stereoMp4 : f.stereoAdts,
                  std::string(c.name) + (c.mp4 ? ".mp4" : ".aac"), c.keep, c.at, c.damaged);
  const Decoded d = decode(c.description(f.stereo), path);
  ASSERT_FALSE(d.timedOut);
  ASSERT_TRUE(d.eos && !d.error);
  EXPECT_GE(d.frames(), f.stereo.samples * c.minShare);
  EXPECT_LE(d.frames(), f.stereo.samples * c.keep + qovtest::kAacFrameSamples);
  for (int ch = 0; ch < d.channels; ++ch)
    EXPECT_NEAR(toneFrequency(d, ch), f.stereo.frequency[ch], f.stereo.frequency[ch] / 50) << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AacDecoderDamage,
    testing::Values(DamageCase{"ParsedCut", parsed, false, 0.61, 0, 0, 0.55},
                    DamageCase{"UnframedCut", unframed, false, 0.61, 0, 0, 0.55},
                    DamageCase{"ParsedNoise", parsed, false, 1, 0.4, 700, 0.85},
                    DamageCase{"UnframedNoise", unframed, false, 1, 0.4, 700, 0.85},
                    DamageCase{"Mp4Noise", demuxed, true, 1, 0.5, 700, 0.85}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// What is not AAC at all fails with an error (the base class reports a
// stream that gave no frame at all), never with a wait or sound.
TEST(AacDecoderDamage, RefusesWhatIsNotAac) {
  const Fixtures& f = fixtures();
  const std::string noise = damagedCopy(f.stereoAdts, "noise.aac", 1, 0, SIZE_MAX);
  const Decoded fromNoise = decode(unframed(f.stereo), noise);
  EXPECT_FALSE(fromNoise.timedOut);
  EXPECT_TRUE(fromNoise.error);
  EXPECT_EQ(fromNoise.frames(), 0u);

  AacStream badConfig = qovtest::encodeAacTone(f.mono, false);
  badConfig.audioSpecificConfig = {0xF8, 0x00};  // object type 31: escape to 32, not AAC
  const std::string path = f.dir.file("bad config.mp4");
  ASSERT_TRUE(qovtest::writeAacMp4(badConfig, path));
  const Decoded fromBadConfig = decode(demuxed(f.mono), path);
  EXPECT_FALSE(fromBadConfig.timedOut);
  EXPECT_TRUE(fromBadConfig.error);
  EXPECT_EQ(fromBadConfig.frames(), 0u);
}

// A flushing seek starts the library afresh: the sound resumes at the seek
// position, in tune, to the end.
TEST(AacDecoderSeek, ResumesAtTheSeekPosition) {
  const Fixtures& f = fixtures();
  for (bool mp4 : {true, false}) {
    SCOPED_TRACE(mp4 ? "MP4" : "ADTS");
    const Decoded d = mp4 ? decode(demuxed(f.stereo), f.stereoMp4, GST_SECOND / 2)
                          : decode(parsed(f.stereo), f.stereoAdts, GST_SECOND / 2);
    ASSERT_TRUE(d.eos && !d.error);
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(d.firstPts));
    EXPECT_GE(d.firstPts, GST_SECOND / 2 - GST_SECOND / 20);
    EXPECT_LE(d.firstPts, GST_SECOND / 2 + GST_SECOND / 20);
    EXPECT_GE(d.frames(), f.stereo.samples / 2 - 2 * qovtest::kAacFrameSamples);
    EXPECT_LE(d.frames(), f.stereo.samples / 2 + 2 * qovtest::kAacFrameSamples);
    for (int ch = 0; ch < d.channels; ++ch)
      EXPECT_NEAR(toneFrequency(d, ch), f.stereo.frequency[ch], f.stereo.frequency[ch] / 200);
  }
}

// Many opens and closes, each to the end of a short stream: under the
// sanitizer build this shows the element lets go of all it holds.
TEST(AacDecoderLifetime, HundredOpensEndCleanly) {
  const Fixtures& f = fixtures();
  const std::string shortStream = damagedCopy(f.monoAdts, "short.aac", 0.1);
  for (int i = 0; i < 100; ++i) {
    const Decoded d = decode(i % 2 ? unframed(f.mono) : parsed(f.mono), shortStream);
    ASSERT_TRUE(d.eos && !d.error) << i;
    ASSERT_GT(d.frames(), 0u) << i;
  }
}

}  // namespace
