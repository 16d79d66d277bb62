/*
 * Registers H.264, AV1 and AAC decoder elements with GStreamer, each only where no installed
 * decoder takes its format. One table drives both halves: registration marks the entries that went
 * in, and the lookup matches caps against marked entries alone, so it returns null until
 * registration has run. GStreamer must be initialised first.
 */
#include "ginput/platform/decoders/private_decoders.h"

#include <mutex>

namespace qov::gstdec {
namespace {

struct PrivateDecoder {
  const char* factory;
  const char* caps;  // what it decodes
  // Called at registration, as a GType exists only at run time; G_TYPE_INVALID skips the entry.
  GType (*type)();
  bool registered;
};

PrivateDecoder gDecoders[] = {
    {"qovh264dec", "video/x-h264", h264DecoderType, false},
    {"qovav1dec", "video/x-av1", av1DecoderType, false},
    {"qovaacdec", "audio/mpeg, mpegversion=(int){2, 4}", aacDecoderType, false},
};

// True when an installed decoder (one decodebin would pick: rank marginal
// or above) takes `caps` on its input.
bool installedDecoderTakes(const char* capsText) {
  GstCaps* caps = gst_caps_from_string(capsText);
  if (caps == nullptr) {
    return false;
  }
  GList* decoders =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
  // FALSE asks for overlap, not full coverage: a decoder taking only mpegversion 4 counts for {2,
  // 4}.
  GList* takers = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
  const bool found = takers != nullptr;
  gst_plugin_feature_list_free(takers);
  gst_plugin_feature_list_free(decoders);
  gst_caps_unref(caps);
  return found;
}

gboolean registerElements(GstPlugin* plugin) {
  for (PrivateDecoder& d : gDecoders) {
    const GType type = d.type();
    if (type == G_TYPE_INVALID || installedDecoderTakes(d.caps)) {
      continue;
    }
    // Marginal: decodebin still picks it, and any installed decoder of the
    // same format (primary or secondary) comes first.
    d.registered = gst_element_register(plugin, d.factory, GST_RANK_MARGINAL, type) != FALSE;
  }
  // TRUE even when every entry was skipped, since FALSE would fail the plugin's loading.
  return TRUE;
}

}  // namespace

void registerPrivateDecoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "qovdecoders",
                               "H.264, AV1 and AAC decoders of the QOV Video Tools",
                               registerElements, "0.1", "LGPL", "qovutil", "qovutil",
                               "https://qov.invalid/");
  });
}

const char* privateDecoderFor(const GstCaps* caps) {
  for (const PrivateDecoder& d : gDecoders) {
    if (!d.registered) {
      continue;
    }
    GstCaps* ours = gst_caps_from_string(d.caps);
    const bool match = ours != nullptr && gst_caps_can_intersect(ours, caps);
    if (ours != nullptr) {
      gst_caps_unref(ours);
    }
    if (match) {
      // A string literal from the table, which the caller must not free.
      return d.factory;
    }
  }
  return nullptr;
}

}  // namespace qov::gstdec
