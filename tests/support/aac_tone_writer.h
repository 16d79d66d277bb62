// AAC sound made at test time from a known tone by an independent encoder
// (the VisualOn AAC encoder: LC only, one or two channels), as ADTS bytes or
// raw frames, and raw frames in an MP4 file through GStreamer's mp4mux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

// Samples a channel in an AAC frame.
inline constexpr uint32_t kAacFrameSamples = 1024;

// A sine tone a channel: channel c sounds frequency[c].
struct AacTone {
  uint32_t rate = 44100;
  uint32_t channels = 1;
  double frequency[2] = {1000, 1500};
  uint32_t samples = 44100;  // a channel
  uint32_t bitRate = 96000;
  double amplitude = 0.5;  // of full scale
};

// The 16-bit interleaved samples of the tone.
std::vector<int16_t> toneSamples(const AacTone& tone);

// Encoded sound: one entry per frame. The encoder is fed the tone padded with
// silence to whole frames, then one frame of silence more, which brings out
// what it holds back.
struct AacStream {
  std::vector<Bytes> frames;
  Bytes audioSpecificConfig;  // LC, the tone's rate and channels
  uint32_t rate = 0;
  uint32_t channels = 0;
};

// Encodes the tone; `adts`: the encoder writes an ADTS header before each
// frame. No frames when the encoder fails.
AacStream encodeAacTone(const AacTone& tone, bool adts);

// The frames end to end (an ADTS stream's file bytes).
Bytes joinFrames(const AacStream& stream);

// Writes raw frames as the sound track of an MP4 file (appsrc ! mp4mux !
// filesink, the codec data from the stream); false when that fails or takes
// longer than a bound. GStreamer must be started. `videoBranch`, when not
// empty, is a pipeline branch that ends in "mux." and gives the movie a
// video track beside the sound (e.g. "videotestsrc num-buffers=9 ! x264enc !
// mux.").
bool writeAacMp4(const AacStream& stream, const std::string& path,
                 const std::string& videoBranch = {});

}  // namespace qovtest
