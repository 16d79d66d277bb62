// The private AV1 decoder element, "qovav1dec": a GstVideoDecoder over
// libdav1d. It takes AV1 as the WebM/Matroska and MP4 demuxers give it (OBU
// stream, one temporal unit a buffer, the configuration record as
// codec_data) and gives 8-bit planar YUV (4:2:0, 4:2:2, 4:4:4) or grey:
// pictures of 10 or 12 bits are rounded to 8, since every pixel format of
// this library is 8-bit. Film grain is applied by the library. The library
// runs on the streaming thread alone unless the "threads" property allows it
// more.
#include <dav1d/dav1d.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "ginput/platform/decoders/av1_obu.h"
#include "ginput/platform/decoders/private_decoders.h"

namespace qov::gstdec {
namespace {

GST_DEBUG_CATEGORY_STATIC(av1Debug);
#define GST_CAT_DEFAULT av1Debug

// The largest picture a stream may declare, in pixels (8192 x 4320): a small
// hostile file must not make the library allocate reference frames of
// gigabytes.
constexpr unsigned kMaxFramePixels = 8192u * 4320u;
// Picture pulls in a row that may fail before the element gives up on the
// pictures pending in the library; each failure drops one frame.
constexpr int kMaxErrorsInARow = 16;
// Times a buffer may be refused (the library full) with no picture coming
// out before the element takes the library to be stuck and drops the frame.
constexpr int kMaxRefusals = 8;
constexpr guint kDefaultThreads = 1;

enum { kPropThreads = 1 };

struct QovAv1Dec {
  GstVideoDecoder parent;
  Dav1dContext* ctx;
  GstVideoCodecState* inputState;
  // The sequence header OBU from the configuration record, fed to the
  // library before the first buffer and after every flush; null when the
  // record carries none (the stream then carries it in-band).
  GBytes* sequenceHeader;
  bool needSequenceHeader;
  guint threads;  // read when the element starts
};

struct QovAv1DecClass {
  GstVideoDecoderClass parent;
};

G_DEFINE_TYPE(QovAv1Dec, qov_av1_dec, GST_TYPE_VIDEO_DECODER)

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-av1, stream-format=(string)obu-stream, "
                                            "alignment=(string)tu"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, Y42B, Y444, GRAY8 }")));

QovAv1Dec* asAv1(GstVideoDecoder* dec) {
  return reinterpret_cast<QovAv1Dec*>(dec);
}

void logFromLibrary(void* cookie, const char* format, va_list args) {
  gst_debug_log_valist(av1Debug, GST_LEVEL_DEBUG, __FILE__, "libdav1d", __LINE__,
                       static_cast<GObject*>(cookie), format, args);
}

GstVideoFormat formatFor(Dav1dPixelLayout layout) {
  switch (layout) {
    case DAV1D_PIXEL_LAYOUT_I400:
      return GST_VIDEO_FORMAT_GRAY8;
    case DAV1D_PIXEL_LAYOUT_I420:
      return GST_VIDEO_FORMAT_I420;
    case DAV1D_PIXEL_LAYOUT_I422:
      return GST_VIDEO_FORMAT_Y42B;
    case DAV1D_PIXEL_LAYOUT_I444:
      return GST_VIDEO_FORMAT_Y444;
  }
  return GST_VIDEO_FORMAT_UNKNOWN;
}

// Samples of `bits` bits (10 or 12) rounded to 8.
void narrowRow(const uint16_t* from, uint8_t* to, int count, int bits) {
  const int shift = bits - 8;
  const unsigned half = 1u << (shift - 1);
  for (int i = 0; i < count; ++i) {
    to[i] = static_cast<uint8_t>(std::min((from[i] + half) >> shift, 255u));
  }
}

void copyPicture(const Dav1dPicture& pic, GstVideoFrame& out) {
  for (guint c = 0; c < GST_VIDEO_FRAME_N_PLANES(&out); ++c) {
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&out, c);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&out, c);
    const ptrdiff_t fromStride = pic.stride[c == 0 ? 0 : 1];
    const int toStride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, c);
    const auto* from = static_cast<const uint8_t*>(pic.data[c]);
    auto* to = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, c));
    for (int y = 0; y < height; ++y, from += fromStride, to += toStride) {
      if (pic.p.bpc == 8) {
        std::memcpy(to, from, static_cast<size_t>(width));
      } else {
        narrowRow(reinterpret_cast<const uint16_t*>(from), to, width, pic.p.bpc);
      }
    }
  }
}

