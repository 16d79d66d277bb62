// The private H.264 decoder element "qovh264dec": a GstVideoDecoder over
// libopenh264. It takes both stream formats: "avc" (length-prefixed units,
// parameter sets in codec_data, one access unit per buffer, as qtdemux gives
// them; "avc3" also has them in the stream) and "byte-stream" (Annex B in pieces of any size, split
// into access units here). The library puts pictures in display order itself and carries a 64-bit
// tag from each input to the picture it yields: the tag is the input frame's number, which gives
// the picture its timestamps.
#include <gst/video/video.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ginput/platform/decoders/h264_stream.h"
#include "ginput/platform/decoders/private_decoders.h"

GST_DEBUG_CATEGORY_STATIC(qov_h264_dec_debug);
#define GST_CAT_DEFAULT qov_h264_dec_debug

namespace qov::gstdec {
namespace {

// A frame still waiting when this many later frames have gone in will never
// come out: the library holds at most the 16 pictures of a stream's largest
// picture buffer for reordering.
constexpr guint32 kMaxFrameAge = 20;
// No access unit is larger (a 4K intra picture at the highest level's rate
// is a few MB). A byte stream that shows no boundary within this many bytes
// is not H.264: the bytes are dropped as one unit rather than pile up.
constexpr size_t kMaxAccessUnitBytes = size_t{16} << 20;
// Sizes the library is asked to produce at most (its own limit is lower).
constexpr int kMaxDimension = 16384;

struct Decoder {
  ISVCDecoder* library = nullptr;
  bool avc = false;  // length-prefixed input (avc or avc3)
  h264::AvcConfig config;
  bool sendParameterSets = false;  // put config.parameterSets before the next unit
  std::vector<uint8_t> annexB;     // the current avc unit, converted
  h264::AccessUnitScanner scanner;
  GstVideoCodecState* inputState = nullptr;
  int outWidth = 0;
  int outHeight = 0;
};

}  // namespace
}  // namespace qov::gstdec

struct QovH264Dec {
  GstVideoDecoder parent;
  qov::gstdec::Decoder* d;
};

struct QovH264DecClass {
  GstVideoDecoderClass parent_class;
};

G_DEFINE_TYPE(QovH264Dec, qov_h264_dec, GST_TYPE_VIDEO_DECODER)

namespace qov::gstdec {
namespace {

// Any profile is taken, and those the library does not decode (it does
// progressive 8-bit 4:2:0 only) are refused in setFormat with a reason: a
// profile list here would leave such a movie with "no decoder", and keep a
// caps filter in front of a byte stream from fixing its caps.
GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string){ avc, avc3 }, alignment=(string)au; "
                    "video/x-h264, stream-format=(string)byte-stream"));

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string)I420"));

QovH264Dec* self(GstVideoDecoder* dec) {
  return reinterpret_cast<QovH264Dec*>(dec);
}

void libraryTrace(void* context, int level, const char* message) {
  GstObject* element = static_cast<GstObject*>(context);
  if (level <= WELS_LOG_ERROR) {
    GST_WARNING_OBJECT(element, "decoder library: %s", message);
  } else {
    GST_DEBUG_OBJECT(element, "decoder library: %s", message);
  }
}

void closeLibrary(Decoder& d) {
  if (d.library != nullptr) {
    d.library->Uninitialize();
    WelsDestroyDecoder(d.library);
    d.library = nullptr;
  }
}

// A fresh library state: at start, and after a flush, so that nothing of the
// stream before a seek survives in it.
bool openLibrary(GstVideoDecoder* dec) {
  Decoder& d = *self(dec)->d;
  closeLibrary(d);
  if (WelsCreateDecoder(&d.library) != 0 || d.library == nullptr) {
    d.library = nullptr;
    return false;
  }
  WelsTraceCallback trace = libraryTrace;
  void* context = dec;
  int traceLevel = WELS_LOG_WARNING;
  d.library->SetOption(DECODER_OPTION_TRACE_CALLBACK, reinterpret_cast<void*>(&trace));
  d.library->SetOption(DECODER_OPTION_TRACE_CALLBACK_CONTEXT, &context);
  d.library->SetOption(DECODER_OPTION_TRACE_LEVEL, &traceLevel);
  SDecodingParam param{};
  param.sVideoProperty.size = sizeof(param.sVideoProperty);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A picture with a damaged or lost slice is dropped, not patched up from
  // an earlier one.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  if (d.library->Initialize(&param) != 0) {
    WelsDestroyDecoder(d.library);
    d.library = nullptr;
    return false;
  }
  d.sendParameterSets = d.avc;
  d.scanner.reset();
  return true;
}

