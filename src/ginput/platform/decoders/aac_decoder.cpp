// The private AAC decoder element "qovaacdec": a GstAudioDecoder over
// libfaad2. It takes raw AAC with an AudioSpecificConfig as codec data (what
// qtdemux gives) and ADTS, framed by a parser or not (it then finds the
// frames itself). LC and HE-AAC; the output is interleaved native 16-bit
// samples in the stream's own channels, in GStreamer's channel order with
// their positions; downmixing is the reader's business, as for any source.
#include <neaacdec.h>

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "ginput/platform/decoders/aac_headers.h"
#include "ginput/platform/decoders/private_decoders.h"

namespace qov::gstdec {
namespace {

constexpr int kMaxChannels = 8;
// A frame gives 1024 (or 960) samples a channel, twice that with SBR.
constexpr unsigned long kMaxFrameSamples = 2048;
constexpr unsigned long kMaxOutputRate = 192000;
// Unframed ADTS is searched this many bytes at a time; a frame found near
// the end of the window is looked at again with room for its whole length.
constexpr gsize kSearchWindow = 64 * 1024;

struct QovAacDec {
  GstAudioDecoder parent;
  NeAACDecHandle decoder;   // null until the stream's configuration is known
  GstBuffer* codecData;     // raw input: the AudioSpecificConfig
  bool adts;                // ADTS input: frames are found in the bytes
  unsigned streamChannels;  // the channels the stream codes, 0 when unknown
  bool inSync;              // the parse position is where the last frame ended
  AdtsHeader adtsStream;    // the ADTS stream the decoder was opened for
  // The output as last set: the library's rate and channels, and the
  // positions in the library's order and in GStreamer's.
  unsigned long rate;
  int channels;
  unsigned char libraryPositions[kMaxChannels];
  GstAudioChannelPosition from[kMaxChannels];
  GstAudioChannelPosition to[kMaxChannels];
  bool reorder;
};

struct QovAacDecClass {
  GstAudioDecoderClass parent;
};

G_DEFINE_TYPE(QovAacDec, qov_aac_dec, GST_TYPE_AUDIO_DECODER)

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) { 2, 4 }, "
                                            "stream-format = (string) { raw, adts }"));

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format = (string) " GST_AUDIO_NE(
                                S16) ", "
                                     "layout = (string) interleaved, rate = (int) [ 1, 192000 ], "
                                     "channels = (int) [ 1, 8 ]"));

QovAacDec* self(GstAudioDecoder* dec) {
  return reinterpret_cast<QovAacDec*>(dec);
}

void closeDecoder(QovAacDec* d) {
  if (d->decoder != nullptr) NeAACDecClose(d->decoder);
  d->decoder = nullptr;
}

// A new library decoder with our output settings: 16-bit samples, the
// stream's own channels, implicit SBR decoded at its full rate.
bool openDecoder(QovAacDec* d) {
  closeDecoder(d);
  d->decoder = NeAACDecOpen();
  if (d->decoder == nullptr) return false;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(d->decoder);
  config->defObjectType = LC;
  config->outputFormat = FAAD_FMT_16BIT;
  config->downMatrix = 0;
  config->dontUpSampleImplicitSBR = 0;
  if (NeAACDecSetConfiguration(d->decoder, config) == 0) {
    closeDecoder(d);
    return false;
  }
  return true;
}

// Opens the decoder for raw frames from the AudioSpecificConfig.
bool openRawDecoder(QovAacDec* d) {
  GstMapInfo map;
  if (d->codecData == nullptr || !gst_buffer_map(d->codecData, &map, GST_MAP_READ)) return false;
  unsigned long rate = 0;
  unsigned char channels = 0;
  const bool ok = openDecoder(d) && static_cast<signed char>(NeAACDecInit2(
                                        d->decoder, map.data, map.size, &rate, &channels)) >= 0;
  gst_buffer_unmap(d->codecData, &map);
  if (!ok) closeDecoder(d);
  return ok;
}

// Opens the decoder for an ADTS stream at its first frame.
bool openAdtsDecoder(QovAacDec* d, GstMapInfo& frame, const AdtsHeader& header) {
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (!openDecoder(d) || NeAACDecInit(d->decoder, frame.data, frame.size, &rate, &channels) < 0) {
    closeDecoder(d);
    return false;
  }
  d->adtsStream = header;
  d->streamChannels = aacConfigChannels(header.channelConfig);
  return true;
}

