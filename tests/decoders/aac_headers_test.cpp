// The ADTS and AudioSpecificConfig readers of the private AAC decoder, on
// hand-built headers: what they take, what they refuse, and how the frame
// finder steps over damage in an unframed stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/aac_bit_writer.h"
#include "ginput/platform/decoders/aac_headers.h"

namespace {

using qov::gstdec::AacConfig;
using qov::gstdec::AdtsHeader;
using qov::gstdec::AdtsSync;
using qovtest::BitWriter;
using qovtest::Bytes;

// The general audio coder's three flags after a core configuration.
BitWriter& plainCore(BitWriter& w) {
  return w.put(0, 3);
}

// LC at 48 kHz, configuration 0, and a 5.1 program config element: centre
// and a front pair, a rear pair, an LFE, and a two-byte comment.
Bytes surroundProgramConfig() {
  BitWriter w;
  plainCore(w.put(2, 5).put(3, 4).put(0, 4));
  w.put(0, 4).put(1, 2).put(3, 4);                      // tag, object type, rate index
  w.put(2, 4).put(0, 4).put(1, 4).put(1, 2).put(0, 3);  // front, side, back, LFE, assoc
  w.put(0, 4).put(0, 1).put(0, 1).put(0, 1);            // coupling, no mixdowns
  w.put(0, 1).put(0, 4).put(1, 1).put(0, 4);            // front: single, pair
  w.put(1, 1).put(1, 4);                                // back: pair
  w.put(0, 4);                                          // LFE
  w.align().put(2, 8).put('h', 8).put('i', 8);
  return w.bytes();
}

struct ConfigCase {
  const char* name;
  Bytes bytes;
  bool ok;
  unsigned objectType = 0, channels = 0;
  uint32_t rate = 0, outputRate = 0;
  bool sbr = false, ps = false;
};

std::vector<ConfigCase> configCases() {
  BitWriter syncExtension;
  plainCore(syncExtension.put(2, 5).put(6, 4).put(1, 4));
  syncExtension.put(0x2b7, 11).put(5, 5).put(1, 1).put(3, 4).put(0x548, 11).put(1, 1);
  BitWriter escapeRate;
  plainCore(escapeRate.put(2, 5).put(15, 4).put(44100, 24).put(2, 4));
  BitWriter psExplicit;
  plainCore(psExplicit.put(29, 5).put(6, 4).put(1, 4).put(3, 4).put(2, 5));
  BitWriter longObjectType;  // 31 escapes to 32 + 6 bits: 36, not a coder we take
  longObjectType.put(31, 5).put(4, 6).put(4, 4).put(2, 4).put(0, 8);
  Bytes cutProgramConfig = surroundProgramConfig();
  cutProgramConfig.resize(4);
  BitWriter hugeRate;
  plainCore(hugeRate.put(2, 5).put(15, 4).put(1000000, 24).put(2, 4));
  return {
      {"Lc", qovtest::audioConfig(2, 4, 2), true, 2, 2, 44100, 44100, false, false},
      {"Main", qovtest::audioConfig(1, 3, 1), true, 1, 1, 48000, 48000, false, false},
      {"HeExplicit", qovtest::audioConfig(2, 7, 2, 4), true, 2, 2, 22050, 44100, true, false},
      {"PsExplicit", psExplicit.bytes(), true, 2, 1, 24000, 48000, true, true},
      {"HeSyncExtension", syncExtension.bytes(), true, 2, 1, 24000, 48000, true, true},
      {"EscapeRate", escapeRate.bytes(), true, 2, 2, 44100, 44100, false, false},
      {"ProgramConfig51", surroundProgramConfig(), true, 2, 6, 48000, 48000, false, false},
      {"SevenPointOne", qovtest::audioConfig(2, 3, 7), true, 2, 8, 48000, 48000, false, false},
      {"CutProgramConfig", cutProgramConfig, false},
      {"ReservedRate", qovtest::audioConfig(2, 13, 2), false},
      {"ReservedChannels", qovtest::audioConfig(2, 4, 8), false},
      {"HugeRate", hugeRate.bytes(), false},
      {"NotACoreCoder", qovtest::audioConfig(23, 4, 2), false},
      {"LongObjectType", longObjectType.bytes(), false},
      {"OneByte", {0x12}, false},
      {"Empty", {}, false},
  };
}

TEST(AacHeadersConfig, ReadsWhatTheDecoderNeeds) {
  for (const ConfigCase& c : configCases()) {
    SCOPED_TRACE(c.name);
    AacConfig config{};
    ASSERT_EQ(qov::gstdec::parseAudioSpecificConfig(c.bytes, &config), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(config.objectType, c.objectType);
    EXPECT_EQ(config.channels, c.channels);
    EXPECT_EQ(config.rate, c.rate);
    EXPECT_EQ(config.outputRate, c.outputRate);
    EXPECT_EQ(config.sbr, c.sbr);
    EXPECT_EQ(config.ps, c.ps);
  }
}

TEST(AacHeadersAdts, ReadsTheFixedHeader) {
  const Bytes payload(20, 0x55);
  AdtsHeader h{};
  ASSERT_TRUE(qov::gstdec::parseAdtsHeader(qovtest::adtsFrame(payload, 4, 2), &h));
  EXPECT_EQ(h.mpegVersion, 4u);
  EXPECT_EQ(h.objectType, 2u);
  EXPECT_EQ(h.rate, 44100u);
  EXPECT_EQ(h.channelConfig, 2u);
  EXPECT_EQ(h.headerLength, 7u);
  EXPECT_EQ(h.frameLength, 27u);
  EXPECT_EQ(h.rawBlocks, 1u);
  ASSERT_TRUE(qov::gstdec::parseAdtsHeader(qovtest::adtsFrame(payload, 11, 1, true, 1), &h));
  EXPECT_EQ(h.headerLength, 9u);
  EXPECT_EQ(h.frameLength, 29u);
  EXPECT_EQ(h.objectType, 1u);
  EXPECT_EQ(h.rate, 8000u);

  Bytes layer1 = qovtest::adtsFrame(payload, 4, 2);
  layer1[1] |= 0x02;
  Bytes shortLength = qovtest::adtsFrame(payload, 4, 2);
  shortLength[3] &= 0xFC;  // a frame length of 6, below the header's
  shortLength[4] = 0;
  shortLength[5] = static_cast<unsigned char>((shortLength[5] & 0x1F) | 6 << 5);
  Bytes cut = qovtest::adtsFrame(payload, 4, 2);
  cut.resize(6);
  Bytes noSync = qovtest::adtsFrame(payload, 4, 2);
  noSync[1] &= 0x7F;
  const struct {
    const char* name;
    Bytes bytes;
  } bad[] = {{"ReservedRate", qovtest::adtsFrame(payload, 13, 2)},
             {"Layer1", layer1},
             {"ShortLength", shortLength},
             {"Cut", cut},
             {"NoSync", noSync}};
  for (const auto& b : bad)
    EXPECT_FALSE(qov::gstdec::parseAdtsHeader(b.bytes, &h)) << b.name;
}

// A stream of small frames, each a header and `payload` bytes.
Bytes adtsStream(size_t frames, size_t payload = 30) {
  Bytes stream;
  for (size_t i = 0; i < frames; ++i) {
    const Bytes f = qovtest::adtsFrame(Bytes(payload, static_cast<unsigned char>(i)), 4, 2);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  return stream;
}

// Where the frame finder puts each frame of a stream, walked as the
// element walks it: after a frame it is in sync.
std::vector<size_t> frameStarts(const Bytes& stream) {
  std::vector<size_t> starts;
  size_t pos = 0;
  bool inSync = false;
  for (;;) {
    const AdtsSync s = qov::gstdec::findAdtsFrame(std::span(stream).subspan(pos), inSync);
    if (s.result != AdtsSync::kFrame) break;
    starts.push_back(pos + s.offset);
    pos += s.offset + s.length;
    inSync = true;
  }
  return starts;
}

TEST(AacHeadersAdts, FindsFramesAndStepsOverDamage) {
  const size_t frame = 37;
  EXPECT_EQ(frameStarts(adtsStream(3)), (std::vector<size_t>{0, frame, 2 * frame}));

  // Junk before the first frame, holding a stray header whose frame would
  // end where no header follows: stepped over.
  Bytes junk = {0x00, 0x12};
  const Bytes stray = qovtest::adtsFrame(Bytes(3, 0), 4, 2);
  junk.insert(junk.end(), stray.begin(), stray.end());
  junk.push_back(0x77);
  Bytes stream = adtsStream(3);
  stream.insert(stream.begin(), junk.begin(), junk.end());
  EXPECT_EQ(frameStarts(stream),
            (std::vector<size_t>{junk.size(), junk.size() + frame, junk.size() + 2 * frame}));

  // A damaged header in the middle: that frame is lost, the next found.
  stream = adtsStream(5);
  stream[2 * frame + 1] = 0x00;
  EXPECT_EQ(frameStarts(stream), (std::vector<size_t>{0, frame, 3 * frame, 4 * frame}));
  // At the start, out of sync, a frame whose follower is damaged cannot be
  // told from a stray header: both go.
  stream = adtsStream(3);
  stream[frame + 1] = 0x00;
  EXPECT_EQ(frameStarts(stream), (std::vector<size_t>{2 * frame}));
}

TEST(AacHeadersAdts, WaitsForWholeFramesOnly) {
  const Bytes stream = adtsStream(2);
  // Half a frame: wait, keeping where it starts.
  AdtsSync s = qov::gstdec::findAdtsFrame(std::span(stream).first(20), false);
  EXPECT_EQ(s.result, AdtsSync::kNeedMore);
  EXPECT_EQ(s.offset, 0u);
  // A frame and part of the next header: not confirmed yet, so wait.
  s = qov::gstdec::findAdtsFrame(std::span(stream).first(40), false);
  EXPECT_EQ(s.result, AdtsSync::kNeedMore);
  // In sync the frame is taken at once.
  s = qov::gstdec::findAdtsFrame(std::span(stream).first(40), true);
  EXPECT_EQ(s.result, AdtsSync::kFrame);
  EXPECT_EQ(s.length, 37u);
  // Nothing like a header: all can go but a last 0xFF.
  const Bytes junk = {1, 2, 3, 0xFF};
  s = qov::gstdec::findAdtsFrame(junk, false);
  EXPECT_EQ(s.result, AdtsSync::kNone);
  EXPECT_EQ(s.offset, 3u);
}

}  // namespace
