/*
 * Reads AV1 units out of a container into memory, then replays them into an appsrc or straight
 * into libdav1d. demuxAv1Units fills an Av1Units, whose data and times run in parallel by index
 * and whose caps reference is released by its destructor. Both consumers take it as const, so one
 * demuxed movie can serve several runs.
 */
#include "support/av1_units.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cerrno>
#include <cstring>

namespace qovtest {

void demuxAv1Units(const std::string& path, Av1Units& units, const char* demuxer) {
  GstElement* pipeline = gst_parse_launch(
      ("filesrc name=src ! " + std::string(demuxer) + " ! appsink name=sink sync=false").c_str(),
      nullptr);
  if (pipeline == nullptr) return;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstAppSink* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // A null sample means either end of stream or five seconds without one; both end the loop.
  while (GstSample* s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND)) {
    GstBuffer* b = gst_sample_get_buffer(s);
    std::vector<uint8_t> bytes(gst_buffer_get_size(b));
    gst_buffer_extract(b, 0, bytes.data(), bytes.size());
    units.data.push_back(std::move(bytes));
    units.times.push_back(GST_BUFFER_PTS(b));
    // The sample only lends its caps, so a reference is taken to outlive it. The first sample's
    // caps stand for the whole stream.
    if (units.caps == nullptr) units.caps = gst_caps_ref(gst_sample_get_caps(s));
    gst_sample_unref(s);
  }
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

void pushAv1Units(GstElement* source, const Av1Units& units, GstClockTime duration) {
  g_object_set(source, "caps", units.caps, nullptr);
  for (size_t i = 0; i < units.data.size(); ++i) {
    const std::vector<uint8_t>& unit = units.data[i];
    // An empty unit still becomes a buffer with its time, without copying from a possibly null
    // data pointer.
    GstBuffer* b =
        unit.empty() ? gst_buffer_new() : gst_buffer_new_memdup(unit.data(), unit.size());
    GST_BUFFER_PTS(b) = units.times[i];
    GST_BUFFER_DURATION(b) = duration;
    gst_app_src_push_buffer(GST_APP_SRC(source), b);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));
}

size_t decodeAv1WithLibrary(const Av1Units& units, bool applyGrain,
                            const std::function<void(const Dav1dPicture&)>& picture) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  // One thread and a frame delay of one keep the decoder from working on several frames at once.
  s.n_threads = 1;
  s.max_frame_delay = 1;
  s.apply_grain = applyGrain;
  s.logger.callback = nullptr;
  Dav1dContext* c = nullptr;
  if (dav1d_open(&c, &s) < 0) return 0;
  size_t count = 0;
  // Drains the pictures that are ready. Each is released right after the callback, which must copy
  // or reference what it wants to keep.
  auto take = [&] {
    Dav1dPicture p{};
    while (dav1d_get_picture(c, &p) == 0) {
      picture(p);
      ++count;
      dav1d_picture_unref(&p);
    }
  };
  for (const std::vector<uint8_t>& unit : units.data) {
    Dav1dData d{};
    uint8_t* to = dav1d_data_create(&d, unit.size());
    if (to == nullptr) continue;
    std::memcpy(to, unit.data(), unit.size());
    // EAGAIN means the decoder takes no more data until pictures are fetched, so take() makes room
    // and the rest is sent again. Another error abandons this unit, and the data left over is
    // released below.
    while (d.sz > 0) {
      const int r = dav1d_send_data(c, &d);
      take();
      if (r < 0 && r != DAV1D_ERR(EAGAIN)) break;
    }
    if (d.sz > 0) dav1d_data_unref(&d);
  }
  // Collects the pictures still held after the last unit.
  take();
  dav1d_close(&c);
  return count;
}

}  // namespace qovtest
