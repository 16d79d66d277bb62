#include "ginput/platform/movie_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ginput/platform/decoders/private_decoders.h"

namespace qov::movie {
namespace {

// Every wait on a pipeline ends. Opening covers type-finding, plugging the
// decoders and decoding the first sample (a 24-megapixel JPEG takes well
// under a second); a pull or a seek covers decoding one sample.
constexpr auto kOpenLimit = std::chrono::seconds(20);
constexpr auto kPullLimit = std::chrono::seconds(20);
// While waiting, the bus's error flag and the end of the pads are looked at
// this often; a sample that arrives ends the wait at once.
constexpr GstClockTime kSlice = 20 * GST_MSECOND;
// Raw frames above this size are refused in negotiation, so that a small
// hostile header cannot make the converter allocate gigabytes per frame.
constexpr int kMaxSide = 16384;

using Clock = std::chrono::steady_clock;

const char* gstName(PixelFormat f) {
  switch (f) {
    case PixelFormat::bgrx:
      return "BGRx";
    case PixelFormat::bgra:
      return "BGRA";
    case PixelFormat::bgr:
      return "BGR";
    case PixelFormat::rgb555:
      return "RGB15";
    case PixelFormat::rgb565:
      return "RGB16";
  }
  return "BGRx";
}

bool fromGst(GstVideoFormat g, PixelFormat& out) {
  switch (g) {
    case GST_VIDEO_FORMAT_BGRx:
      out = PixelFormat::bgrx;
      return true;
    case GST_VIDEO_FORMAT_BGRA:
      out = PixelFormat::bgra;
      return true;
    case GST_VIDEO_FORMAT_BGR:
      out = PixelFormat::bgr;
      return true;
    case GST_VIDEO_FORMAT_RGB15:
      out = PixelFormat::rgb555;
      return true;
    case GST_VIDEO_FORMAT_RGB16:
      out = PixelFormat::rgb565;
      return true;
    default:
      return false;
  }
}

// Reads a raw video caps into `out`; false for a layout not offered.
bool readVideoCaps(const GstCaps* caps, VideoFormat& out) {
  GstVideoInfo info;
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
      !fromGst(GST_VIDEO_INFO_FORMAT(&info), out.format)) {
    return false;
  }
  out.width = GST_VIDEO_INFO_WIDTH(&info);
  out.height = GST_VIDEO_INFO_HEIGHT(&info);
  out.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  out.bits = static_cast<int32_t>(GST_VIDEO_INFO_COMP_DEPTH(&info, 0) == 0
                                      ? 0
                                      : GST_VIDEO_FORMAT_INFO_PSTRIDE(info.finfo, 0) * 8);
  out.alpha = GST_VIDEO_INFO_HAS_ALPHA(&info);
  if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0) {
    out.rateNum = static_cast<uint32_t>(GST_VIDEO_INFO_FPS_N(&info));
    out.rateDen = static_cast<uint32_t>(GST_VIDEO_INFO_FPS_D(&info));
  } else {
    out.rateNum = out.rateDen = 0;
  }
  return true;
}

bool readAudioCaps(const GstCaps* caps, AudioFormat& out) {
  GstAudioInfo info;
  if (caps == nullptr || !gst_audio_info_from_caps(&info, caps)) return false;
  const GstAudioFormat f = GST_AUDIO_INFO_FORMAT(&info);
  if (f != GST_AUDIO_FORMAT_S16LE && f != GST_AUDIO_FORMAT_U8) return false;
  out.rate = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&info));
  out.bits = f == GST_AUDIO_FORMAT_U8 ? 8 : 16;
  out.channels = static_cast<uint32_t>(GST_AUDIO_INFO_CHANNELS(&info));
  return true;
}

