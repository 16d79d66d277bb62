// The private AV1 decoder element on movies made at test time by aomenc from
// a known raw input: pictures close to the input, every frame in order and
// on its time, through the WebM and MP4 demuxers and through decodebin; film
// grain applied as the library applies it; flushing; damaged streams.
#include <dav1d/dav1d.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ginput/platform/decoders/av1_obu.h"
#include "ginput/platform/decoders/private_decoders.h"
#include "support/av1_units.h"
#include "support/tempdir.h"

namespace {

using qovtest::runCommand;
using qovtest::shellQuoted;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 8;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr GstClockTime kFrameTime = GST_SECOND / 30;
// No pipeline in these tests needs more than a second or two.
constexpr auto kPipelineLimit = std::chrono::seconds(30);

using Picture = std::vector<uint8_t>;  // its planes one after another

double psnr(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

struct Decoded {
  std::vector<Picture> pictures;
  std::vector<GstClockTime> times;
  bool eos = false;
  bool error = false;
  bool ourDecoder = false;  // the private element was in the pipeline
};

// Pulls up to `most` pictures from the appsink "sink", watching the bus for
// an error; every wait is bounded.
void pull(GstElement* pipeline, Decoded& d, size_t most = SIZE_MAX) {
  GstAppSink* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto deadline = std::chrono::steady_clock::now() + kPipelineLimit;
  while (d.pictures.size() < most && std::chrono::steady_clock::now() < deadline) {
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      d.error = true;
      gst_message_unref(m);
      break;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 50 * GST_MSECOND);
    if (sample == nullptr) {
      if (gst_app_sink_is_eos(sink)) {
        d.eos = true;
        break;
      }
      continue;
    }
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      Picture p;
      for (guint c = 0; c < GST_VIDEO_FRAME_N_PLANES(&frame); ++c) {
        const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, c));
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); ++y)
          p.insert(p.end(), row + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, c),
                   row + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, c) +
                       GST_VIDEO_FRAME_COMP_WIDTH(&frame, c));
      }
      gst_video_frame_unmap(&frame);
      d.pictures.push_back(std::move(p));
      d.times.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    }
    gst_sample_unref(sample);
  }
  gst_object_unref(bus);
  gst_object_unref(sink);
}

