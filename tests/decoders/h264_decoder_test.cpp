// The private H.264 decoder element, on movies x264enc makes at test time
// from videotestsrc's moving ball: decoded pictures are compared with the
// same source frames pulled on their own.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ginput/platform/decoders/h264_stream.h"
#include "qovutil.h"
#include "support/gst_pull.h"
#include "support/tempdir.h"

namespace {

using qovtest::PulledSample;
using qovtest::PullResult;

constexpr GstClockTime kFrameTime = GST_SECOND / 25;
constexpr double kMinPsnr = 35.0;

std::string sourceDescription(int width, int height, int frames) {
  return "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
         " ! video/x-raw,format=I420,framerate=25/1,width=" + std::to_string(width) +
         ",height=" + std::to_string(height);
}

struct Movie {
  const char* name;
  const char* muxer;    // mp4mux or qtmux; null for a raw byte stream
  const char* profile;  // the caps that pick x264's profile
  int bframes;
  int width;
  int height;
  int frames;
};

const Movie kMovies[] = {
    {"BaselineMp4", "mp4mux", "constrained-baseline", 0, 318, 238, 10},
    {"MainMov", "qtmux", "main", 2, 318, 238, 10},
    {"HighMp4", "mp4mux", "high", 3, 1280, 720, 4},
    {"HighMov", "qtmux", "high", 2, 318, 238, 12},
    {"HighByteStream", nullptr, "high", 2, 318, 238, 12},
};

// The movies and their source frames, made once for the test program.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures fixtures;
    return fixtures;
  }

  const std::string& file(const std::string& name) { return files_.at(name); }

  const std::vector<PulledSample>& source(int width, int height, int frames) {
    const std::string key =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(frames);
    auto it = sources_.find(key);
    if (it == sources_.end()) {
      PullResult r =
          qovtest::pullAll(sourceDescription(width, height, frames) + " ! appsink name=sink");
      it = sources_.emplace(key, std::move(r.samples)).first;
    }
    return it->second;
  }

 private:
  Fixtures() {
    qovtest::startGstreamer();
    for (const Movie& m : kMovies) {
      const std::string encoder = sourceDescription(m.width, m.height, m.frames) +
                                  " ! x264enc bframes=" + std::to_string(m.bframes) +
                                  " ! video/x-h264,profile=" + m.profile;
      const std::string path = dir_.file(std::string(m.name) + (m.muxer ? ".mp4" : ".h264"));
      const std::string tail = m.muxer != nullptr ? std::string(" ! ") + m.muxer : std::string();
      const std::string format = m.muxer != nullptr ? "" : ",stream-format=byte-stream";
      if (!qovtest::writeWithPipeline(encoder + format + tail + " ! filesink name=out", path)) {
        ADD_FAILURE() << "could not make " << m.name;
      }
      files_[m.name] = path;
    }
  }

  qovtest::TempDir dir_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<PulledSample>> sources_;
};

// The planes of an I420 sample, by the layout its caps give.
struct Planes {
  GstVideoInfo info;
  bool ok = false;
  explicit Planes(const PulledSample& s) {
    GstCaps* caps = gst_caps_from_string(s.caps.c_str());
    ok = caps != nullptr && gst_video_info_from_caps(&info, caps) &&
         GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420 &&
         s.bytes.size() >= GST_VIDEO_INFO_SIZE(&info);
    if (caps != nullptr) gst_caps_unref(caps);
  }
};