// "H.264 (High Profile)" -> "H.264 video": the decoder family a reader of
// this build would need, without the detail of one file's profile.
std::string friendlyCodec(const GstCaps* caps) {
  gchar* text = gst_pb_utils_get_codec_description(caps);
  std::string name = text != nullptr ? text : "";
  g_free(text);
  const std::string::size_type paren = name.find(" (");
  if (paren != std::string::npos) name.erase(paren);
  if (name.empty() && gst_caps_get_size(caps) > 0) {
    name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  }
  return name;
}

std::string capsKind(const char* mediaType) {
  std::string kind(mediaType, std::strcspn(mediaType, "/"));
  return kind == "image" ? "video" : kind;
}

std::string missingName(const GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string kind = capsKind(gst_structure_get_name(s));
  std::string name = friendlyCodec(caps);
  // "VP8" -> "VP8 video"; "MPEG-4 Video" says it already.
  std::string tail = name.size() > kind.size() ? name.substr(name.size() - kind.size()) : "";
  for (char& c : tail)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((kind == "video" || kind == "audio") && tail != kind) name += " " + kind;
  return name;
}

bool factoryClassHas(GstElement* e, const char* word) {
  GstElementFactory* f = gst_element_get_factory(e);
  if (f == nullptr) return false;
  const gchar* klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
  return klass != nullptr && std::strstr(klass, word) != nullptr;
}

std::string factoryName(GstElement* e) {
  GstElementFactory* f = gst_element_get_factory(e);
  return f != nullptr ? GST_OBJECT_NAME(f) : "";
}

// Factories of `type` that take `caps` on their input, best rank first.
GList* factoriesTaking(GstElementFactoryListType type, const GstCaps* caps) {
  GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
  GList* takers = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  gst_plugin_feature_list_free(all);
  return g_list_sort(takers, gst_plugin_feature_rank_compare_func);
}

std::string bestDecoderFor(const GstCaps* caps) {
  GList* takers = factoriesTaking(GST_ELEMENT_FACTORY_TYPE_DECODER, caps);
  std::string name = takers != nullptr ? GST_OBJECT_NAME(takers->data) : "";
  gst_plugin_feature_list_free(takers);
  return name;
}

bool demuxerTakes(const GstCaps* caps) {
  GList* takers = factoriesTaking(GST_ELEMENT_FACTORY_TYPE_DEMUXER, caps);
  const bool found = takers != nullptr;
  gst_plugin_feature_list_free(takers);
  return found;
}

// Fills the coded-stream fields of `info` from the caps of the coded stream.
void readCodedCaps(const GstCaps* caps, StreamInfo& info) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  info.mediaType = gst_structure_get_name(s);
  const char* layout = gst_structure_get_string(s, "format");
  // The generic description of raw frames names the wrong sampling.
  info.codec = info.mediaType == "video/x-raw" && layout != nullptr
                   ? std::string("Uncompressed ") + layout
                   : friendlyCodec(caps);
  gint v = 0, d = 0;
  if (gst_structure_get_int(s, "mpegversion", &v)) info.mpegVersion = v;
  if (gst_structure_get_fraction(s, "framerate", &v, &d) && v > 0 && d > 0) {
    info.rateNum = static_cast<uint32_t>(v);
    info.rateDen = static_cast<uint32_t>(d);
  }
  if (gst_structure_get_int(s, "width", &v) && v > 0) info.width = v;
  if (gst_structure_get_int(s, "height", &v) && v > 0) info.height = v;
  if (gst_structure_get_int(s, "rate", &v) && v > 0) info.sampleRate = static_cast<uint32_t>(v);
  if (gst_structure_get_int(s, "channels", &v) && v > 0) info.channels = static_cast<uint32_t>(v);
  const GValue* data = gst_structure_get_value(s, "codec_data");
  if (data != nullptr && G_VALUE_HOLDS(data, GST_TYPE_BUFFER)) {
    GstBuffer* b = gst_value_get_buffer(data);
    GstMapInfo map;
    if (b != nullptr && gst_buffer_map(b, &map, GST_MAP_READ)) {
      info.codecData.assign(map.data, map.data + map.size);
      gst_buffer_unmap(b, &map);
    }
  }
}