bool hasOurDecoder(GstElement* pipeline) {
  bool found = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    found = found || (f != nullptr && std::strcmp(GST_OBJECT_NAME(f), "qovav1dec") == 0);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

std::string toSink(const char* format = "I420") {
  return std::string(" ! videoconvert ! video/x-raw,format=") + format +
         " ! appsink name=sink sync=false";
}

// `middle` is the chain between filesrc and the sink, e.g. "matroskademux !
// qovav1dec"; `format` what the sink takes.
GstElement* startPipeline(const std::string& path, const std::string& middle,
                          const char* format = "I420") {
  GError* error = nullptr;
  GstElement* pipeline =
      gst_parse_launch(("filesrc name=src ! " + middle + toSink(format)).c_str(), &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  return pipeline;
}

void stopPipeline(GstElement* pipeline, Decoded& d) {
  d.ourDecoder = hasOurDecoder(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Stops after `most` pictures.
Decoded decode(const std::string& path, const std::string& middle, size_t most = SIZE_MAX,
               const char* format = "I420") {
  Decoded d;
  if (GstElement* pipeline = startPipeline(path, middle, format)) {
    pull(pipeline, d, most);
    stopPipeline(pipeline, d);
  }
  return d;
}

using Units = qovtest::Av1Units;

struct Movies {
  qovtest::TempDir dir;
  std::vector<Picture> input;     // what the encoder was given, I420
  std::vector<Picture> input444;  // the same pattern in 4:4:4
  std::vector<Picture> luma;      // the I420 input's luma planes
  std::vector<Picture> odd;       // the I420 input cut to an odd size
  std::string webm8, webm10, mp4, grain, webm444, mono, webmOdd;
  std::string mp4Record;  // the sequence header in the record alone
  bool made = false;
};

namespace av1 = qov::gstdec::av1;

// The configuration record the caps carry as codec_data; empty when none.
std::vector<uint8_t> recordOf(const GstCaps* caps) {
  GstBuffer* codecData = nullptr;
  gst_structure_get(gst_caps_get_structure(caps, 0), "codec_data", GST_TYPE_BUFFER, &codecData,
                    nullptr);
  if (codecData == nullptr) return {};
  std::vector<uint8_t> record(gst_buffer_get_size(codecData));
  gst_buffer_extract(codecData, 0, record.data(), record.size());
  gst_buffer_unref(codecData);
  return record;
}

// `in`'s units without their sequence headers, the header moved into the
// configuration record; false when there is none to move.
bool moveHeaderToRecord(const Units& in, Units& out) {
  const std::span<const uint8_t> header =
      in.data.empty() ? std::span<const uint8_t>() : av1::sequenceHeaderObu(in.data[0]);
  std::vector<uint8_t> record = recordOf(in.caps);
  if (header.empty() || record.size() < 4) return false;
  out.times = in.times;
  for (const auto& unit : in.data) {
    std::vector<uint8_t> kept;
    for (std::span<const uint8_t> rest(unit); !rest.empty();) {
      const std::optional<av1::Obu> obu = av1::readObu(rest);
      if (!obu) return false;
      if (obu->type != av1::kObuSequenceHeader)
        kept.insert(kept.end(), rest.begin(), rest.begin() + obu->size());
      rest = rest.subspan(obu->size());
    }
    out.data.push_back(std::move(kept));
  }
  record.resize(4);
  record.insert(record.end(), header.begin(), header.end());
  GstBuffer* codecData = gst_buffer_new_memdup(record.data(), record.size());
  out.caps = gst_caps_copy(in.caps);
  gst_caps_set_simple(out.caps, "codec_data", GST_TYPE_BUFFER, codecData, nullptr);
  gst_buffer_unref(codecData);
  return true;
}

// The units in MP4, each with its duration: from the WebM demuxer they come
// without, and the MP4 demuxer then drops the last.
std::string writeMp4(const Units& u, const std::string& path) {
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=in format=time ! mux.video_0 mp4mux name=mux ! filesink name=out", nullptr);
  if (pipeline == nullptr || u.caps == nullptr) return {};
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", path.c_str(), nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  qovtest::pushAv1Units(in, u, kFrameTime);
  const bool written = qovtest::waitForEnd(pipeline, 10 * GST_SECOND);
  gst_object_unref(in);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return written ? path : std::string();
}

constexpr int kOddWidth = 157;
constexpr int kOddHeight = 99;

// The top-left kOddWidth x kOddHeight of a kWidth x kHeight I420 picture;
// its chroma planes are half as large, rounded up.
Picture cutToOddSize(const Picture& p) {
  Picture out;
  const uint8_t* plane = p.data();
  for (int c = 0; c < 3; ++c) {
    const int fromWidth = c ? kWidth / 2 : kWidth;
    const int width = c ? (kOddWidth + 1) / 2 : kOddWidth;
    const int height = c ? (kOddHeight + 1) / 2 : kOddHeight;
    for (int y = 0; y < height; ++y)
      out.insert(out.end(), plane + y * fromWidth, plane + y * fromWidth + width);
    plane += fromWidth * (c ? kHeight / 2 : kHeight);
  }
  return out;
}

// Writes the test pattern as raw frames of `format` into `raw`; returns the
// frames, or none when it failed.
std::vector<Picture> writePattern(const std::string& raw, const char* format, size_t frameBytes) {
  const std::string pattern =
      "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
      " pattern=smpte horizontal-speed=6 ! video/x-raw,format=" + format +
      ",width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
      ",framerate=30/1 ! filesink location=" + shellQuoted(raw);
  std::vector<Picture> frames;
  if (runCommand(pattern) != 0) return frames;
  const std::vector<unsigned char> bytes = qovtest::readFile(raw);
  if (bytes.size() != frameBytes * kFrames) return frames;
  for (size_t i = 0; i < kFrames; ++i)
    frames.emplace_back(bytes.begin() + i * frameBytes, bytes.begin() + (i + 1) * frameBytes);
  return frames;
}

// Made once for the test program: a scrolling test pattern (each frame
// differs from its neighbours everywhere), encoded 8-bit with hidden
// (alternate reference) frames, 10-bit, with film grain, in 4:4:4, in grey
// alone and at an odd size.
const Movies& movies() {
  static Movies m;
  static bool tried = false;
  if (tried) return m;
  tried = true;
  const std::string raw = m.dir.file("in.yuv");
  const std::string raw444 = m.dir.file("in444.yuv");
  m.input = writePattern(raw, "I420", kFrameBytes);
  m.input444 = writePattern(raw444, "Y444", kWidth * kHeight * 3);
  if (m.input.empty() || m.input444.empty()) return m;
  for (const Picture& p : m.input)
    m.luma.emplace_back(p.begin(), p.begin() + kWidth * kHeight);
  const std::string rawOdd = m.dir.file("odd.yuv");
  std::vector<unsigned char> oddBytes;
  for (const Picture& p : m.input) {
    m.odd.push_back(cutToOddSize(p));
    oddBytes.insert(oddBytes.end(), m.odd.back().begin(), m.odd.back().end());
  }
  qovtest::writeFile(rawOdd, oddBytes);

  auto encode = [&](const std::string& name, const std::string& options, const std::string& from,
                    int width = kWidth, int height = kHeight) {
    const std::string out = m.dir.file(name);
    const std::string command =
        "aomenc -w " + std::to_string(width) + " -h " + std::to_string(height) +
        " --fps=30/1 --limit=" + std::to_string(kFrames) + " --end-usage=q --cq-level=16 " +
        options + " --webm -o " + shellQuoted(out) + " " + shellQuoted(from) + " 2>/dev/null";
    return runCommand(command) == 0 ? out : std::string();
  };
  m.webm8 = encode("8 bit #1.webm", "--i420 --good --cpu-used=6 --lag-in-frames=8", raw);
  m.webm10 = encode("10 bit.webm", "--i420 --rt --cpu-used=9 --bit-depth=10", raw);
  m.grain = encode("grain.webm", "--i420 --rt --cpu-used=9 --film-grain-test=1", raw);
  m.webm444 = encode("444.webm", "--i444 --profile=1 --rt --cpu-used=9", raw444);
  m.mono = encode("grey.webm", "--i420 --monochrome --rt --cpu-used=9", raw);
  m.webmOdd = encode("odd.webm", "--i420 --rt --cpu-used=9", rawOdd, kOddWidth, kOddHeight);
  Units units, moved;
  qovtest::demuxAv1Units(m.webm8, units);
  m.mp4 = writeMp4(units, m.dir.file("8 bit ?.mp4"));
  if (moveHeaderToRecord(units, moved)) m.mp4Record = writeMp4(moved, m.dir.file("record.mp4"));
  m.made = !m.webm8.empty() && !m.webm10.empty() && !m.grain.empty() && !m.mp4.empty() &&
           !m.webm444.empty() && !m.mono.empty() && !m.webmOdd.empty() && !m.mp4Record.empty();
  return m;
}

// The decoding library alone on 8-bit 4:2:0 units.
std::vector<Picture> decodeWithLibrary(const Units& u, bool grain) {
  std::vector<Picture> out;
  qovtest::decodeAv1WithLibrary(u, grain, [&](const Dav1dPicture& p) {
    Picture pic;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? (p.p.w + 1) / 2 : p.p.w;
      const int h = plane ? (p.p.h + 1) / 2 : p.p.h;
      const auto* row = static_cast<const uint8_t*>(p.data[plane]);
      for (int y = 0; y < h; ++y, row += p.stride[plane ? 1 : 0])
        pic.insert(pic.end(), row, row + w);
    }
    out.push_back(std::move(pic));
  });
  return out;
}

// Feeds `u`'s units (changed by the caller) to the element through appsrc.
Decoded decodeUnits(const Units& u) {
  Decoded d;
  GstElement* pipeline =
      gst_parse_launch(("appsrc name=in format=time ! qovav1dec" + toSink()).c_str(), nullptr);
  if (pipeline == nullptr) return d;
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  qovtest::pushAv1Units(in, u);
  gst_object_unref(in);
  pull(pipeline, d);
  stopPipeline(pipeline, d);
  return d;
}

class Av1Decoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    qov::gstdec::registerPrivateDecoders();
  }
  void SetUp() override {
    GstCaps* caps = gst_caps_from_string("video/x-av1");
    const char* ours = qov::gstdec::privateDecoderFor(caps);
    gst_caps_unref(caps);
    if (ours == nullptr) GTEST_SKIP() << "an installed AV1 decoder serves the format";
    ASSERT_TRUE(movies().made) << "the fixtures could not be made";
  }
};

// Every frame, in order, on the input's time and close to the input picture
// it was made from: the best match among all input frames is its own.
void expectFaithful(const Decoded& d, const std::vector<Picture>& input, double minPsnr) {
  EXPECT_TRUE(d.eos);
  EXPECT_FALSE(d.error);
  ASSERT_EQ(d.pictures.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const double own = psnr(d.pictures[i], input[i]);
    EXPECT_GE(own, minPsnr) << "frame " << i;
    for (size_t j = 0; j < input.size(); ++j) {
      if (j != i) {
        EXPECT_LT(psnr(d.pictures[i], input[j]), own) << "frame " << i << " vs " << j;
      }
    }
    // The WebM clock counts milliseconds.
    const GstClockTime expected = i * kFrameTime;
    EXPECT_LE(d.times[i] > expected ? d.times[i] - expected : expected - d.times[i], GST_MSECOND)
        << "frame " << i;
  }
}

TEST_F(Av1Decoder, DecodesEveryFrameInOrderCloseToTheInput) {
  const Movies& m = movies();
  struct Case {
    const char* what;
    std::string path;
    std::string chain;
    const char* format;  // what the test asks of the pipeline
    const std::vector<Picture>& input;
  } cases[] = {
      {"8-bit WebM", m.webm8, "matroskademux ! qovav1dec", "I420", m.input},
      {"8-bit MP4", m.mp4, "qtdemux ! qovav1dec", "I420", m.input},
      {"10-bit WebM, rounded to 8", m.webm10, "matroskademux ! qovav1dec", "I420", m.input},
      {"4:4:4", m.webm444, "matroskademux ! qovav1dec", "Y444", m.input444},
      {"grey", m.mono, "matroskademux ! qovav1dec", "GRAY8", m.luma},
      {"157x99", m.webmOdd, "matroskademux ! qovav1dec", "I420", m.odd},
      {"4 threads", m.webm8, "matroskademux ! qovav1dec threads=4", "I420", m.input},
      {"WebM autoplugged", m.webm8, "decodebin", "I420", m.input},
      {"MP4 autoplugged", m.mp4, "decodebin", "I420", m.input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode(c.path, c.chain, SIZE_MAX, c.format);
    EXPECT_TRUE(d.ourDecoder);
    expectFaithful(d, c.input, 35.0);
  }
}

TEST_F(Av1Decoder, AppliesFilmGrainAsTheLibraryDoes) {
  Units u;
  qovtest::demuxAv1Units(movies().grain, u);
  ASSERT_EQ(u.data.size(), size_t{kFrames});
  const std::vector<Picture> withGrain = decodeWithLibrary(u, true);
  const std::vector<Picture> without = decodeWithLibrary(u, false);
  ASSERT_EQ(withGrain.size(), size_t{kFrames});
  const Decoded d = decode(movies().grain, "matroskademux ! qovav1dec");
  ASSERT_EQ(d.pictures.size(), size_t{kFrames});
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(d.pictures[i], withGrain[i]) << "frame " << i;
    EXPECT_NE(d.pictures[i], without[i]) << "frame " << i;
  }
}

// A flushing seek back to the start mid-stream: the library forgets what it
// held, and the movie plays again from its first frame, unchanged.
TEST_F(Av1Decoder, FlushingSeekRestartsCleanly) {
  const Movies& m = movies();
  const Decoded whole = decode(m.webm8, "matroskademux ! qovav1dec");
  ASSERT_EQ(whole.pictures.size(), size_t{kFrames});
  // With more threads the library holds frames in flight across the seek;
  // where the sequence header is in the record alone, the element gives it
  // to the library again after the flush.
  for (const auto& [path, chain] : {std::pair{m.webm8, "matroskademux ! qovav1dec"},
                                    std::pair{m.webm8, "matroskademux ! qovav1dec threads=4"},
                                    std::pair{m.mp4Record, "qtdemux ! qovav1dec"}}) {
    SCOPED_TRACE(chain);
    GstElement* pipeline = startPipeline(path, chain);
    ASSERT_NE(pipeline, nullptr);
    Decoded first;
    pull(pipeline, first, 3);
    ASSERT_EQ(first.pictures.size(), 3u);
    ASSERT_TRUE(gst_element_seek_simple(
        pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0));
    Decoded again;
    pull(pipeline, again);
    stopPipeline(pipeline, again);
    EXPECT_TRUE(again.eos);
    EXPECT_FALSE(again.error);
    // A picture or two queued before the seek may still arrive; the replay
    // follows them from the first frame.
    ASSERT_GE(again.pictures.size(), size_t{kFrames});
    const size_t start = again.pictures.size() - kFrames;
    for (int i = 0; i < kFrames; ++i)
      EXPECT_EQ(again.pictures[start + i], whole.pictures[i]) << "frame " << i;
  }
}

// Units replaced by garbage, cut short, or with flipped bytes: the element
// drops what it cannot decode and reaches the end, with the frames before
// the damage intact.
TEST_F(Av1Decoder, DamagedUnitsDropFramesWithoutStalling) {
  Units clean;
  qovtest::demuxAv1Units(movies().webm8, clean);
  ASSERT_EQ(clean.data.size(), size_t{kFrames});
  const Decoded reference = decodeUnits(clean);
  ASSERT_EQ(reference.pictures.size(), size_t{kFrames});

  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"garbage", [](std::vector<uint8_t>& v) { std::fill(v.begin(), v.end(), 0xA5); }},
      {"cut short", [](std::vector<uint8_t>& v) { v.resize(v.size() / 3); }},
      {"bytes flipped",
       [](std::vector<uint8_t>& v) {
         for (size_t i = v.size() / 4; i < v.size(); i += 7)
           v[i] ^= 0xFF;
       }},
      {"emptied", [](std::vector<uint8_t>& v) { v.clear(); }},
  };
  constexpr size_t kFirstDamaged = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Units u;
    u.caps = gst_caps_ref(clean.caps);
    u.times = clean.times;
    u.data = clean.data;
    for (size_t i = kFirstDamaged; i < u.data.size(); i += 2)
      c.damage(u.data[i]);
    const Decoded d = decodeUnits(u);
    EXPECT_TRUE(d.eos);
    ASSERT_GE(d.pictures.size(), kFirstDamaged);
    EXPECT_LE(d.pictures.size(), size_t{kFrames});
    for (size_t i = 0; i < kFirstDamaged; ++i)
      EXPECT_EQ(d.pictures[i], reference.pictures[i]) << "frame " << i;
  }
  // A stream that is garbage from its first unit gives nothing, and ends.
  Units junk;
  junk.caps = gst_caps_ref(clean.caps);
  junk.times = clean.times;
  junk.data.assign(kFrames, std::vector<uint8_t>(500, 0x3C));
  const Decoded d = decodeUnits(junk);
  EXPECT_TRUE(d.eos);
  EXPECT_TRUE(d.pictures.empty());
}