// The picture's colours, where its sequence header states them; what
// GStreamer assumes for the format and size otherwise.
void describeColours(const Dav1dPicture& pic, GstVideoFormat format, GstVideoInfo& info) {
  gst_video_info_set_format(&info, format, static_cast<guint>(pic.p.w),
                            static_cast<guint>(pic.p.h));
  const Dav1dSequenceHeader& seq = *pic.seq_hdr;
  GstVideoColorimetry& c = info.colorimetry;
  c.range = seq.color_range ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
  if (const auto m = gst_video_color_matrix_from_iso(seq.mtrx); m != GST_VIDEO_COLOR_MATRIX_UNKNOWN)
    c.matrix = m;
  if (const auto t = gst_video_transfer_function_from_iso(seq.trc); t != GST_VIDEO_TRANSFER_UNKNOWN)
    c.transfer = t;
  if (const auto p = gst_video_color_primaries_from_iso(seq.pri);
      p != GST_VIDEO_COLOR_PRIMARIES_UNKNOWN)
    c.primaries = p;
  if (seq.chr == DAV1D_CHR_VERTICAL) {
    info.chroma_site = GST_VIDEO_CHROMA_SITE_MPEG2;  // left, between the rows
  } else if (seq.chr == DAV1D_CHR_COLOCATED) {
    info.chroma_site = GST_VIDEO_CHROMA_SITE_COSITED;  // on the top-left sample
  }
}

// Sets the output caps when the picture's format, size or colours differ
// from the current ones.
bool ensureOutputState(QovAv1Dec* self, const Dav1dPicture& pic) {
  GstVideoDecoder* dec = &self->parent;
  const GstVideoFormat format = formatFor(pic.p.layout);
  if (format == GST_VIDEO_FORMAT_UNKNOWN) {
    return false;
  }
  GstVideoInfo wanted;
  describeColours(pic, format, wanted);
  GstVideoCodecState* current = gst_video_decoder_get_output_state(dec);
  if (current != nullptr) {
    const GstVideoInfo& info = current->info;
    const bool same = GST_VIDEO_INFO_FORMAT(&info) == format &&
                      GST_VIDEO_INFO_WIDTH(&info) == pic.p.w &&
                      GST_VIDEO_INFO_HEIGHT(&info) == pic.p.h &&
                      gst_video_colorimetry_is_equal(&info.colorimetry, &wanted.colorimetry) &&
                      info.chroma_site == wanted.chroma_site;
    gst_video_codec_state_unref(current);
    if (same) {
      return true;
    }
  }
  GstVideoCodecState* state = gst_video_decoder_set_output_state(
      dec, format, static_cast<guint>(pic.p.w), static_cast<guint>(pic.p.h), self->inputState);
  if (state == nullptr) {
    return false;
  }
  // The reference (the coded stream's caps) gives the frame rate and pixel
  // aspect; it knows nothing of colours.
  state->info.colorimetry = wanted.colorimetry;
  state->info.chroma_site = wanted.chroma_site;
  gst_video_codec_state_unref(state);
  return gst_video_decoder_negotiate(dec) != FALSE;
}