GstAudioChannelPosition gstPosition(unsigned char libraryPosition) {
  switch (libraryPosition) {
    case FRONT_CHANNEL_CENTER:
      return GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER;
    case FRONT_CHANNEL_LEFT:
      return GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT;
    case FRONT_CHANNEL_RIGHT:
      return GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
    case SIDE_CHANNEL_LEFT:
      return GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT;
    case SIDE_CHANNEL_RIGHT:
      return GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT;
    case BACK_CHANNEL_LEFT:
      return GST_AUDIO_CHANNEL_POSITION_REAR_LEFT;
    case BACK_CHANNEL_RIGHT:
      return GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT;
    case BACK_CHANNEL_CENTER:
      return GST_AUDIO_CHANNEL_POSITION_REAR_CENTER;
    case LFE_CHANNEL:
      return GST_AUDIO_CHANNEL_POSITION_LFE1;
    default:
      return GST_AUDIO_CHANNEL_POSITION_INVALID;
  }
}

// The GStreamer positions of the library's channels (`from`, its order) and
// the same in GStreamer's order (`to`). One channel is mono and two without
// a sound layout are left and right; a layout with unknown or repeated
// positions is passed on unpositioned, in the library's order.
void channelLayout(const unsigned char* library, int channels, GstAudioChannelPosition* from,
                   GstAudioChannelPosition* to) {
  for (int i = 0; i < channels; ++i)
    from[i] = gstPosition(library[i]);
  if (channels == 1) {
    from[0] = GST_AUDIO_CHANNEL_POSITION_MONO;
  } else if (!gst_audio_check_valid_channel_positions(from, channels, FALSE)) {
    for (int i = 0; i < channels; ++i) {
      from[i] = channels != 2 ? GST_AUDIO_CHANNEL_POSITION_NONE
                : i == 0      ? GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT
                              : GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
    }
  }
  std::copy(from, from + channels, to);
  if (from[0] != GST_AUDIO_CHANNEL_POSITION_NONE)
    gst_audio_channel_positions_to_valid_order(to, channels);
}

// Sets the output format from what the library reports for a frame, when it
// differs from the one set; false when downstream refuses it.
bool updateOutputFormat(QovAacDec* d, unsigned long rate, int channels,
                        const unsigned char* positions) {
  if (rate == d->rate && channels == d->channels &&
      std::equal(d->libraryPositions, d->libraryPositions + channels, positions))
    return true;
  channelLayout(positions, channels, d->from, d->to);
  GstAudioInfo audio;
  gst_audio_info_init(&audio);
  gst_audio_info_set_format(&audio, GST_AUDIO_FORMAT_S16, static_cast<gint>(rate), channels, d->to);
  if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(d), &audio)) return false;
  d->rate = rate;
  d->channels = channels;
  std::copy(positions, positions + channels, d->libraryPositions);
  d->reorder = !std::equal(d->from, d->from + channels, d->to);
  return true;
}

// A frame the library could not decode, or whose output makes no sense, is
// dropped; decoding goes on with the next (errors are counted against the
// base class's max-errors, which by default tolerates any number).
GstFlowReturn dropFrame(QovAacDec* d, const char* why) {
  GstFlowReturn ret = GST_FLOW_OK;
  GST_AUDIO_DECODER_ERROR(d, 1, STREAM, DECODE, (nullptr), ("%s", why), ret);
  if (ret != GST_FLOW_OK) return ret;
  return gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(d), nullptr, 1);
}

gboolean aacStart(GstAudioDecoder* dec) {
  QovAacDec* d = self(dec);
  d->inSync = false;
  d->rate = 0;
  d->channels = 0;
  return TRUE;
}

gboolean aacStop(GstAudioDecoder* dec) {
  QovAacDec* d = self(dec);
  closeDecoder(d);
  gst_clear_buffer(&d->codecData);
  return TRUE;
}

// True when `config` holds the same bytes as the codec data in use.
bool sameCodecData(QovAacDec* d, GstBuffer* config) {
  if (d->codecData == nullptr) return false;
  const gsize size = gst_buffer_get_size(d->codecData);
  if (gst_buffer_get_size(config) != size) return false;
  GstMapInfo map;
  if (!gst_buffer_map(config, &map, GST_MAP_READ)) return false;
  const bool same = gst_buffer_memcmp(d->codecData, 0, map.data, size) == 0;
  gst_buffer_unmap(config, &map);
  return same;
}