// Peak signal-to-noise ratio of `a` against `b` over all three planes, in
// dB; 0 when the pictures' formats or sizes differ.
double psnr(const PulledSample& a, const PulledSample& b) {
  const Planes pa(a), pb(b);
  if (!pa.ok || !pb.ok || GST_VIDEO_INFO_WIDTH(&pa.info) != GST_VIDEO_INFO_WIDTH(&pb.info) ||
      GST_VIDEO_INFO_HEIGHT(&pa.info) != GST_VIDEO_INFO_HEIGHT(&pb.info)) {
    return 0;
  }
  double sum = 0;
  size_t count = 0;
  for (int p = 0; p < 3; ++p) {
    const int w = GST_VIDEO_INFO_COMP_WIDTH(&pa.info, p);
    const int h = GST_VIDEO_INFO_COMP_HEIGHT(&pa.info, p);
    for (int y = 0; y < h; ++y) {
      const uint8_t* ra = a.bytes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&pa.info, p) +
                          static_cast<size_t>(y) * GST_VIDEO_INFO_PLANE_STRIDE(&pa.info, p);
      const uint8_t* rb = b.bytes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&pb.info, p) +
                          static_cast<size_t>(y) * GST_VIDEO_INFO_PLANE_STRIDE(&pb.info, p);
      for (int x = 0; x < w; ++x) {
        const double d = static_cast<double>(ra[x]) - rb[x];
        sum += d * d;
      }
      count += static_cast<size_t>(w);
    }
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// Every decoded picture is source frame i, in order, one frame time after
// the one before (a movie with B-frames may start its times later than 0).
void expectSourceFrames(const std::vector<PulledSample>& decoded,
                        const std::vector<PulledSample>& source) {
  ASSERT_LE(decoded.size(), source.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    const size_t n = i;
    EXPECT_EQ(decoded[i].pts, decoded[0].pts + n * kFrameTime) << "picture " << i;
    EXPECT_GE(psnr(decoded[i], source[n]), kMinPsnr) << "picture " << i;
  }
}

std::string decodeDescription(const Movie& m) {
  if (m.muxer == nullptr) {
    // Small reads, so that access units arrive in pieces.
    return "filesrc name=src blocksize=997 ! "
           "video/x-h264,stream-format=byte-stream,alignment=au,framerate=25/1 ! "
           "qovh264dec ! appsink name=sink";
  }
  return "filesrc name=src ! qtdemux ! qovh264dec ! appsink name=sink";
}

class H264Movies : public testing::TestWithParam<Movie> {};

TEST_P(H264Movies, DecodeEveryFrameInOrder) {
  const Movie& m = GetParam();
  Fixtures& f = Fixtures::get();
  const PullResult r = qovtest::pullAll(decodeDescription(m), f.file(m.name));
  EXPECT_TRUE(r.reachedEos) << r.error;
  ASSERT_EQ(r.samples.size(), static_cast<size_t>(m.frames));
  expectSourceFrames(r.samples, f.source(m.width, m.height, m.frames));
}

INSTANTIATE_TEST_SUITE_P(H264Decoder, H264Movies, testing::ValuesIn(kMovies),
                         [](const testing::TestParamInfo<Movie>& info) {
                           return std::string(info.param.name);
                         });