// Frames still pending before `number` produced no picture: the library
// threw them away as undecodable (a temporal unit holds exactly one shown
// frame, and pictures come out in the order their units went in).
void dropFramesBefore(GstVideoDecoder* dec, guint32 number) {
  GList* frames = gst_video_decoder_get_frames(dec);
  for (GList* l = frames; l != nullptr; l = l->next) {
    auto* frame = static_cast<GstVideoCodecFrame*>(l->data);
    if (frame->system_frame_number < number) {
      GST_DEBUG_OBJECT(dec, "frame %u gave no picture", frame->system_frame_number);
      gst_video_decoder_drop_frame(dec, frame);
    } else {
      gst_video_codec_frame_unref(frame);
    }
  }
  g_list_free(frames);
}

void dropFrame(GstVideoDecoder* dec, int64_t number) {
  if (number < 0 || number > G_MAXINT) {
    return;
  }
  if (GstVideoCodecFrame* frame = gst_video_decoder_get_frame(dec, static_cast<int>(number))) {
    gst_video_decoder_drop_frame(dec, frame);
  }
}

GstFlowReturn pushPicture(QovAv1Dec* self, const Dav1dPicture& pic) {
  GstVideoDecoder* dec = &self->parent;
  if (pic.m.offset < 0 || pic.m.offset > G_MAXINT) {
    return GST_FLOW_OK;
  }
  GstVideoCodecFrame* frame = gst_video_decoder_get_frame(dec, static_cast<int>(pic.m.offset));
  if (frame == nullptr) {
    return GST_FLOW_OK;  // dropped already
  }
  dropFramesBefore(dec, frame->system_frame_number);
  if (!ensureOutputState(self, pic)) {
    gst_video_decoder_drop_frame(dec, frame);
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr),
                      ("no output for a %dx%d picture of layout %d", pic.p.w, pic.p.h,
                       static_cast<int>(pic.p.layout)));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstFlowReturn flow = gst_video_decoder_allocate_output_frame(dec, frame);
  if (flow != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(dec, frame);
    return flow;
  }
  GstVideoCodecState* state = gst_video_decoder_get_output_state(dec);
  GstVideoFrame out;
  const bool mapped =
      gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE) != FALSE;
  gst_video_codec_state_unref(state);
  if (!mapped) {
    gst_video_decoder_drop_frame(dec, frame);
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("cannot map an output buffer"));
    return GST_FLOW_ERROR;
  }
  copyPicture(pic, out);
  gst_video_frame_unmap(&out);
  return gst_video_decoder_finish_frame(dec, frame);
}

// Takes every picture the library has ready, counting them in `pictures`.
// A picture that fails drops the frame it came from; after a run of
// failures the element stops asking.
GstFlowReturn takePictures(QovAv1Dec* self, int& pictures) {
  pictures = 0;
  for (int errors = 0; errors < kMaxErrorsInARow;) {
    Dav1dPicture pic{};
    const int result = dav1d_get_picture(self->ctx, &pic);
    if (result == DAV1D_ERR(EAGAIN)) {
      return GST_FLOW_OK;
    }
    if (result < 0) {
      ++errors;
      Dav1dDataProps props{};
      if (dav1d_get_decode_error_data_props(self->ctx, &props) == 0) {
        GST_DEBUG_OBJECT(self, "frame %" G_GINT64_FORMAT " failed to decode", props.offset);
        dropFrame(&self->parent, props.offset);
        dav1d_data_props_unref(&props);
      }
      continue;
    }
    errors = 0;
    ++pictures;
    const GstFlowReturn flow = pushPicture(self, pic);
    dav1d_picture_unref(&pic);
    if (flow != GST_FLOW_OK) {
      return flow;
    }
  }
  return GST_FLOW_OK;
}

// Feeds all of `data` to the library, taking pictures as they come. False
// when the library rejects the data (or is stuck on it): what is left of it
// is released.
bool feed(QovAv1Dec* self, Dav1dData& data, GstFlowReturn& flow) {
  flow = GST_FLOW_OK;
  bool ok = true;
  for (int refusals = 0; data.sz > 0;) {
    const int sent = dav1d_send_data(self->ctx, &data);
    if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) {
      ok = false;
      break;
    }
    int pictures = 0;
    flow = takePictures(self, pictures);
    if (flow != GST_FLOW_OK) {
      break;
    }
    // Refused with no picture out: the library made no progress.
    if (sent == DAV1D_ERR(EAGAIN) && pictures == 0 && ++refusals > kMaxRefusals) {
      ok = false;
      break;
    }
  }
  if (data.sz > 0) {
    dav1d_data_unref(&data);
  }
  return ok;
}