// Drops frames that went in long ago and never came out (their pictures were
// lost to damage), so that the base class does not hold them forever.
void dropLostFrames(GstVideoDecoder* dec, guint32 newest) {
  while (GstVideoCodecFrame* oldest = gst_video_decoder_get_oldest_frame(dec)) {
    if (newest - oldest->system_frame_number <= kMaxFrameAge) {
      gst_video_codec_frame_unref(oldest);
      break;
    }
    GST_DEBUG_OBJECT(dec, "frame %u gave no picture", oldest->system_frame_number);
    gst_video_decoder_drop_frame(dec, oldest);
  }
}

// Sets the output format for pictures of this size (the display size: the
// library crops).
GstFlowReturn ensureOutputState(GstVideoDecoder* dec, int width, int height) {
  Decoder& d = *self(dec)->d;
  if (width == d.outWidth && height == d.outHeight) return GST_FLOW_OK;
  GstVideoCodecState* out =
      gst_video_decoder_set_output_state(dec, GST_VIDEO_FORMAT_I420, static_cast<guint>(width),
                                         static_cast<guint>(height), d.inputState);
  gst_video_codec_state_unref(out);
  if (!gst_video_decoder_negotiate(dec)) return GST_FLOW_NOT_NEGOTIATED;
  d.outWidth = width;
  d.outHeight = height;
  return GST_FLOW_OK;
}

void copyPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
               int rows) {
  for (int r = 0; r < rows; ++r) {
    std::copy_n(src + static_cast<ptrdiff_t>(r) * srcStride, width,
                dst + static_cast<ptrdiff_t>(r) * dstStride);
  }
}

// Hands on a picture the library produced, on the frame whose tag it bears.
GstFlowReturn pushPicture(GstVideoDecoder* dec, uint8_t* const planes[3], const SBufferInfo& info) {
  const SSysMEMBuffer& pic = info.UsrData.sSystemBuffer;
  GstVideoCodecFrame* frame =
      gst_video_decoder_get_frame(dec, static_cast<int>(info.uiOutYuvTimeStamp));
  if (frame == nullptr) return GST_FLOW_OK;  // already dropped as lost
  if (pic.iFormat != videoFormatI420 || pic.iWidth <= 0 || pic.iHeight <= 0 ||
      pic.iWidth > kMaxDimension || pic.iHeight > kMaxDimension || planes[0] == nullptr ||
      planes[1] == nullptr || planes[2] == nullptr) {
    return gst_video_decoder_drop_frame(dec, frame);
  }
  GstFlowReturn ret = ensureOutputState(dec, pic.iWidth, pic.iHeight);
  if (ret == GST_FLOW_OK) ret = gst_video_decoder_allocate_output_frame(dec, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(dec, frame);
    return ret;
  }
  GstVideoCodecState* state = gst_video_decoder_get_output_state(dec);
  GstVideoFrame out;
  const bool mapped =
      gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE) != FALSE;
  gst_video_codec_state_unref(state);
  if (!mapped) {
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  const int chromaWidth = (pic.iWidth + 1) / 2;
  const int chromaRows = (pic.iHeight + 1) / 2;
  for (int p = 0; p < 3; ++p) {
    copyPlane(planes[p], pic.iStride[p == 0 ? 0 : 1],
              static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p)),
              GST_VIDEO_FRAME_PLANE_STRIDE(&out, p), p == 0 ? pic.iWidth : chromaWidth,
              p == 0 ? pic.iHeight : chromaRows);
  }
  gst_video_frame_unmap(&out);
  return gst_video_decoder_finish_frame(dec, frame);
}

GstFlowReturn decodeUnit(GstVideoDecoder* dec, const uint8_t* data, size_t size,
                         guint32 frameNumber) {
  Decoder& d = *self(dec)->d;
  if (d.library == nullptr) {
    GST_ELEMENT_ERROR(dec, LIBRARY, INIT, (nullptr), ("the H.264 decoder could not start"));
    return GST_FLOW_ERROR;
  }
  if (size == 0 || size > kMaxAccessUnitBytes) return GST_FLOW_OK;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  info.uiInBsTimeStamp = frameNumber;
  const DECODING_STATE state =
      d.library->DecodeFrameNoDelay(data, static_cast<int>(size), planes, &info);
  if (state != dsErrorFree) {
    GST_DEBUG_OBJECT(dec, "frame %u: decoder state 0x%x", frameNumber,
                     static_cast<unsigned>(state));
    // The library turns down parameter sets it cannot decode and then
    // drops every picture: say so instead of ending with none.
    const char* why =
        (state & dsNoParamSets) != 0 ? h264::unsupportedSequence(data, size) : nullptr;
    if (why != nullptr) {
      GST_ELEMENT_ERROR(dec, STREAM, CODEC_NOT_FOUND, (nullptr), ("%s is not decoded here", why));
      return GST_FLOW_ERROR;
    }
  }
  if (info.iBufferStatus != 1) return GST_FLOW_OK;  // held for reordering, or lost
  return pushPicture(dec, planes, info);
}