// Units without their in-band sequence headers, the header carried in the
// configuration record instead: the element feeds it to the library first.
TEST_F(Av1Decoder, TakesTheSequenceHeaderFromTheConfigurationRecord) {
  Units clean, moved;
  qovtest::demuxAv1Units(movies().webm8, clean);
  ASSERT_EQ(clean.data.size(), size_t{kFrames});
  ASSERT_TRUE(moveHeaderToRecord(clean, moved));
  const Decoded reference = decodeUnits(clean);
  const Decoded d = decodeUnits(moved);
  EXPECT_TRUE(d.eos);
  EXPECT_EQ(d.pictures, reference.pictures);
  EXPECT_EQ(d.pictures.size(), size_t{kFrames});
}

// OBU headers read by hand: sizes, the extension byte, a header with no size
// field, and the malformed ones.
TEST(Av1Obu, ReadsHeadersAndRejectsMalformedOnes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint8_t type;
    size_t headerSize, payloadSize;
  } cases[] = {
      {"sized", {0x0A, 0x02, 0xAA, 0xBB, 0xCC}, true, 1, 2, 2},
      {"two-byte size", {0x32, 0x81, 0x01, 0x00}, false, 0, 0, 0},  // 129 > what is left
      {"extension", {0x36, 0x68, 0x01, 0x00}, true, 6, 3, 1},
      {"no size field", {0x10, 1, 2, 3}, true, 2, 1, 3},
      {"forbidden bit", {0x8A, 0x00}, false, 0, 0, 0},
      {"size cut short", {0x0A, 0x80}, false, 0, 0, 0},
      {"size of 2^32", {0x0A, 0x80, 0x80, 0x80, 0x80, 0x10}, false, 0, 0, 0},
      {"extension cut short", {0x0C}, false, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<av1::Obu> obu = av1::readObu(c.bytes);
    ASSERT_EQ(obu.has_value(), c.ok);
    if (!obu) continue;
    EXPECT_EQ(obu->type, c.type);
    EXPECT_EQ(obu->headerSize, c.headerSize);
    EXPECT_EQ(obu->payloadSize, c.payloadSize);
  }
  // The record: fixed bytes, then OBUs that must be whole.
  const std::vector<uint8_t> record = {0x81, 0x48, 0x4C, 0x00, 0x12, 0x00, 0x0A, 0x01, 0x07};
  const std::optional<av1::Config> config = av1::parseConfig(record);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->profile, 2);
  EXPECT_EQ(config->level, 8);
  EXPECT_EQ(config->bitDepth, 10);
  EXPECT_EQ(config->subsamplingX, 1);
  EXPECT_EQ(config->subsamplingY, 1);
  EXPECT_EQ(av1::sequenceHeaderObu(config->configObus).size(), 3u);
  EXPECT_FALSE(av1::parseConfig(std::span(record).first(8)));           // last OBU cut
  EXPECT_FALSE(av1::parseConfig(std::vector<uint8_t>{0x01, 0, 0, 0}));  // no marker
}