TEST(H264Decoder, DecodebinPicksTheElement) {
  Fixtures& f = Fixtures::get();
  GstElement* pipeline = qovtest::makePipeline(
      "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink",
      f.file("HighMov"));
  ASSERT_NE(pipeline, nullptr);
  const PullResult r = qovtest::pullSamples(pipeline);
  const std::vector<std::string> factories = qovtest::elementFactories(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_TRUE(r.reachedEos) << r.error;
  EXPECT_NE(std::find(factories.begin(), factories.end(), "qovh264dec"), factories.end());
  ASSERT_EQ(r.samples.size(), 12u);
  expectSourceFrames(r.samples, f.source(318, 238, 12));
}

TEST(H264Decoder, SeekStartsAgainFromTheKeyFrame) {
  Fixtures& f = Fixtures::get();
  GstElement* pipeline = qovtest::makePipeline(decodeDescription(kMovies[3]), f.file("HighMov"));
  ASSERT_NE(pipeline, nullptr);
  // Seek while the library holds pictures for reordering.
  const PullResult before = qovtest::pullSamples(pipeline, 5);
  ASSERT_EQ(before.samples.size(), 5u) << before.error;
  ASSERT_TRUE(gst_element_seek_simple(
      pipeline, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0));
  const PullResult after = qovtest::pullSamples(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_TRUE(after.reachedEos) << after.error;
  ASSERT_EQ(after.samples.size(), 12u);
  expectSourceFrames(after.samples, f.source(318, 238, 12));
}

// Through the graphics input: an MP4 with B-frames read frame by frame as
// 32-bit pixels, every frame the source's in order.
TEST(H264Decoder, GFileReadsTheMovieInOrder) {
  Fixtures& f = Fixtures::get();
  const PullResult source = qovtest::pullAll(sourceDescription(318, 238, 12) +
                                             " ! videoconvert ! video/x-raw,format=BGRx ! "
                                             "appsink name=sink");
  ASSERT_EQ(source.samples.size(), 12u) << source.error;
  GFile* g = GFileOpen(f.file("HighMov").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256,
                       0, 0, 2, nullptr, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Kind, uint32_t{GFILE_KIND_DIRECTSHOW});
  EXPECT_EQ(g->Frames, 12u);
  ASSERT_EQ(g->WindowWidth, 318u);
  ASSERT_EQ(g->WindowHeight, 238u);
  for (size_t i = 0; i < 12; ++i) {
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1) << "frame " << i;
    // Blue, green and red; the fourth byte is alpha here and padding there.
    double sum = 0;
    for (uint32_t y = 0; y < 238; ++y) {
      const uint8_t* got = g->OutBuffer + size_t{y} * g->OutPitch;
      const uint8_t* want = source.samples[i].bytes.data() + size_t{y} * 318 * 4;
      for (uint32_t x = 0; x < 318 * 4; ++x) {
        const double d = x % 4 == 3 ? 0 : static_cast<double>(got[x]) - want[x];
        sum += d * d;
      }
    }
    const double psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 318 * 238 * 3 / sum);
    EXPECT_GE(psnr, kMinPsnr) << "frame " << i;
  }
  GFileClose(g);
}