GstCaps* padCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  return caps != nullptr ? caps : gst_pad_query_caps(pad, nullptr);
}

// The sink pad inside `e` that feeds its source pad `src` (a multiqueue has
// one per stream; a one-input element has just the one).
GstPad* feedingPad(GstPad* src) {
  GstIterator* it = gst_pad_iterate_internal_links(src);
  GstPad* found = nullptr;
  if (it != nullptr) {
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      found = GST_PAD(g_value_dup_object(&item));
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  return found;
}

// Walks upstream from a decoded pad that decodebin exposed to the element
// that decoded it; without one (the container held raw frames or PCM) the
// coded stream is what the demuxer gave.
void describeDecoded(GstPad* exposed, StreamInfo& info) {
  GstPad* pad = GST_IS_GHOST_PAD(exposed) ? gst_ghost_pad_get_target(GST_GHOST_PAD(exposed))
                                          : GST_PAD(gst_object_ref(exposed));
  GstCaps* coded = nullptr;
  // A chain inside decodebin is a handful of elements; the bound only
  // guards against a loop in a graph we did not build.
  for (int depth = 0; pad != nullptr && depth < 32; ++depth) {
    GstElement* e = gst_pad_get_parent_element(pad);
    if (e == nullptr) break;
    GstPad* sink = feedingPad(pad);
    const bool decoder = factoryClassHas(e, "Decoder");
    const bool demuxer = factoryClassHas(e, "Demux");
    if (decoder || demuxer || sink == nullptr) {
      if (decoder) info.decoder = factoryName(e);
      coded = decoder && sink != nullptr ? padCaps(sink) : padCaps(pad);
    }
    gst_object_unref(e);
    gst_object_unref(pad);
    pad = nullptr;
    if (coded == nullptr && sink != nullptr) pad = gst_pad_get_peer(sink);
    if (sink != nullptr) gst_object_unref(sink);
  }
  if (pad != nullptr) gst_object_unref(pad);
  if (coded != nullptr) {
    readCodedCaps(coded, info);
    gst_caps_unref(coded);
  }
}

// The length of a stream whose container does not tell it before it is read
// (an MP3 without a header that gives its length): one pass over the file
// through the parsers only, nothing decoded, bounded in time like an open.
// The latest end time of a buffer of the wanted kind; 0 when none comes.
struct LengthPass {
  std::string kind;
  std::atomic<uint64_t> end{0};

  static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<LengthPass*>(data);
    const GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    if (b != nullptr && GST_BUFFER_PTS_IS_VALID(b)) {
      const uint64_t end =
          GST_BUFFER_PTS(b) + (GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0);
      uint64_t seen = self->end.load();
      while (end > seen && !self->end.compare_exchange_weak(seen, end)) {
      }
    }
    return GST_PAD_PROBE_OK;
  }

  static void onPad(GstElement* parser, GstPad* pad, gpointer data) {
    auto* self = static_cast<LengthPass*>(data);
    GstCaps* caps = padCaps(pad);
    const bool wanted =
        caps != nullptr && gst_caps_get_size(caps) > 0 &&
        capsKind(gst_structure_get_name(gst_caps_get_structure(caps, 0))) == self->kind;
    if (caps != nullptr) gst_caps_unref(caps);
    if (wanted) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, self, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink == nullptr) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstObject* bin = gst_object_get_parent(GST_OBJECT(parser));
    gst_bin_add(GST_BIN(bin), sink);
    gst_object_unref(bin);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
  }

  int64_t measure(const std::string& path) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* parser = gst_element_factory_make("parsebin", nullptr);
    if (pipeline == nullptr || src == nullptr || parser == nullptr) {
      for (GstElement* e : {pipeline, src, parser}) {
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      }
      return 0;
    }
    gst_bin_add_many(GST_BIN(pipeline), src, parser, nullptr);
    g_object_set(src, "location", path.c_str(), nullptr);
    g_signal_connect(parser, "pad-added", G_CALLBACK(onPad), this);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
    bool ended = false;
    if (gst_element_link(src, parser) &&
        gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
      GstBus* bus = gst_element_get_bus(pipeline);
      const GstClockTime limit =
          std::chrono::duration_cast<std::chrono::nanoseconds>(kOpenLimit).count();
      GstMessage* m = gst_bus_timed_pop_filtered(
          bus, limit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      ended = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
      if (m != nullptr) gst_message_unref(m);
      gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended ? static_cast<int64_t>(end.load() / 100) : 0;
  }
};

