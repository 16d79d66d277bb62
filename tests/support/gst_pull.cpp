/*
 * Builds GStreamer pipelines from text, runs them and copies what reaches their sink into plain
 * bytes and strings, so a caller holds no GStreamer buffer afterwards. makePipeline starts the
 * library itself; the pulling and waiting functions then take the built pipeline and look up its
 * elements by name. Failures travel over the pipeline's bus, which pullSamples and waitForEnd both
 * consume, so a message popped by one is gone for the other. References taken by a lookup are
 * dropped in the same function, while the pipeline belongs to whoever called makePipeline.
 */
#include "support/gst_pull.h"

#include <gst/app/gstappsink.h>

#include <cstring>
#include <mutex>

#include "ginput/platform/decoders/private_decoders.h"

namespace qovtest {
namespace {

// The first error waiting on the bus, as text; empty when there is none.
std::string takeError(GstBus* bus) {
  std::string text;
  // The filtered pop also discards queued messages of other types, an EOS included. All waiting
  // errors are drained, but only the first gives the text, since later ones are often its
  // consequences.
  while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    if (text.empty()) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &err, &debug);
      text = std::string(err != nullptr ? err->message : "error") + " (" +
             (debug != nullptr ? debug : "") + ")";
      g_clear_error(&err);
      g_free(debug);
    }
    gst_message_unref(msg);
  }
  return text;
}

PulledSample copySample(GstSample* sample) {
  PulledSample out;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    out.pts = GST_BUFFER_PTS(buffer);
    out.duration = GST_BUFFER_DURATION(buffer);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // The bytes have to be copied while the buffer is mapped; map.data is not valid after the
      // unmap.
      out.bytes.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
  }
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    gchar* text = gst_caps_to_string(caps);
    out.caps = text;
    g_free(text);
  }
  return out;
}

}  // namespace

void startGstreamer() {
  static std::once_flag once;
  // Elements can be registered only after gst_init, and call_once keeps that order even when
  // several threads arrive together.
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    qov::gstdec::registerPrivateDecoders();
  });
}

GstElement* makePipeline(const std::string& description, const std::string& file) {
  startGstreamer();
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  // The parser can return a partly built pipeline along with an error, so both may need freeing.
  if (err != nullptr) {
    g_clear_error(&err);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  if (!file.empty()) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    if (src == nullptr) {
      gst_object_unref(pipeline);
      return nullptr;
    }
    g_object_set(src, "location", file.c_str(), nullptr);
    gst_object_unref(src);
  }
  return pipeline;
}

PullResult pullSamples(GstElement* pipeline, size_t maxSamples, std::chrono::milliseconds wait) {
  PullResult result;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (sink == nullptr) {
    result.error = "no element named sink";
    return result;
  }
  // Without this the sink would hold each sample until its presentation time, and a test would
  // take as long as the movie.
  g_object_set(sink, "sync", FALSE, nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    result.error = takeError(bus);
    // A start can fail without a bus message; the text must not stay empty, because the loop below
    // runs only while it is.
    if (result.error.empty()) result.error = "the pipeline would not start";
  }
  // Short polls, so that an error on the bus ends the wait early.
  constexpr auto kPoll = std::chrono::milliseconds(50);
  // Counts empty polls since the last sample, so `wait` limits a gap and not the whole run: 20 s
  // is 400 polls of 50 ms in a row.
  auto waited = std::chrono::milliseconds(0);
  while (result.error.empty() && result.samples.size() < maxSamples) {
    GstSample* sample = gst_app_sink_try_pull_sample(
        GST_APP_SINK(sink), static_cast<GstClockTime>(kPoll.count()) * GST_MSECOND);
    if (sample != nullptr) {
      result.samples.push_back(copySample(sample));
      gst_sample_unref(sample);
      waited = std::chrono::milliseconds(0);
      continue;
    }
    // The error is read before the end is tested, so a stream that ends with an error does not
    // count as a normal end.
    result.error = takeError(bus);
    if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
      result.reachedEos = result.error.empty();
      break;
    }
    waited += kPoll;
    if (waited >= wait) {
      result.timedOut = true;
      break;
    }
  }
  gst_object_unref(bus);
  gst_object_unref(sink);
  return result;
}

PullResult pullAll(const std::string& description, const std::string& file) {
  GstElement* pipeline = makePipeline(description, file);
  if (pipeline == nullptr) {
    PullResult failed;
    failed.error = "bad pipeline: " + description;
    return failed;
  }
  PullResult result = pullSamples(pipeline);
  // An element must be back in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

bool waitForEnd(GstElement* pipeline, GstClockTime limit) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, limit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // A null message means the limit passed, which gives false just as an error does.
  const bool ended = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  return ended;
}

bool runToEnd(GstElement* pipeline, std::chrono::seconds limit) {
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const bool ok = waitForEnd(pipeline, static_cast<GstClockTime>(limit.count()) * GST_SECOND);
  // Going to NULL also makes a filesink close its file, so writeWithPipeline returns with the
  // output complete.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ok;
}

bool writeWithPipeline(const std::string& description, const std::string& path) {
  GstElement* pipeline = makePipeline(description);
  if (pipeline == nullptr) return false;
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  bool ok = false;
  if (out != nullptr) {
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    ok = runToEnd(pipeline);
  }
  gst_object_unref(pipeline);
  return ok;
}

std::vector<std::string> elementFactories(GstElement* bin) {
  std::vector<std::string> names;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (GstElementFactory* factory = gst_element_get_factory(element)) {
      names.emplace_back(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
    }
    // Drops the reference to this element and leaves the value ready for the next one.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return names;
}

}  // namespace qovtest
