// Runs a GStreamer pipeline that ends in an appsink named "sink" and collects
// what reaches it, for tests of decoder elements. Every wait is bounded.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

struct PulledSample {
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  std::vector<uint8_t> bytes;
  std::string caps;  // the sample's caps, as text
};

struct PullResult {
  bool reachedEos = false;  // the stream ended normally
  bool timedOut = false;    // neither a sample nor the end came within the wait
  std::string error;        // the first error posted on the bus, if any
  std::vector<PulledSample> samples;
};

// Starts GStreamer (once) and the library's private decoder elements.
void startGstreamer();

// Builds a pipeline from `description`; when `file` is not empty, the
// element named "src" gets it as its "location" property (never pasted into
// the description). Null when the description does not parse.
GstElement* makePipeline(const std::string& description, const std::string& file = {});

// Sets `pipeline` playing and pulls from its "sink" until the stream ends,
// an error is posted, `maxSamples` have come, or no sample arrives within
// `wait`. Leaves the pipeline playing; the caller stops and frees it.
PullResult pullSamples(GstElement* pipeline, size_t maxSamples = SIZE_MAX,
                       std::chrono::milliseconds wait = std::chrono::seconds(20));

// makePipeline, pullSamples to the end, then stops and frees the pipeline.
PullResult pullAll(const std::string& description, const std::string& file = {});

// Waits up to `limit` for the end of the stream of a running `pipeline`
// (true) or an error on its bus (false).
bool waitForEnd(GstElement* pipeline, GstClockTime limit);

// Sets `pipeline` playing until the stream ends (true) or fails, or `limit`
// passes (false), then stops it. The caller frees it.
bool runToEnd(GstElement* pipeline, std::chrono::seconds limit = std::chrono::seconds(120));

// Runs `description` to its end with `path` as the "location" of the element
// named "out" (a filesink), for movies made at test time. True when it ended.
bool writeWithPipeline(const std::string& description, const std::string& path);

// The factory names of all elements inside `bin`, at any depth.
std::vector<std::string> elementFactories(GstElement* bin);

}  // namespace qovtest