gboolean aacSetFormat(GstAudioDecoder* dec, GstCaps* caps) {
  QovAacDec* d = self(dec);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const gchar* format = gst_structure_get_string(s, "stream-format");
  const GValue* codecData = gst_structure_get_value(s, "codec_data");
  // Without a stated format, codec data means raw frames.
  const bool adts = format != nullptr ? std::strcmp(format, "adts") == 0 : codecData == nullptr;
  GstBuffer* config = codecData != nullptr && GST_VALUE_HOLDS_BUFFER(codecData)
                          ? gst_value_get_buffer(codecData)
                          : nullptr;
  // Caps that only add detail (a parser's second thoughts) keep the decoder
  // going: an ADTS decoder follows the frame headers anyway.
  if (d->decoder != nullptr && adts == d->adts &&
      (adts || (config != nullptr && sameCodecData(d, config))))
    return TRUE;

  closeDecoder(d);
  gst_clear_buffer(&d->codecData);
  d->inSync = false;
  d->streamChannels = 0;
  d->adts = adts;
  if (d->adts) return TRUE;  // opened at the first frame, from its header

  if (config == nullptr) {
    GST_ELEMENT_ERROR(d, STREAM, FORMAT, (nullptr), ("raw AAC without codec data"));
    return FALSE;
  }
  GstMapInfo map;
  if (!gst_buffer_map(config, &map, GST_MAP_READ)) return FALSE;
  AacConfig parsed;
  const bool sound = parseAudioSpecificConfig({map.data, map.size}, &parsed);
  gst_buffer_unmap(config, &map);
  if (!sound) {
    GST_ELEMENT_ERROR(d, STREAM, FORMAT, (nullptr), ("unsupported or malformed AAC codec data"));
    return FALSE;
  }
  d->codecData = gst_buffer_ref(config);
  d->streamChannels = parsed.channels;
  if (!openRawDecoder(d)) {
    GST_ELEMENT_ERROR(d, STREAM, DECODE, (nullptr), ("the AAC decoder refused the codec data"));
    return FALSE;
  }
  return TRUE;
}

GstFlowReturn aacParse(GstAudioDecoder* dec, GstAdapter* adapter, gint* offset, gint* length) {
  QovAacDec* d = self(dec);
  const gsize available = gst_adapter_available(adapter);
  if (!d->adts) {
    // Raw frames come one to a buffer, and each buffer is parsed on arrival.
    *offset = 0;
    *length = static_cast<gint>(available);
    return GST_FLOW_OK;
  }
  gsize window = std::min(available, kSearchWindow);
  AdtsSync sync{};
  for (int pass = 0; pass < 2; ++pass) {
    const auto* bytes = static_cast<const uint8_t*>(gst_adapter_map(adapter, window));
    sync = findAdtsFrame({bytes, window}, d->inSync);
    gst_adapter_unmap(adapter);
    // A frame may start near the end of the window: look again with room
    // for all of it and the next header.
    if (sync.result != AdtsSync::kNeedMore || window == available) break;
    window = std::min(available, sync.offset + kAdtsMaxFrameLength + kAdtsHeaderLength);
  }
  *offset = static_cast<gint>(sync.offset);
  if (sync.offset != 0) d->inSync = false;
  if (sync.result != AdtsSync::kFrame) return GST_FLOW_EOS;  // more bytes are needed
  *length = static_cast<gint>(sync.length);
  d->inSync = true;
  return GST_FLOW_OK;
}