// Movie files cut short: the demuxer and the element end early, cleanly.
// (The demuxers are named: decodebin may hold back a demuxer's error.)
TEST_F(Av1Decoder, TruncatedMoviesEndEarly) {
  const Movies& m = movies();
  for (const auto& [path, chain] :
       {std::pair{m.webm8, "matroskademux ! qovav1dec"}, std::pair{m.mp4, "qtdemux ! qovav1dec"}}) {
    const std::vector<unsigned char> bytes = qovtest::readFile(path);
    for (size_t keep : {bytes.size() / 2, bytes.size() * 9 / 10}) {
      SCOPED_TRACE(path + " cut to " + std::to_string(keep));
      const std::string cut = m.dir.file("cut");
      qovtest::writeFile(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + keep));
      const Decoded d = decode(cut, chain);
      EXPECT_TRUE(d.eos || d.error);
      EXPECT_LT(d.pictures.size(), size_t{kFrames});
    }
  }
}

// Opened and closed many times, some mid-stream: under the sanitizer build
// this shows nothing leaks.
TEST_F(Av1Decoder, ManyOpensAndCloses) {
  for (int i = 0; i < 100; ++i) {
    const Decoded d = decode(movies().webm8, "matroskademux ! qovav1dec", i % 4 + 1);
    ASSERT_EQ(d.pictures.size(), size_t(i % 4 + 1)) << "round " << i;
  }
}

}  // namespace