// Pushes access units, one a buffer with its time, through appsrc (caps
// `caps`) into the element, and collects the pictures.
PullResult decodePushed(const std::string& caps, const std::vector<PulledSample>& units) {
  GstElement* pipeline = qovtest::makePipeline("appsrc name=in format=time caps=" + caps +
                                               " ! qovh264dec ! appsink name=sink");
  if (pipeline == nullptr) return PullResult{};
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstFlowReturn ret;
  for (const PulledSample& s : units) {
    GstBuffer* buffer = gst_buffer_new_memdup(s.bytes.data(), s.bytes.size());
    GST_BUFFER_PTS(buffer) = s.pts;
    g_signal_emit_by_name(in, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
  }
  g_signal_emit_by_name(in, "end-of-stream", &ret);
  gst_object_unref(in);
  PullResult r = qovtest::pullSamples(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return r;
}

GstClockTime earliest(const std::vector<PulledSample>& samples) {
  GstClockTime t = GST_CLOCK_TIME_NONE;
  for (const PulledSample& s : samples)
    t = std::min(t, s.pts);
  return t;
}

// A byte stream with timestamps, one access unit a buffer in decoding order
// (as a demuxer of a stream format without an index hands it over): each
// picture keeps its own presentation time through the reordering.
TEST(H264Decoder, ByteStreamKeepsItsTimestamps) {
  qovtest::startGstreamer();
  const PullResult encoded = qovtest::pullAll(
      sourceDescription(318, 238, 12) +
      " ! x264enc bframes=2 ! video/x-h264,profile=main,stream-format=byte-stream,alignment=au ! "
      "appsink name=sink");
  ASSERT_EQ(encoded.samples.size(), 12u) << encoded.error;
  const PullResult r =
      decodePushed("video/x-h264,stream-format=byte-stream,alignment=au", encoded.samples);
  EXPECT_TRUE(r.reachedEos) << r.error;
  ASSERT_EQ(r.samples.size(), 12u);
  // The encoder starts its times late, to leave room for decoding times
  // before the first picture's.
  EXPECT_EQ(r.samples[0].pts, earliest(encoded.samples));
  expectSourceFrames(r.samples, Fixtures::get().source(318, 238, 12));
}

// avc3: length-prefixed, the parameter sets in the stream and no
// codec_data.
TEST(H264Decoder, LengthPrefixedWithParameterSetsInTheStream) {
  Fixtures& f = Fixtures::get();
  PullResult demuxed =
      qovtest::pullAll("filesrc name=src ! qtdemux ! appsink name=sink", f.file("HighMov"));
  ASSERT_EQ(demuxed.samples.size(), 12u) << demuxed.error;
  GstCaps* caps = gst_caps_from_string(demuxed.samples[0].caps.c_str());
  const GValue* codecData = gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data");
  ASSERT_NE(codecData, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(gst_value_get_buffer(codecData), &map, GST_MAP_READ));
  qov::gstdec::h264::AvcConfig config;
  const bool parsed = qov::gstdec::h264::parseAvcConfig(map.data, map.size, config);
  gst_buffer_unmap(gst_value_get_buffer(codecData), &map);
  gst_caps_unref(caps);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(config.nalLengthSize, 4);
  // Each set comes behind a 4-byte start code, which becomes its length.
  std::vector<uint8_t> inStream = config.parameterSets;
  const uint8_t kStart[] = {0, 0, 0, 1};
  size_t at = 0;
  while (at < inStream.size()) {
    auto next = std::search(inStream.begin() + static_cast<ptrdiff_t>(at) + 4, inStream.end(),
                            std::begin(kStart), std::end(kStart));
    const auto end = static_cast<size_t>(next - inStream.begin());
    const size_t length = end - at - 4;
    for (int i = 0; i < 4; ++i)
      inStream[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    at = end;
  }
  std::vector<uint8_t>& first = demuxed.samples[0].bytes;
  first.insert(first.begin(), inStream.begin(), inStream.end());
  const PullResult r =
      decodePushed("video/x-h264,stream-format=avc3,alignment=au", demuxed.samples);
  EXPECT_TRUE(r.reachedEos) << r.error;
  ASSERT_EQ(r.samples.size(), 12u);
  EXPECT_EQ(r.samples[0].pts, earliest(demuxed.samples));
  expectSourceFrames(r.samples, f.source(318, 238, 12));
}

// Damaged copies of a movie: the stream ends without a hang or a fault, and
// what comes out is whole pictures in display order; a cut movie gives its
// first pictures. The damage lies after the first picture, the only key
// frame, so that some pictures survive it.
struct Damage {
  const char* name;
  const char* movie;
  double keep;  // the share of the file kept
  int flips;    // bytes changed between the two shares of the file below
  double from;
  double to;
  size_t minPictures;
};

class H264Damaged : public testing::TestWithParam<Damage> {};

TEST_P(H264Damaged, EndsWithoutAHang) {
  const Damage& d = GetParam();
  Fixtures& f = Fixtures::get();
  const Movie& m = *std::find_if(std::begin(kMovies), std::end(kMovies),
                                 [&d](const Movie& x) { return std::string(x.name) == d.movie; });
  std::vector<unsigned char> bytes = qovtest::readFile(f.file(d.movie));
  ASSERT_FALSE(bytes.empty());
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * d.keep));
  const auto from = static_cast<size_t>(static_cast<double>(bytes.size()) * d.from);
  const auto span = static_cast<size_t>(static_cast<double>(bytes.size()) * d.to) - from;
  uint32_t seed = 7;
  for (int i = 0; i < d.flips; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[from + (seed >> 8) % span] ^= static_cast<unsigned char>(1u + (seed >> 24) % 255);
  }
  qovtest::TempDir dir;
  const std::string path = dir.file("damaged");
  qovtest::writeFile(path, bytes);
  const PullResult r = qovtest::pullAll(decodeDescription(m), path);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_GE(r.samples.size(), d.minPictures);
  EXPECT_LE(r.samples.size(), static_cast<size_t>(m.frames));
  const std::vector<PulledSample>& source = f.source(m.width, m.height, m.frames);
  const size_t pictureBytes = size_t{318} * 238 + 2 * size_t{159} * 119;
  size_t next = 0;  // the first source frame the next picture may be
  for (size_t i = 0; i < r.samples.size(); ++i) {
    EXPECT_GE(r.samples[i].bytes.size(), pictureBytes);
    if (i > 0) {
      EXPECT_GT(r.samples[i].pts, r.samples[i - 1].pts);
    }
    if (d.flips != 0) continue;
    // A cut stream loses the pictures not sent whole, in decoding order; the
    // rest are exact, and in display order.
    size_t n = next;
    while (n < source.size() && psnr(r.samples[i], source[n]) < kMinPsnr)
      ++n;
    EXPECT_LT(n, source.size()) << "picture " << i << " is no later source frame";
    next = n + 1;
  }
}

// mp4mux and qtmux write the index last: damage lies in the media data.
const Damage kDamages[] = {
    {"TruncatedByteStream", "HighByteStream", 0.5, 0, 0, 0, 2},
    {"CorruptByteStream", "HighByteStream", 1.0, 12, 0.7, 0.95, 1},
    {"CorruptMov", "HighMov", 1.0, 12, 0.6, 0.8, 1},
    {"CorruptBaseline", "BaselineMp4", 1.0, 12, 0.6, 0.8, 1},
};

INSTANTIATE_TEST_SUITE_P(H264Decoder, H264Damaged, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                           return std::string(info.param.name);
                         });