std::once_flag gInitOnce;
bool gAvailable = false;

}  // namespace

bool available() {
  std::call_once(gInitOnce, [] {
    GError* err = nullptr;
    gAvailable = gst_init_check(nullptr, nullptr, &err) != FALSE;
    if (err != nullptr) g_error_free(err);
    if (gAvailable) {
      gst_pb_utils_init();
      qov::gstdec::registerPrivateDecoders();
    }
  });
  return gAvailable;
}

struct MoviePipeline::Impl {
  std::string path;
  OpenOptions options;
  Media media = Media::video;
  GstElement* pipeline = nullptr;
  GstElement* decodebin = nullptr;
  GstElement* convert = nullptr;
  GstElement* appsink = nullptr;

  // Shared with the streaming threads (pad-added, bus): under `mu`.
  std::mutex mu;
  bool linked = false;
  uint32_t wantedSeen = 0;  // decoded streams of the wanted kind exposed so far
  bool noMorePads = false;
  bool sawVideo = false;
  bool sawSound = false;
  bool described = false;       // the streams are noted (after open)
  GstPad* successor = nullptr;  // the next chained part's stream, held
  std::string failure;
  Description desc;
  std::atomic<bool> failed{false};

  VideoFormat video;
  AudioFormat audio;
  int64_t duration = 0;
  int64_t frames = 0;
  bool seekable = false;

  // The sample handed out last, kept (and mapped) until the next call.
  GstSample* held = nullptr;
  GstVideoFrame frame{};
  bool frameMapped = false;
  GstBuffer* mappedBuffer = nullptr;
  GstMapInfo map{};
  GstCaps* lastCaps = nullptr;

  ~Impl() {
    release();
    teardown();
    if (lastCaps != nullptr) gst_caps_unref(lastCaps);
  }

  void teardown() {
    if (pipeline == nullptr) return;
    // Unhooked first: freeing the pipeline removes decodebin's pads, and
    // the handlers would look at elements already gone.
    g_signal_handlers_disconnect_by_data(decodebin, this);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = decodebin = convert = appsink = nullptr;
    if (successor != nullptr) gst_object_unref(successor);
    successor = nullptr;
  }

  void release() {
    if (frameMapped) {
      gst_video_frame_unmap(&frame);
      frameMapped = false;
    }
    if (mappedBuffer != nullptr) {
      gst_buffer_unmap(mappedBuffer, &map);
      mappedBuffer = nullptr;
    }
    if (held != nullptr) {
      gst_sample_unref(held);
      held = nullptr;
    }
  }

