/*
 * Synthesizes a sine tone, encodes it with the VisualOn library and can mux the result into an MP4
 * file with GStreamer. toneSamples supplies the PCM that encodeAacTone cuts into blocks of
 * kAacFrameSamples; the AacStream it returns carries the frames, rate, channels and configuration
 * that writeAacMp4 turns into caps and buffers, while joinFrames needs the frames alone. A stream
 * meant for writeAacMp4 has to be encoded with adts off, because the caps there announce raw
 * frames.
 */
#include "support/aac_tone_writer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>

#include <cmath>
#include <iterator>
#include <numbers>

#include "support/gst_pull.h"

namespace qovtest {
namespace {

// An entry's position is the index that lcConfig writes into the configuration, so the order
// matters.
constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
constexpr GstClockTime kMuxTimeout = 20 * GST_SECOND;

// The two-byte LC configuration: object type 2, rate index, channels, and
// 1024-sample frames with no extensions.
Bytes lcConfig(uint32_t rate, uint32_t channels) {
  // The rate has to be in kRates: an unlisted one ends the search at 13, past the last entry. For
  // 44100 Hz mono the index is 4 and the bits are 0x1000 | 0x200 | 0x8 = 0x1208, stored as 0x12,
  // 0x08.
  unsigned index = 0;
  while (index < std::size(kRates) && kRates[index] != rate)
    ++index;
  const unsigned bits = 2u << 11 | index << 7 | channels << 3;
  return {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
}

}  // namespace

std::vector<int16_t> toneSamples(const AacTone& tone) {
  std::vector<int16_t> pcm(size_t{tone.samples} * tone.channels);
  for (uint32_t i = 0; i < tone.samples; ++i) {
    for (uint32_t c = 0; c < tone.channels; ++c) {
      const double phase = 2 * std::numbers::pi * tone.frequency[c % 2] * i / tone.rate;
      // The amplitude must not exceed 1, or the product leaves the 16-bit range. At 0.5 a sine of
      // 1 gives 16383.5, which rounds to 16384.
      pcm[size_t{i} * tone.channels + c] =
          static_cast<int16_t>(std::lround(32767 * tone.amplitude * std::sin(phase)));
    }
  }
  return pcm;
}

AacStream encodeAacTone(const AacTone& tone, bool adts) {
  AacStream stream;
  stream.rate = tone.rate;
  stream.channels = tone.channels;
  stream.audioSpecificConfig = lcConfig(tone.rate, tone.channels);

  VO_AUDIO_CODECAPI api{};
  if (voGetAACEncAPI(&api) != VO_ERR_NONE) return stream;
  // Both memory and user are handed over by address, so they stay in scope until Uninit.
  VO_MEM_OPERATOR memory{cmnMemAlloc, cmnMemFree,    cmnMemSet, cmnMemCopy,
                         cmnMemCheck, cmnMemCompare, cmnMemMove};
  VO_CODEC_INIT_USERDATA user{VO_IMF_USERMEMOPERATOR, &memory, 0, 0};
  VO_HANDLE encoder = nullptr;
  if (api.Init(&encoder, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE) return stream;
  AACENC_PARAM param{static_cast<int>(tone.rate), static_cast<int>(tone.bitRate),
                     static_cast<short>(tone.channels), static_cast<short>(adts ? 1 : 0)};
  if (api.SetParam(encoder, VO_PID_AAC_ENCPARAM, &param) != VO_ERR_NONE) {
    api.Uninit(encoder);
    return stream;
  }

  std::vector<int16_t> pcm = toneSamples(tone);
  const size_t block = size_t{kAacFrameSamples} * tone.channels;
  // Rounds up to whole frames and adds the flushing one: 44100 samples give 45123 / 1024 = 44,
  // plus 1 = 45 frames, so the resize pads each channel to 46080 samples.
  const size_t frames = (tone.samples + kAacFrameSamples - 1) / kAacFrameSamples + 1;
  pcm.resize(frames * block, 0);
  std::vector<unsigned char> out(8192);
  bool failed = false;
  for (size_t f = 0; f < frames && !failed; ++f) {
    VO_CODECBUFFER input{reinterpret_cast<VO_PBYTE>(pcm.data() + f * block),
                         static_cast<VO_U32>(block * sizeof(int16_t)), 0};
    if (api.SetInputData(encoder, &input) != VO_ERR_NONE) break;
    // One input block need not yield exactly one frame, so output is drained until the encoder
    // asks for more input. The buffer is reused, hence the copy of just output.Length bytes.
    for (;;) {
      VO_CODECBUFFER output{out.data(), static_cast<VO_U32>(out.size()), 0};
      VO_AUDIO_OUTPUTINFO info{};
      const VO_U32 status = api.GetOutputData(encoder, &output, &info);
      if (status == VO_ERR_INPUT_BUFFER_SMALL) break;
      if (status != VO_ERR_NONE) {
        failed = true;
        break;
      }
      stream.frames.emplace_back(out.begin(), out.begin() + output.Length);
    }
  }
  api.Uninit(encoder);
  if (failed) stream.frames.clear();
  return stream;
}

Bytes joinFrames(const AacStream& stream) {
  Bytes bytes;
  for (const Bytes& f : stream.frames)
    bytes.insert(bytes.end(), f.begin(), f.end());
  return bytes;
}

bool writeAacMp4(const AacStream& stream, const std::string& path, const std::string& videoBranch) {
  const std::string description =
      "appsrc name=src format=time ! mux. mp4mux name=mux ! filesink name=sink " + videoBranch;
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return false;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(sink, "location", path.c_str(), nullptr);
  GstBuffer* config =
      gst_buffer_new_memdup(stream.audioSpecificConfig.data(), stream.audioSpecificConfig.size());
  GstCaps* caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                                      G_TYPE_STRING, "raw", "framed", G_TYPE_BOOLEAN, TRUE, "rate",
                                      G_TYPE_INT, static_cast<int>(stream.rate), "channels",
                                      G_TYPE_INT, static_cast<int>(stream.channels), "codec_data",
                                      GST_TYPE_BUFFER, config, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(src), caps);
  gst_caps_unref(caps);
  // The caps hold their own reference to the buffer, so the local one is dropped here.
  gst_buffer_unref(config);

  bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  for (size_t i = 0; ok && i < stream.frames.size(); ++i) {
    const Bytes& f = stream.frames[i];
    GstBuffer* buffer = gst_buffer_new_memdup(f.data(), f.size());
    // Scaling from the frame number keeps rounding from adding up: at 44100 Hz frame 1 starts at
    // 23219954 ns and frame 2 at 46439909 ns, not at twice the truncated value.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(i * kAacFrameSamples, GST_SECOND, stream.rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kAacFrameSamples, GST_SECOND, stream.rate);
    // The push takes ownership of the buffer, even when it fails.
    ok = gst_app_src_push_buffer(GST_APP_SRC(src), buffer) == GST_FLOW_OK;
  }
  // mp4mux completes the file's index only at end of stream, so the wait must follow this.
  if (ok) ok = gst_app_src_end_of_stream(GST_APP_SRC(src)) == GST_FLOW_OK;
  if (ok) ok = waitForEnd(pipeline, kMuxTimeout);
  // Elements must be back in the NULL state before the last reference to the pipeline goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return ok;
}

}  // namespace qovtest
