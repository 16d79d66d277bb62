// AV1 temporal units as a demuxer gives them, kept in memory, and the
// decoding library alone run over them: the reference the tests and the
// benchmark hold the private AV1 element to.
#pragma once

#include <dav1d/dav1d.h>
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/gst_pull.h"

namespace qovtest {

struct Av1Units {
  std::vector<std::vector<uint8_t>> data;
  std::vector<GstClockTime> times;
  GstCaps* caps = nullptr;  // the demuxer's, codec_data included
  Av1Units() = default;
  Av1Units(const Av1Units&) = delete;
  Av1Units& operator=(const Av1Units&) = delete;
  ~Av1Units() {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};

// Reads every unit of the movie at `path` through `demuxer` (GStreamer must
// be started). Each wait is bounded; a failure leaves `units` short.
void demuxAv1Units(const std::string& path, Av1Units& units, const char* demuxer = "matroskademux");

// Gives the units, each stamped with its time (and `duration` when one is
// given), to the appsrc `source` under the units' caps, then ends its stream.
void pushAv1Units(GstElement* source, const Av1Units& units,
                  GstClockTime duration = GST_CLOCK_TIME_NONE);

// Decodes the units with libdav1d alone, on one thread, and calls `picture`
// for each picture in output order. Returns the number of pictures.
size_t decodeAv1WithLibrary(const Av1Units& units, bool applyGrain,
                            const std::function<void(const Dav1dPicture&)>& picture);

}  // namespace qovtest