  void fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu);
    if (failure.empty()) failure = why;
    failed = true;
  }

  std::string failureText() {
    std::lock_guard<std::mutex> lock(mu);
    return failure;
  }

  // ---- streaming-thread callbacks ----

  static GstBusSyncReply onBus(GstBus*, GstMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      self->fail(err != nullptr && err->message != nullptr ? err->message : "stream error");
      if (err != nullptr) g_error_free(err);
    }
    // Every message passes: a sync handler that drops them leaves the
    // pipeline referenced after its last unref (a bus and its two
    // descriptors lost with every open). Nothing else is read from the bus,
    // so each pull empties it (drainBus) and it cannot fill up over a long
    // read; going to NULL flushes what is left.
    return GST_BUS_PASS;
  }

  void drainBus() {
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* m = gst_bus_pop(bus))
      gst_message_unref(m);
    gst_object_unref(bus);
  }

  // Stops decodebin at a coded stream of the kind not wanted (the sound of a
  // picture reader), so that it is never decoded; containers go on.
  static gboolean onContinue(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return TRUE;
    const std::string kind = capsKind(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    const bool unwanted = self->media == Media::video ? kind == "audio" : kind == "video";
    return unwanted && !demuxerTakes(caps) ? FALSE : TRUE;
  }

  static void onUnknownType(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    StreamInfo info;
    readCodedCaps(caps, info);
    info.kind = capsKind(info.mediaType.c_str());
    std::lock_guard<std::mutex> lock(self->mu);
    if (self->described) return;
    self->note(info);
    self->desc.missing.push_back(missingName(caps));
  }

  static void onNoMorePads(GstElement*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard<std::mutex> lock(self->mu);
    self->noMorePads = true;
  }

  void note(const StreamInfo& info) {
    if (described) return;  // a restart exposes the same streams again
    desc.streams.push_back(info);
    if (info.kind == "video") sawVideo = true;
    if (info.kind == "audio") sawSound = true;
  }

  // Under `mu`.
  void linkWanted(GstPad* pad) {
    GstPad* sink = gst_element_get_static_pad(convert, "sink");
    linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sink);
    if (!linked) {
      failed = true;
      failure = "cannot link the decoded stream";
    }
  }

  static void onPadRemoved(GstElement*, GstPad*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard<std::mutex> lock(self->mu);
    GstPad* sink = gst_element_get_static_pad(self->convert, "sink");
    const bool stillLinked = gst_pad_is_linked(sink);
    gst_object_unref(sink);
    if (stillLinked || !self->linked) return;
    // The next part's streams count afresh.
    self->linked = false;
    self->wantedSeen = 0;
    if (self->successor != nullptr) {
      GstPad* next = self->successor;
      self->successor = nullptr;
      self->linkWanted(next);
      gst_object_unref(next);
    }
  }

  static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    static_cast<Impl*>(data)->padAdded(pad);
  }

  void padAdded(GstPad* pad) {
    GstCaps* caps = padCaps(pad);
    if (caps == nullptr) return;
    if (gst_caps_is_empty(caps)) {
      gst_caps_unref(caps);
      return;
    }
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const bool raw = std::strcmp(name, "video/x-raw") == 0 || std::strcmp(name, "audio/x-raw") == 0;
    StreamInfo info;
    info.kind = capsKind(name);
    if (raw) {
      describeDecoded(pad, info);
    } else {
      readCodedCaps(caps, info);
      info.decoder = bestDecoderFor(caps);
    }
    if (info.codec.empty()) info.codec = friendlyCodec(caps);
    const bool wanted = raw && info.kind == (media == Media::video ? "video" : "audio");
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!described && !raw && info.decoder.empty()) desc.missing.push_back(missingName(caps));
      note(info);
      if (wanted && !linked && wantedSeen++ == options.stream) {
        linkWanted(pad);
        gst_caps_unref(caps);
        return;
      }
      if (wanted && successor == nullptr && described) {
        // The next part of a chained file (a new Ogg chain): it takes over
        // once the part being read goes (onPadRemoved).
        successor = GST_PAD(gst_object_ref(pad));
        gst_caps_unref(caps);
        return;
      }
    }
    gst_caps_unref(caps);
    // Any other stream drains into a sink that neither waits for a clock
    // nor holds up preroll.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink == nullptr) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
  }

  // ---- building and waiting ----

  bool build(const std::string& file, const OpenOptions& wanted) {
    if (&file != &path) path = file;
    if (&wanted != &options) options = wanted;
    media = options.media;
    pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    decodebin = gst_element_factory_make("decodebin", nullptr);
    convert =
        gst_element_factory_make(media == Media::video ? "videoconvert" : "audioconvert", nullptr);
    appsink = gst_element_factory_make("appsink", nullptr);
    if (pipeline == nullptr || src == nullptr || decodebin == nullptr || convert == nullptr ||
        appsink == nullptr) {
      for (GstElement* e : {src, decodebin, convert, appsink}) {
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      }
      return false;
    }
    gst_bin_add_many(GST_BIN(pipeline), src, decodebin, convert, appsink, nullptr);
    // The path goes in as a property, never through a pipeline text, so
    // that any byte of a POSIX name is safe.
    g_object_set(src, "location", path.c_str(), nullptr);

    GstCaps* caps = nullptr;
    if (media == Media::video) {
      std::vector<PixelFormat> accept = options.accept;
      if (accept.empty()) accept = {PixelFormat::bgrx, PixelFormat::bgra};
      GValue list = G_VALUE_INIT;
      g_value_init(&list, GST_TYPE_LIST);
      for (PixelFormat f : accept) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_STRING);
        g_value_set_string(&v, gstName(f));
        gst_value_list_append_and_take_value(&list, &v);
      }
      caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, kMaxSide, "height",
                                 GST_TYPE_INT_RANGE, 1, kMaxSide, nullptr);
      gst_structure_take_value(gst_caps_get_structure(caps, 0), "format", &list);
    } else {
      caps = gst_caps_from_string(
          "audio/x-raw, format=(string){ S16LE, U8 }, layout=(string)interleaved, "
          "channels=(int)[ 1, 2 ], rate=(int)[ 1, 1536000 ]");
    }
    g_object_set(appsink, "caps", caps, "sync", FALSE, "max-buffers", 2u, "drop", FALSE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);

    if (!gst_element_link(src, decodebin) || !gst_element_link(convert, appsink)) return false;
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(onPadAdded), this);
    g_signal_connect(decodebin, "no-more-pads", G_CALLBACK(onNoMorePads), this);
    g_signal_connect(decodebin, "pad-removed", G_CALLBACK(onPadRemoved), this);
    g_signal_connect(decodebin, "unknown-type", G_CALLBACK(onUnknownType), this);
    g_signal_connect(decodebin, "autoplug-continue", G_CALLBACK(onContinue), this);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBus, this, nullptr);
    gst_object_unref(bus);
    // Samples are pulled, never paced.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
    return true;
  }

  // Waits, bounded, for the pipeline to settle (preroll after a start or a
  // seek). A failure on the bus ends it; so does a file that exposed all its
  // streams without the wanted one.
  bool settle(Clock::duration limit, std::string& why) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const GstStateChangeReturn r = gst_element_get_state(pipeline, nullptr, nullptr, kSlice);
      if (failed) {
        why = failureText();
        return false;
      }
      if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return true;
      if (r == GST_STATE_CHANGE_FAILURE) {
        why = "the pipeline did not start";
        return false;
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        if (noMorePads && !linked) {
          why = media == Media::video ? "no video stream" : "no sound stream";
          return false;
        }
      }
      if (Clock::now() >= deadline) {
        why = "timed out";
        fail(why);
        return false;
      }
    }
  }

  bool start(std::string& why) {
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE && !failed) {
      why = "the pipeline did not start";
      return false;
    }
    if (!settle(kOpenLimit, why)) return false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!linked) {
        why = media == Media::video ? "no video stream" : "no sound stream";
        return false;
      }
    }
    GstPad* sinkPad = gst_element_get_static_pad(appsink, "sink");
    GstCaps* caps = gst_pad_get_current_caps(sinkPad);
    gst_object_unref(sinkPad);
    const bool ok = media == Media::video ? readVideoCaps(caps, video) : readAudioCaps(caps, audio);
    if (caps != nullptr) gst_caps_unref(caps);
    if (!ok) {
      why = "the decoded stream has no usable format";
      return false;
    }
    gint64 v = 0;
    if (gst_element_query_duration(appsink, GST_FORMAT_TIME, &v) && v > 0) duration = v / 100;
    if (duration == 0) {
      LengthPass pass;
      pass.kind = media == Media::video ? "video" : "audio";
      duration = pass.measure(path);
    }
    if (media == Media::video && gst_element_query_duration(appsink, GST_FORMAT_DEFAULT, &v) &&
        v > 0) {
      frames = v;
    }
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    if (gst_element_query(pipeline, q)) {
      gboolean s = FALSE;
      gst_query_parse_seeking(q, nullptr, &s, nullptr, nullptr);
      seekable = s != FALSE;
    }
    gst_query_unref(q);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      why = "the pipeline did not run";
      return false;
    }
    return true;
  }

  Pull pull(Sample& out, std::string* error) {
    release();
    drainBus();
    out = Sample{};
    const auto deadline = Clock::now() + kPullLimit;
    for (;;) {
      GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), kSlice);
      if (s != nullptr) return take(s, out, error);
      if (gst_app_sink_is_eos(GST_APP_SINK(appsink))) return Pull::end;
      std::string why;
      if (failed) {
        why = failureText();
      } else if (Clock::now() >= deadline) {
        // A pipeline that stalled once stays failed: the next pull must
        // not wait out the limit again (a rewind starts afresh).
        why = "timed out waiting for a sample";
        fail(why);
      } else {
        continue;
      }
      if (error != nullptr) *error = why;
      return Pull::error;
    }
  }

  Pull take(GstSample* s, Sample& out, std::string* error) {
    held = s;
    GstCaps* caps = gst_sample_get_caps(s);
    GstBuffer* buffer = gst_sample_get_buffer(s);
    const char* bad = nullptr;
    if (caps == nullptr || buffer == nullptr) {
      bad = "a sample without data";
    } else if (media == Media::video) {
      GstVideoInfo info;
      if (!readVideoCaps(caps, out.video) || !gst_video_info_from_caps(&info, caps) ||
          !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        bad = "a frame in an unusable format";
      } else {
        frameMapped = true;
        out.video.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        out.data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        out.size = static_cast<size_t>(out.video.stride) * static_cast<size_t>(out.video.height);
      }
    } else if (!readAudioCaps(caps, out.audio) || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      bad = "sound in an unusable format";
    } else {
      mappedBuffer = buffer;
      out.data = map.data;
      out.size = map.size;
    }
    if (bad != nullptr) {
      release();
      if (error != nullptr) *error = bad;
      return Pull::error;
    }
    out.formatChanged = lastCaps != nullptr && !gst_caps_is_equal(lastCaps, caps);
    gst_caps_replace(&lastCaps, caps);
    const GstSegment* seg = gst_sample_get_segment(s);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      // Stream time: after a seek, still the position in the file.
      const GstClockTime at =
          seg != nullptr ? gst_segment_to_stream_time(seg, GST_FORMAT_TIME, pts) : pts;
      if (GST_CLOCK_TIME_IS_VALID(at)) {
        out.start = static_cast<int64_t>(at / 100);
        const GstClockTime dur = GST_BUFFER_DURATION(buffer);
        if (GST_CLOCK_TIME_IS_VALID(dur)) out.stop = static_cast<int64_t>((at + dur) / 100);
      }
    }
    return Pull::sample;
  }

  // Back to the start by building the pipeline again: the decoders start
  // afresh, so the samples equal those of the first pass (after a seek to 0
  // a sound decoder drops its first samples).
  bool rewind(std::string& why) {
    release();
    teardown();
    {
      std::lock_guard<std::mutex> lock(mu);
      linked = noMorePads = false;
      wantedSeen = 0;
      failure.clear();
      failed = false;
    }
    const VideoFormat v = video;
    const AudioFormat a = audio;
    const int64_t d = duration, f = frames;
    const bool k = seekable;
    if (!build(path, options) || !start(why)) {
      if (why.empty()) why = "the movie did not start again";
      return false;
    }
    // What open found stays what the reader was told.
    video = v, audio = a, duration = d, frames = f, seekable = k;
    return true;
  }

  bool seek(int64_t position, std::string* error) {
    release();
    if (position <= 0) {
      std::string why;
      if (rewind(why)) return true;
      if (error != nullptr) *error = why;
      return false;
    }
    std::string why;
    const gint64 ns = position * 100;
    if (!gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ns)) {
      why = failed ? failureText() : "the movie does not seek";
    } else if (settle(kPullLimit, why)) {
      return true;
    }
    if (error != nullptr) *error = why;
    return false;
  }
};