// Streams the library cannot decode end with an error that says why, not
// with no pictures and no word.
struct Unsupported {
  const char* name;
  const char* source;  // the raw caps given to x264enc
  const char* x264;
  bool byteStream;
  const char* reason;  // in the error
};

class H264Unsupported : public testing::TestWithParam<Unsupported> {};

TEST_P(H264Unsupported, FailsWithAReason) {
  const Unsupported& u = GetParam();
  qovtest::startGstreamer();
  qovtest::TempDir dir;
  const std::string path = dir.file("movie");
  const std::string tail = u.byteStream ? " ! video/x-h264,stream-format=byte-stream" : " ! mp4mux";
  ASSERT_TRUE(qovtest::writeWithPipeline(std::string("videotestsrc num-buffers=3 ! ") + u.source +
                                             " ! x264enc " + u.x264 + tail + " ! filesink name=out",
                                         path));
  Movie m{};
  m.muxer = u.byteStream ? nullptr : "mp4mux";
  const PullResult r = qovtest::pullAll(decodeDescription(m), path);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.samples.empty());
  EXPECT_NE(r.error.find(u.reason), std::string::npos) << r.error;
}

const Unsupported kUnsupported[] = {
    {"InterlacedMp4", "video/x-raw,format=I420,width=320,height=240,interlace-mode=interleaved",
     "interlaced=true", false, "interlaced"},
    {"InterlacedByteStream",
     "video/x-raw,format=I420,width=320,height=240,interlace-mode=interleaved", "interlaced=true",
     true, "interlaced"},
    {"FourTwoTwoByteStream", "video/x-raw,width=320,height=240,format=Y42B", "", true, "4:2:0"},
    {"FourTwoTwoMp4", "video/x-raw,width=320,height=240,format=Y42B", "", false, "high-4:2:2"},
};

INSTANTIATE_TEST_SUITE_P(H264Decoder, H264Unsupported, testing::ValuesIn(kUnsupported),
                         [](const testing::TestParamInfo<Unsupported>& info) {
                           return std::string(info.param.name);
                         });

// Many short lives, most stopped while pictures are still held: nothing may
// leak or fault (run under the sanitizers).
TEST(H264Decoder, OpenAndCloseManyTimes) {
  Fixtures& f = Fixtures::get();
  for (int i = 0; i < 100; ++i) {
    GstElement* pipeline = qovtest::makePipeline(decodeDescription(kMovies[3]), f.file("HighMov"));
    ASSERT_NE(pipeline, nullptr);
    const size_t want = i % 10 == 0 ? SIZE_MAX : static_cast<size_t>(i % 4);
    if (want > 0) {
      const PullResult r = qovtest::pullSamples(pipeline, want);
      ASSERT_TRUE(r.error.empty()) << r.error;
    } else {
      gst_element_set_state(pipeline, GST_STATE_PAUSED);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
}

}  // namespace