// Takes the pictures the library still holds for reordering, then drops the
// frames that will have none.
GstFlowReturn drainLibrary(GstVideoDecoder* dec) {
  Decoder& d = *self(dec)->d;
  GstFlowReturn ret = GST_FLOW_OK;
  if (d.library != nullptr) {
    bool endOfStream = true;
    d.library->SetOption(DECODER_OPTION_END_OF_STREAM, &endOfStream);
    // Bounded by the library's picture buffer; the limit only guards a loop.
    for (int i = 0; i < 64 && ret == GST_FLOW_OK; ++i) {
      uint8_t* planes[3] = {nullptr, nullptr, nullptr};
      SBufferInfo info{};
      d.library->FlushFrame(planes, &info);
      if (info.iBufferStatus != 1) break;
      ret = pushPicture(dec, planes, info);
    }
    endOfStream = false;
    d.library->SetOption(DECODER_OPTION_END_OF_STREAM, &endOfStream);
  }
  GList* frames = gst_video_decoder_get_frames(dec);
  for (GList* f = frames; f != nullptr; f = f->next) {
    gst_video_decoder_drop_frame(dec, static_cast<GstVideoCodecFrame*>(f->data));
  }
  g_list_free(frames);
  return ret;
}

gboolean start(GstVideoDecoder* dec) {
  return openLibrary(dec) ? TRUE : FALSE;
}

gboolean stop(GstVideoDecoder* dec) {
  Decoder& d = *self(dec)->d;
  closeLibrary(d);
  if (d.inputState != nullptr) {
    gst_video_codec_state_unref(d.inputState);
    d.inputState = nullptr;
  }
  d.outWidth = 0;
  d.outHeight = 0;
  d.annexB = {};
  return TRUE;
}

bool profileSupported(const gchar* profile) {
  for (const char* p : {"constrained-baseline", "baseline", "main", "high", "constrained-high",
                        "progressive-high"}) {
    if (g_str_equal(profile, p)) return true;
  }
  return false;
}

gboolean setFormat(GstVideoDecoder* dec, GstVideoCodecState* state) {
  Decoder& d = *self(dec)->d;
  const GstStructure* s = gst_caps_get_structure(state->caps, 0);
  const gchar* profile = gst_structure_get_string(s, "profile");
  if (profile != nullptr && !profileSupported(profile)) {
    GST_ELEMENT_ERROR(dec, STREAM, CODEC_NOT_FOUND, (nullptr),
                      ("H.264 profile %s is not decoded here", profile));
    return FALSE;
  }
  // avc3 is avc whose parameter sets may come in the stream instead.
  const gchar* format = gst_structure_get_string(s, "stream-format");
  const bool avc3 = format != nullptr && g_str_equal(format, "avc3");
  const bool avc = avc3 || (format != nullptr && g_str_equal(format, "avc"));
  GstBuffer* codecData = state->codec_data;
  if (avc3 && codecData == nullptr) {
    d.config = h264::AvcConfig{};
  } else if (avc) {
    GstMapInfo map;
    if (codecData == nullptr || !gst_buffer_map(codecData, &map, GST_MAP_READ)) {
      GST_ELEMENT_ERROR(dec, STREAM, FORMAT, (nullptr), ("avc stream without codec_data"));
      return FALSE;
    }
    const bool parsed = h264::parseAvcConfig(map.data, map.size, d.config);
    gst_buffer_unmap(codecData, &map);
    if (!parsed) {
      GST_ELEMENT_ERROR(dec, STREAM, FORMAT, (nullptr), ("damaged avc codec_data"));
      return FALSE;
    }
    const char* why =
        h264::unsupportedSequence(d.config.parameterSets.data(), d.config.parameterSets.size());
    if (why != nullptr) {
      GST_ELEMENT_ERROR(dec, STREAM, CODEC_NOT_FOUND, (nullptr), ("%s is not decoded here", why));
      return FALSE;
    }
  }
  d.avc = avc;
  d.sendParameterSets = avc;
  d.scanner.reset();
  // Byte streams come in pieces of any size, and are split here.
  gst_video_decoder_set_packetized(dec, avc ? TRUE : FALSE);
  if (d.inputState != nullptr) gst_video_codec_state_unref(d.inputState);
  d.inputState = gst_video_codec_state_ref(state);
  d.outWidth = 0;  // set the output format again with the new input's
  d.outHeight = 0;
  return TRUE;
}

