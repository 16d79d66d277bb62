// The AAC stream headers the private AAC decoder element reads itself: the
// ADTS frame header (and finding frames in an unframed ADTS stream) and the
// AudioSpecificConfig a container carries as codec data. Plain functions over
// bytes, bounded by the bytes given, so that they can be tested and fuzzed
// without GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qov::gstdec {

// Audio object types the decoder cares about.
inline constexpr unsigned kAacMain = 1;
inline constexpr unsigned kAacLc = 2;
inline constexpr unsigned kAacSsr = 3;
inline constexpr unsigned kAacLtp = 4;
inline constexpr unsigned kAacSbr = 5;  // HE-AAC
inline constexpr unsigned kAacPs = 29;  // HE-AAC v2

// The sampling rate of a 4-bit sampling frequency index, 0 for the reserved
// and escape values (13 and up).
uint32_t aacSampleRate(unsigned index);

// Channels of a channel configuration (1..7); 0 for 0 (layout in a program
// config element) and the reserved values.
unsigned aacConfigChannels(unsigned config);

// A fixed ADTS header, 7 bytes, or 9 with the CRC.
struct AdtsHeader {
  unsigned mpegVersion;  // 4, or 2 for an MPEG-2 stream
  unsigned objectType;   // profile + 1: 1 Main, 2 LC, 3 SSR, 4 LTP
  unsigned rateIndex;
  uint32_t rate;
  unsigned channelConfig;  // 0: the layout is in the stream
  size_t headerLength;     // 7 or 9
  size_t frameLength;      // header included
  unsigned rawBlocks;      // raw data blocks in the frame, 1..4
};

inline constexpr size_t kAdtsHeaderLength = 7;
// The frame length field is 13 bits.
inline constexpr size_t kAdtsMaxFrameLength = 8191;

// Reads the ADTS header at the start of `bytes`; false when there is no
// sound one (no sync word, a layer other than 0, a reserved rate, or a frame
// length shorter than the header).
bool parseAdtsHeader(std::span<const uint8_t> bytes, AdtsHeader* header);

// Two frames belong to one stream when version, type, rate and channels
// agree: how a header found after a frame confirms that frame.
bool sameAdtsStream(const AdtsHeader& a, const AdtsHeader& b);

// The result of looking for the next ADTS frame in unframed bytes.
struct AdtsSync {
  enum Result {
    kFrame,     // a whole frame at `offset`, `length` bytes
    kNeedMore,  // a frame may start at `offset`: more bytes are needed
    kNone,      // no frame: the bytes before `offset` can go
  };
  Result result;
  size_t offset;
  size_t length;
  AdtsHeader header;
};

// Finds the next ADTS frame in `bytes`. `inSync` says the bytes start where
// the last frame ended: a sound header there is taken as it is. Otherwise
// (at the start, or after damage) a header counts only when the frame it
// describes is followed by the end of the bytes or by a header of the same
// stream, so that a stray sync word in damaged data is stepped over. Never
// waits for more than a frame and the next header past `offset`.
AdtsSync findAdtsFrame(std::span<const uint8_t> bytes, bool inSync);

// An AudioSpecificConfig as the decoder needs it.
struct AacConfig {
  unsigned objectType;  // the core coder's type (2 for HE-AAC over LC)
  uint32_t rate;        // the core coder's rate
  unsigned channelConfig;
  unsigned channels;    // from the configuration or its program config element
  bool sbr;             // HE-AAC, signalled explicitly
  bool ps;              // parametric stereo (HE-AAC v2), signalled explicitly
  uint32_t outputRate;  // the rate the decoder delivers: twice the core's with SBR
  bool frameLength960;  // 960-sample frames instead of 1024
};

// Reads an AudioSpecificConfig; false when it is malformed, cut short, or of
// an object type this decoder does not take (only the general audio coders,
// Main, LC, SSR and LTP, alone or under SBR/PS).
bool parseAudioSpecificConfig(std::span<const uint8_t> bytes, AacConfig* config);

}  // namespace qov::gstdec