MoviePipeline::MoviePipeline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MoviePipeline::~MoviePipeline() = default;

std::unique_ptr<MoviePipeline> MoviePipeline::open(const std::string& path,
                                                   const OpenOptions& options, OpenError* error) {
  auto report = [&](const std::string& why, Impl* impl) {
    if (error == nullptr) return;
    error->message = why;
    error->missing.clear();
    if (impl != nullptr) {
      std::lock_guard<std::mutex> lock(impl->mu);
      error->missing = impl->desc.missing;
    }
    // A missing decoder is the reason only when it was for the wanted kind.
    const char* kind = options.media == Media::video ? " video" : " audio";
    for (const std::string& name : error->missing) {
      if (name.size() > 6 && name.compare(name.size() - 6, 6, kind) == 0) {
        error->message = "no decoder for " + name;
        break;
      }
    }
  };
  if (!available()) {
    report("GStreamer did not start", nullptr);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  std::string why;
  if (!impl->build(path, options)) {
    report("GStreamer lacks the elements to read movies", impl.get());
    return nullptr;
  }
  if (!impl->start(why)) {
    // With the wanted stream decodable, a missing decoder of another
    // stream is not the reason.
    report(why, impl.get());
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    GstElement* typefind = gst_bin_get_by_name(GST_BIN(impl->decodebin), "typefind");
    if (typefind != nullptr) {
      GstCaps* caps = nullptr;
      g_object_get(typefind, "caps", &caps, nullptr);
      if (caps != nullptr && gst_caps_get_size(caps) > 0) {
        impl->desc.containerType = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        impl->desc.container = friendlyCodec(caps);
      }
      if (caps != nullptr) gst_caps_unref(caps);
      gst_object_unref(typefind);
    }
    impl->described = true;
  }
  return std::unique_ptr<MoviePipeline>(new MoviePipeline(std::move(impl)));
}

Media MoviePipeline::media() const {
  return impl_->media;
}
const VideoFormat& MoviePipeline::videoFormat() const {
  return impl_->video;
}
const AudioFormat& MoviePipeline::audioFormat() const {
  return impl_->audio;
}
int64_t MoviePipeline::duration() const {
  return impl_->duration;
}
int64_t MoviePipeline::frameCount() const {
  return impl_->frames;
}
bool MoviePipeline::canSeek() const {
  return impl_->seekable;
}

bool MoviePipeline::hasVideo() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sawVideo;
}

bool MoviePipeline::hasSound() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sawSound;
}

const Description& MoviePipeline::description() const {
  return impl_->desc;
}

Pull MoviePipeline::pull(Sample& out, std::string* error) {
  return impl_->pull(out, error);
}

bool MoviePipeline::seek(int64_t position, std::string* error) {
  return impl_->seek(position, error);
}

bool describeMovie(const std::string& path, Description& out, OpenError* error) {
  OpenError first;
  for (Media m : {Media::video, Media::audio}) {
    OpenOptions options;
    options.media = m;
    OpenError e;
    auto movie = MoviePipeline::open(path, options, &e);
    if (movie != nullptr) {
      out = movie->description();
      return true;
    }
    if (m == Media::video) first = e;
  }
  if (error != nullptr) *error = first;
  return false;
}

}  // namespace qov::movie