void feedSequenceHeader(QovAv1Dec* self) {
  self->needSequenceHeader = false;
  if (self->sequenceHeader == nullptr) {
    return;
  }
  gsize size = 0;
  const void* bytes = g_bytes_get_data(self->sequenceHeader, &size);
  Dav1dData data{};
  uint8_t* to = dav1d_data_create(&data, size);
  if (to == nullptr) {
    return;
  }
  std::memcpy(to, bytes, size);
  GstFlowReturn flow;
  if (!feed(self, data, flow)) {
    GST_WARNING_OBJECT(self, "the configuration record's sequence header was refused");
  }
}

struct MappedInput {
  GstBuffer* buffer;
  GstMapInfo map;
};

void releaseInput(const uint8_t*, void* cookie) {
  auto* input = static_cast<MappedInput*>(cookie);
  gst_buffer_unmap(input->buffer, &input->map);
  gst_buffer_unref(input->buffer);
  g_free(input);
}

GstFlowReturn handleFrame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
  QovAv1Dec* self = asAv1(dec);
  if (self->needSequenceHeader) {
    feedSequenceHeader(self);
  }
  auto* input = g_new0(MappedInput, 1);
  input->buffer = gst_buffer_ref(frame->input_buffer);
  if (!gst_buffer_map(input->buffer, &input->map, GST_MAP_READ)) {
    gst_buffer_unref(input->buffer);
    g_free(input);
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_OK;
  }
  Dav1dData data{};
  if (input->map.size == 0 ||
      dav1d_data_wrap(&data, input->map.data, input->map.size, releaseInput, input) < 0) {
    releaseInput(nullptr, input);
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_OK;
  }
  data.m.offset = frame->system_frame_number;
  data.m.timestamp =
      GST_CLOCK_TIME_IS_VALID(frame->pts) ? static_cast<int64_t>(frame->pts) : INT64_MIN;
  const guint32 number = frame->system_frame_number;
  gst_video_codec_frame_unref(frame);  // the decoder keeps it pending

  GstFlowReturn flow;
  if (!feed(self, data, flow)) {
    GST_DEBUG_OBJECT(self, "frame %u rejected by the library", number);
    dropFrame(dec, number);
  }
  return flow;
}

GstFlowReturn drainLibrary(GstVideoDecoder* dec) {
  QovAv1Dec* self = asAv1(dec);
  if (self->ctx == nullptr) {
    return GST_FLOW_OK;
  }
  // At the end of its input the library gives out every frame it holds.
  int pictures = 0;
  const GstFlowReturn flow = takePictures(self, pictures);
  // Whatever is still pending will never have a picture.
  dropFramesBefore(dec, G_MAXUINT32);
  return flow;
}

gboolean setFormat(GstVideoDecoder* dec, GstVideoCodecState* state) {
  QovAv1Dec* self = asAv1(dec);
  if (self->inputState != nullptr) {
    gst_video_codec_state_unref(self->inputState);
  }
  self->inputState = gst_video_codec_state_ref(state);
  g_clear_pointer(&self->sequenceHeader, g_bytes_unref);
  if (state->codec_data != nullptr) {
    GstMapInfo map;
    if (gst_buffer_map(state->codec_data, &map, GST_MAP_READ)) {
      const std::optional<av1::Config> config = av1::parseConfig({map.data, map.size});
      if (!config) {
        // The stream may still carry its sequence header in-band.
        GST_WARNING_OBJECT(self, "unreadable configuration record of %zu bytes", map.size);
      } else if (const std::span<const uint8_t> obu = av1::sequenceHeaderObu(config->configObus);
                 !obu.empty()) {
        self->sequenceHeader = g_bytes_new(obu.data(), obu.size());
      }
      gst_buffer_unmap(state->codec_data, &map);
    }
  }
  self->needSequenceHeader = self->sequenceHeader != nullptr;
  return TRUE;
}

