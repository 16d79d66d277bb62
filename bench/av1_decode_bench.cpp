// Decoding a 1280 x 720 AV1 movie (aomenc, 30 frames of a scrolling test
// pattern, WebM) on one thread: the library alone on the demuxed temporal
// units, beside the private element on the same units through
// appsrc ! qovav1dec ! fakesink. The element's share is the pipeline, the
// frame bookkeeping and one copy of each picture into a GStreamer buffer.
// Frames per second are the items-per-second counter.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <string>

#include "ginput/platform/decoders/private_decoders.h"
#include "support/av1_units.h"
#include "support/tempdir.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 30;

struct Movie {
  qovtest::TempDir dir;
  qovtest::Av1Units units;
};

// Made once per process; empty units when a tool failed.
const Movie& movie() {
  static Movie m;
  static bool made = false;
  if (made) return m;
  made = true;
  gst_init(nullptr, nullptr);
  qov::gstdec::registerPrivateDecoders();
  const std::string raw = m.dir.file("in.yuv");
  const std::string webm = m.dir.file("movie.webm");
  const std::string size = std::to_string(kWidth) + " -h " + std::to_string(kHeight);
  if (qovtest::runCommand("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
                          " pattern=smpte horizontal-speed=4 ! video/x-raw,format=I420,width=" +
                          std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                          ",framerate=30/1 ! filesink location=" + qovtest::shellQuoted(raw)) !=
          0 ||
      qovtest::runCommand("aomenc --i420 -w " + size + " --fps=30/1 --rt --cpu-used=9 --threads=4" +
                          " --end-usage=cbr --target-bitrate=1500 --webm -o " +
                          qovtest::shellQuoted(webm) + " " + qovtest::shellQuoted(raw) +
                          " 2>/dev/null") != 0)
    return m;
  qovtest::demuxAv1Units(webm, m.units);
  return m;
}

void BM_Av1LibraryAlone(benchmark::State& state) {
  const qovtest::Av1Units& units = movie().units;
  if (units.data.size() != kFrames) {
    state.SkipWithError("the movie could not be made");
    return;
  }
  size_t frames = 0;
  for (auto _ : state)
    frames += qovtest::decodeAv1WithLibrary(
        units, true, [](const Dav1dPicture& p) { benchmark::DoNotOptimize(p.data[0]); });
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_Av1LibraryAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Av1Element(benchmark::State& state) {
  const qovtest::Av1Units& units = movie().units;
  if (units.data.size() != kFrames || qov::gstdec::privateDecoderFor(units.caps) == nullptr) {
    state.SkipWithError("the movie could not be made, or an installed decoder serves AV1");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) {
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in format=time ! qovav1dec threads=1 ! fakesink name=out sync=false", nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(in, "max-bytes", guint64{0}, nullptr);
    g_object_set(out, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                       ++*static_cast<size_t*>(n);
                     }),
                     &frames);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    qovtest::pushAv1Units(in, units);
    const bool ended = qovtest::waitForEnd(pipeline, 60 * GST_SECOND);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ended) {
      state.SkipWithError("the pipeline did not reach its end");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
// Real time: the element decodes on the pipeline's streaming thread.
BENCHMARK(BM_Av1Element)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
