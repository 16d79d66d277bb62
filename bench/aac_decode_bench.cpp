// Decoding ten seconds of stereo AAC (44100 Hz, 128 kbit/s, a two-tone
// signal from the VisualOn encoder): through the private element, unframed
// ADTS from a file (filesrc ! qovaacdec ! fakesink, the element finding the
// frames itself), beside libfaad2 alone on the same frames. The difference is
// what the element and the pipeline cost over the library.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <neaacdec.h>

#include <string>

#include "ginput/platform/decoders/private_decoders.h"
#include "support/aac_tone_writer.h"
#include "support/tempdir.h"

namespace {

struct Sound {
  qovtest::TempDir dir;
  qovtest::AacStream stream;  // ADTS frames
  std::string path;

  Sound() {
    qovtest::AacTone tone;
    tone.channels = 2;
    tone.samples = 10 * tone.rate;
    tone.bitRate = 128000;
    stream = qovtest::encodeAacTone(tone, true);
    path = dir.file("tone.aac");
    qovtest::writeFile(path, qovtest::joinFrames(stream));
  }
};

const Sound& sound() {
  static const Sound s;
  return s;
}

void setCounters(benchmark::State& state) {
  const auto frames = static_cast<int64_t>(sound().stream.frames.size());
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_AacLibraryAlone(benchmark::State& state) {
  const qovtest::AacStream& s = sound().stream;
  if (s.frames.empty()) {
    state.SkipWithError("no AAC made");
    return;
  }
  for (auto _ : state) {
    NeAACDecHandle decoder = NeAACDecOpen();
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 0;
    NeAACDecSetConfiguration(decoder, config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    qovtest::Bytes first = s.frames[0];
    NeAACDecInit(decoder, first.data(), first.size(), &rate, &channels);
    unsigned long samples = 0;
    for (const qovtest::Bytes& f : s.frames) {
      NeAACDecFrameInfo info;
      void* out = NeAACDecDecode(decoder, &info, const_cast<unsigned char*>(f.data()), f.size());
      benchmark::DoNotOptimize(out);
      samples += info.samples;
    }
    NeAACDecClose(decoder);
    benchmark::DoNotOptimize(samples);
  }
  setCounters(state);
}
BENCHMARK(BM_AacLibraryAlone)->Unit(benchmark::kMillisecond);

void BM_AacElement(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  qov::gstdec::registerPrivateDecoders();
  const Sound& s = sound();
  if (s.stream.frames.empty()) {
    state.SkipWithError("no AAC made");
    return;
  }
  for (auto _ : state) {
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=src ! audio/mpeg, mpegversion=4, stream-format=adts, rate=44100, "
        "channels=2 ! qovaacdec ! fakesink sync=false",
        nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(src, "location", s.path.c_str(), nullptr);
    gst_object_unref(src);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m != nullptr) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ended) {
      state.SkipWithError("the pipeline did not reach its end");
      return;
    }
  }
  setCounters(state);
}
// The pipeline decodes on its own streaming thread: wall time.
BENCHMARK(BM_AacElement)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