gboolean start(GstVideoDecoder* dec) {
  QovAv1Dec* self = asAv1(dec);
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  GST_OBJECT_LOCK(self);
  settings.n_threads = static_cast<int>(self->threads);
  GST_OBJECT_UNLOCK(self);
  // One thread decodes a frame at a time; with more, the library may keep
  // several in flight.
  settings.max_frame_delay = settings.n_threads == 1 ? 1 : 0;
  settings.apply_grain = 1;
  // One picture per temporal unit: the highest spatial layer only.
  settings.all_layers = 0;
  settings.frame_size_limit = kMaxFramePixels;
  settings.logger.cookie = self;
  settings.logger.callback = logFromLibrary;
  const int opened = dav1d_open(&self->ctx, &settings);
  if (opened < 0) {
    self->ctx = nullptr;
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, (nullptr), ("dav1d_open failed (%d)", opened));
    return FALSE;
  }
  self->needSequenceHeader = self->sequenceHeader != nullptr;
  return TRUE;
}

gboolean stop(GstVideoDecoder* dec) {
  QovAv1Dec* self = asAv1(dec);
  if (self->ctx != nullptr) {
    dav1d_close(&self->ctx);
  }
  if (self->inputState != nullptr) {
    gst_video_codec_state_unref(self->inputState);
    self->inputState = nullptr;
  }
  g_clear_pointer(&self->sequenceHeader, g_bytes_unref);
  return TRUE;
}

gboolean flush(GstVideoDecoder* dec) {
  QovAv1Dec* self = asAv1(dec);
  if (self->ctx != nullptr) {
    dav1d_flush(self->ctx);
  }
  // After a flush the library decodes nothing before a sequence header.
  self->needSequenceHeader = self->sequenceHeader != nullptr;
  return TRUE;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  QovAv1Dec* self = reinterpret_cast<QovAv1Dec*>(object);
  if (id == kPropThreads) {
    GST_OBJECT_LOCK(self);
    self->threads = g_value_get_uint(value);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  QovAv1Dec* self = reinterpret_cast<QovAv1Dec*>(object);
  if (id == kPropThreads) {
    GST_OBJECT_LOCK(self);
    g_value_set_uint(value, self->threads);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void qov_av1_dec_class_init(QovAv1DecClass* klass) {
  GST_DEBUG_CATEGORY_INIT(av1Debug, "qovav1dec", 0, "AV1 decoder over libdav1d");
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  g_object_class_install_property(
      objectClass, kPropThreads,
      g_param_spec_uint("threads", "Threads",
                        "Threads the decoding library may use (read when the element starts)", 1,
                        DAV1D_MAX_THREADS, kDefaultThreads,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  gst_element_class_set_static_metadata(elementClass, "AV1 decoder", "Codec/Decoder/Video",
                                        "Decodes AV1 video with libdav1d", "qovutil");

  GstVideoDecoderClass* decoderClass = GST_VIDEO_DECODER_CLASS(klass);
  decoderClass->start = start;
  decoderClass->stop = stop;
  decoderClass->set_format = setFormat;
  decoderClass->handle_frame = handleFrame;
  decoderClass->flush = flush;
  decoderClass->drain = drainLibrary;
  decoderClass->finish = drainLibrary;
}

void qov_av1_dec_init(QovAv1Dec* self) {
  self->threads = kDefaultThreads;
  gst_video_decoder_set_packetized(&self->parent, TRUE);
  gst_video_decoder_set_needs_format(&self->parent, TRUE);
}

}  // namespace

GType av1DecoderType() {
  return qov_av1_dec_get_type();
}

}  // namespace qov::gstdec