GstFlowReturn parse(GstVideoDecoder* dec, GstVideoCodecFrame* /*frame*/, GstAdapter* adapter,
                    gboolean atEos) {
  Decoder& d = *self(dec)->d;
  const size_t available = gst_adapter_available(adapter);
  if (available == 0) return GST_VIDEO_DECODER_FLOW_NEED_DATA;
  const auto* data = static_cast<const uint8_t*>(gst_adapter_map(adapter, available));
  if (data == nullptr) return GST_FLOW_ERROR;
  size_t length = d.scanner.next(data, available, atEos != FALSE);
  gst_adapter_unmap(adapter);
  if (length == 0 && available > kMaxAccessUnitBytes) {
    d.scanner.reset();
    length = available;
  }
  if (length == 0) return GST_VIDEO_DECODER_FLOW_NEED_DATA;
  gst_video_decoder_add_to_frame(dec, static_cast<int>(length));
  return gst_video_decoder_have_frame(dec);
}

GstFlowReturn handleFrame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
  Decoder& d = *self(dec)->d;
  const guint32 number = frame->system_frame_number;
  GstMapInfo map;
  if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
    return gst_video_decoder_drop_frame(dec, frame);
  }
  GstFlowReturn ret;
  if (map.size > kMaxAccessUnitBytes) {
    GST_DEBUG_OBJECT(dec, "frame %u: %zu bytes, too large", number, map.size);
    ret = GST_FLOW_OK;  // dropped as lost once it is old
  } else if (d.avc) {
    d.annexB.clear();
    if (d.sendParameterSets) {
      d.annexB = d.config.parameterSets;
      d.sendParameterSets = false;
    }
    if (!h264::appendAnnexB(map.data, map.size, d.config.nalLengthSize, d.annexB)) {
      GST_DEBUG_OBJECT(dec, "frame %u: damaged unit lengths", number);
    }
    ret = decodeUnit(dec, d.annexB.data(), d.annexB.size(), number);
  } else {
    ret = decodeUnit(dec, map.data, map.size, number);
  }
  gst_buffer_unmap(frame->input_buffer, &map);
  // The base class keeps the frame until its picture comes out.
  gst_video_codec_frame_unref(frame);
  dropLostFrames(dec, number);
  return ret;
}

gboolean flush(GstVideoDecoder* dec) {
  return openLibrary(dec) ? TRUE : FALSE;
}

GstFlowReturn finish(GstVideoDecoder* dec) {
  return drainLibrary(dec);
}

}  // namespace
}  // namespace qov::gstdec

namespace {

void qovH264DecFinalize(GObject* object) {
  QovH264Dec* dec = reinterpret_cast<QovH264Dec*>(object);
  delete dec->d;
  dec->d = nullptr;
  G_OBJECT_CLASS(qov_h264_dec_parent_class)->finalize(object);
}

}  // namespace

static void qov_h264_dec_class_init(QovH264DecClass* klass) {
  using namespace qov::gstdec;
  GST_DEBUG_CATEGORY_INIT(qov_h264_dec_debug, "qovh264dec", 0, "H.264 decoder");
  G_OBJECT_CLASS(klass)->finalize = qovH264DecFinalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "H.264 decoder", "Codec/Decoder/Video",
                                        "Decodes H.264 video", "qovutil");
  GstVideoDecoderClass* video = GST_VIDEO_DECODER_CLASS(klass);
  video->start = start;
  video->stop = stop;
  video->set_format = setFormat;
  video->parse = parse;
  video->handle_frame = handleFrame;
  video->flush = flush;
  video->finish = finish;
  video->drain = finish;
}

static void qov_h264_dec_init(QovH264Dec* dec) {
  dec->d = new qov::gstdec::Decoder;
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(dec), TRUE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(dec), TRUE);
}

namespace qov::gstdec {

GType h264DecoderType() {
  return qov_h264_dec_get_type();
}

}  // namespace qov::gstdec