GstFlowReturn aacHandleFrame(GstAudioDecoder* dec, GstBuffer* buffer) {
  QovAacDec* d = self(dec);
  if (buffer == nullptr) return GST_FLOW_OK;  // the library keeps nothing to drain

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return dropFrame(d, "unreadable buffer");
  if (d->adts) {
    AdtsHeader header;
    if (!parseAdtsHeader({map.data, map.size}, &header)) {
      gst_buffer_unmap(buffer, &map);
      return dropFrame(d, "no ADTS header");
    }
    // A stream that changes its configuration starts the decoder anew.
    if ((d->decoder == nullptr || !sameAdtsStream(header, d->adtsStream)) &&
        !openAdtsDecoder(d, map, header)) {
      gst_buffer_unmap(buffer, &map);
      return dropFrame(d, "the AAC decoder refused the ADTS header");
    }
  } else if (d->decoder == nullptr && !openRawDecoder(d)) {
    gst_buffer_unmap(buffer, &map);
    return dropFrame(d, "the AAC decoder refused the codec data");
  }

  NeAACDecFrameInfo info;
  std::memset(&info, 0, sizeof info);
  const auto* samples =
      static_cast<const int16_t*>(NeAACDecDecode(d->decoder, &info, map.data, map.size));
  gst_buffer_unmap(buffer, &map);
  if (info.error != 0 || samples == nullptr) {
    return dropFrame(d, info.error != 0 ? NeAACDecGetErrorMessage(info.error) : "no output");
  }
  if (info.samples == 0) {
    // The library gives nothing for the first frame after it starts.
    return gst_audio_decoder_finish_frame(dec, nullptr, 1);
  }
  if (info.channels < 1 || info.channels > kMaxChannels || info.samples % info.channels != 0 ||
      info.samples / info.channels > kMaxFrameSamples || info.samplerate == 0 ||
      info.samplerate > kMaxOutputRate) {
    return dropFrame(d, "a frame of an impossible shape");
  }
  // Built to decode parametric stereo, the library makes two equal channels
  // of a mono stream; one without parametric stereo goes out as it came.
  const bool fold = d->streamChannels == 1 && info.channels == 2 && info.ps == 0;
  const int channels = fold ? 1 : info.channels;
  if (!updateOutputFormat(d, info.samplerate, channels, info.channel_position))
    return GST_FLOW_NOT_NEGOTIATED;

  const size_t frames = info.samples / info.channels;
  const gsize bytes = frames * channels * sizeof(int16_t);
  GstBuffer* out = gst_audio_decoder_allocate_output_buffer(dec, bytes);
  GstMapInfo outMap;
  if (out == nullptr || !gst_buffer_map(out, &outMap, GST_MAP_WRITE)) {
    if (out != nullptr) gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  if (fold) {
    auto* mono = reinterpret_cast<int16_t*>(outMap.data);
    for (size_t i = 0; i < frames; ++i)
      mono[i] = samples[2 * i];
  } else {
    std::memcpy(outMap.data, samples, bytes);
  }
  if (d->reorder)
    gst_audio_reorder_channels(outMap.data, bytes, GST_AUDIO_FORMAT_S16, d->channels, d->from,
                               d->to);
  gst_buffer_unmap(out, &outMap);
  return gst_audio_decoder_finish_frame(dec, out, 1);
}

// Unframed ADTS read straight from a file comes in a byte segment, which the
// base class does not take: the sound then plays as one time segment from 0.
gboolean aacSinkEvent(GstAudioDecoder* dec, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format == GST_FORMAT_BYTES) {
      GstSegment time;
      gst_segment_init(&time, GST_FORMAT_TIME);
      GstEvent* timed = gst_event_new_segment(&time);
      gst_event_set_seqnum(timed, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = timed;
    }
  }
  return GST_AUDIO_DECODER_CLASS(qov_aac_dec_parent_class)->sink_event(dec, event);
}

void aacFlush(GstAudioDecoder* dec, gboolean hard) {
  QovAacDec* d = self(dec);
  d->inSync = false;
  // After a seek the library starts clean: raw frames reopen at once from the
  // codec data, ADTS at the next frame's header.
  if (hard) {
    closeDecoder(d);
    if (!d->adts && d->codecData != nullptr) openRawDecoder(d);
  }
}

// An element dropped without having been stopped still lets go of the
// library and the codec data.
void aacFinalize(GObject* object) {
  QovAacDec* d = reinterpret_cast<QovAacDec*>(object);
  closeDecoder(d);
  gst_clear_buffer(&d->codecData);
  G_OBJECT_CLASS(qov_aac_dec_parent_class)->finalize(object);
}

void qov_aac_dec_class_init(QovAacDecClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = aacFinalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "AAC decoder", "Codec/Decoder/Audio",
                                        "Decodes AAC (LC and HE-AAC, raw or ADTS) with libfaad2",
                                        "qovutil");
  GstAudioDecoderClass* base = GST_AUDIO_DECODER_CLASS(klass);
  base->start = aacStart;
  base->stop = aacStop;
  base->set_format = aacSetFormat;
  base->parse = aacParse;
  base->handle_frame = aacHandleFrame;
  base->flush = aacFlush;
  base->sink_event = aacSinkEvent;
}

void qov_aac_dec_init(QovAacDec* d) {
  d->decoder = nullptr;
  d->codecData = nullptr;
}

}  // namespace

GType aacDecoderType() {
  return qov_aac_dec_get_type();
}

}  // namespace qov::gstdec