namespace {

// Writes the seeds of the parsing fuzz target from the fixtures:
//   test_decoders --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
TEST_F(Av1Decoder, DISABLED_WriteSeeds) {
  const std::filesystem::path corpus = QOV_SOURCE_DIR "/fuzz/corpus/fuzz_av1c";
  std::filesystem::create_directories(corpus);
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    qovtest::writeFile((corpus / name).string(),
                       std::vector<unsigned char>(bytes.begin(), bytes.end()));
  };
  for (const auto& [name, path] : {std::pair{"record_8bit.bin", movies().webm8},
                                   std::pair{"record_10bit.bin", movies().webm10}}) {
    Units u;
    qovtest::demuxAv1Units(path, u);
    ASSERT_FALSE(u.data.empty());
    std::vector<uint8_t> record = recordOf(u.caps);
    ASSERT_FALSE(record.empty());
    const std::span<const uint8_t> header = av1::sequenceHeaderObu(u.data[0]);
    record.insert(record.end(), header.begin(), header.end());
    write(name, record);
    if (path == movies().webm8) write("first_unit.bin", u.data[0]);
  }
  // An OBU with an extension byte, then one without a size field.
  write("extension_unsized.bin", {0x36, 0x68, 0x02, 0x11, 0x22, 0x10, 0x01, 0x02, 0x03});
}

}  // namespace
