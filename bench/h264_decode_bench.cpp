// Decoding a 1280 x 720 H.264 High movie with B-frames (x264enc into
// mp4mux, made at start-up from a moving zone plate): through GFileGet
// (32-bit, no scaling, rewound for each pass), through the library's private
// element in a pipeline (filesrc ! qtdemux ! qovh264dec ! fakesink), and by
// libopenh264 alone on the same access units, already in memory and in the
// byte-stream form it takes. Each decodes on one thread; the differences are
// what the element and pipeline, and then the movie reader's conversion to
// 32-bit pixels, cost over the library.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ginput/platform/decoders/h264_stream.h"
#include "qovutil.h"
#include "support/gst_pull.h"

namespace {

constexpr int kFrames = 60;

// Written once per process and removed at exit.
const std::string& movieName() {
  static const std::string name = [] {
    std::string path = "/tmp/qov_h264_decode_bench_" + std::to_string(getpid()) + ".mp4";
    if (!qovtest::writeWithPipeline(
            "videotestsrc pattern=zone-plate kx2=20 ky2=20 kt=1 num-buffers=" +
                std::to_string(kFrames) +
                " ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! x264enc "
                "bframes=3 bitrate=4000 ! video/x-h264,profile=high ! mp4mux ! filesink name=out",
            path)) {
      return std::string();
    }
    std::atexit([] { std::remove(movieName().c_str()); });
    return path;
  }();
  return name;
}

void GFileGetDecode(benchmark::State& state) {
  const std::string& name = movieName();
  if (name.empty()) {
    state.SkipWithError("the movie could not be made");
    return;
  }
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                       nullptr, nullptr, nullptr);
  if (g == nullptr || g->Frames != kFrames) {
    state.SkipWithError("GFileOpen failed");
    if (g != nullptr) GFileClose(g);
    return;
  }
  for (auto _ : state) {
    GFileReset(g);
    for (int i = 0; i < kFrames; ++i) {
      if (GFileGet(g, 0, 0, 0, 100, 1.0f, 0) != 1) {
        state.SkipWithError("GFileGet failed");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  GFileClose(g);
  state.SetItemsProcessed(state.iterations() * kFrames);  // frames
}

void ElementDecode(benchmark::State& state) {
  const std::string& name = movieName();
  if (name.empty()) {
    state.SkipWithError("the movie could not be made");
    return;
  }
  for (auto _ : state) {
    GstElement* pipeline = qovtest::makePipeline(
        "filesrc name=src ! qtdemux ! qovh264dec ! fakesink sync=false", name);
    if (pipeline == nullptr || !qovtest::runToEnd(pipeline, std::chrono::seconds(60))) {
      state.SkipWithError("the pipeline failed");
      if (pipeline != nullptr) gst_object_unref(pipeline);
      return;
    }
    gst_object_unref(pipeline);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);  // frames
}

// The movie's access units in byte-stream form, the parameter sets in front
// of the first.
std::vector<std::vector<uint8_t>> accessUnits() {
  std::vector<std::vector<uint8_t>> units;
  GstElement* pipeline =
      qovtest::makePipeline("filesrc name=src ! qtdemux ! appsink name=sink", movieName());
  if (pipeline == nullptr) return units;
  const qovtest::PullResult r = qovtest::pullSamples(pipeline);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  GstCaps* caps = gst_pad_get_current_caps(pad);
  qov::gstdec::h264::AvcConfig config;
  const GValue* codecData =
      caps ? gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data") : nullptr;
  GstMapInfo map;
  if (codecData != nullptr && gst_buffer_map(gst_value_get_buffer(codecData), &map, GST_MAP_READ)) {
    if (qov::gstdec::h264::parseAvcConfig(map.data, map.size, config)) {
      for (const qovtest::PulledSample& s : r.samples) {
        std::vector<uint8_t> unit = units.empty() ? config.parameterSets : std::vector<uint8_t>();
        qov::gstdec::h264::appendAnnexB(s.bytes.data(), s.bytes.size(), config.nalLengthSize, unit);
        units.push_back(std::move(unit));
      }
    }
    gst_buffer_unmap(gst_value_get_buffer(codecData), &map);
  }
  if (caps != nullptr) gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return units;
}

void LibraryDecode(benchmark::State& state) {
  if (movieName().empty()) {
    state.SkipWithError("the movie could not be made");
    return;
  }
  const std::vector<std::vector<uint8_t>> units = accessUnits();
  if (units.size() != kFrames) {
    state.SkipWithError("the access units could not be read");
    return;
  }
  int64_t pictures = 0;
  for (auto _ : state) {
    ISVCDecoder* decoder = nullptr;
    WelsCreateDecoder(&decoder);
    SDecodingParam param{};
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    decoder->Initialize(&param);
    uint8_t* planes[3];
    SBufferInfo info;
    for (size_t i = 0; i < units.size(); ++i) {
      info = SBufferInfo{};
      info.uiInBsTimeStamp = i;
      decoder->DecodeFrameNoDelay(units[i].data(), static_cast<int>(units[i].size()), planes,
                                  &info);
      pictures += info.iBufferStatus == 1;
      benchmark::DoNotOptimize(planes[0]);
    }
    bool endOfStream = true;
    decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &endOfStream);
    for (int i = 0; i < kFrames; ++i) {
      info = SBufferInfo{};
      decoder->FlushFrame(planes, &info);
      if (info.iBufferStatus != 1) break;
      ++pictures;
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
  if (pictures != state.iterations() * kFrames) state.SkipWithError("pictures were lost");
  state.SetItemsProcessed(state.iterations() * kFrames);  // frames
}

BENCHMARK(GFileGetDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ElementDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
