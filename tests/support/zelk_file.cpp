/*
 * Builds Zelk movie files in memory and codes the sound packets that go into them. zelkFile lays
 * out header, track tables, index and frames in one go, after frameBytes has made the frames,
 * because the header and index need sizes known only then. zelkSoundTrack sends samples through an
 * encoder and each coded block straight into a decoder, so a test gets both the packets and the
 * sound to expect. The offset functions repeat zelkFile's layout arithmetic and must change with
 * it.
 */
#include "support/zelk_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compress/zelk_audio_decoder.h"
#include "compress/zelk_audio_encoder.h"

namespace qovtest {
namespace {

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A track without a packet for this frame still gets a length word of 0, since packets are told
// apart only by their order. A 5-byte packet is padded to 8 bytes and its length says 8.
Bytes frameBytes(const ZelkFrame& f, size_t tracks) {
  Bytes out;
  for (size_t t = 0; t < tracks; ++t) {
    Bytes p = t < f.packets.size() ? f.packets[t] : Bytes{};
    while (p.size() % 4)
      p.push_back(0);
    put32(out, static_cast<uint32_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  out.insert(out.end(), f.video.begin(), f.video.end());
  return out;
}

}  // namespace

size_t zelkIndexOffset(const ZelkMovie& m) {
  return 44 + 12 * m.tracks.size();
}

uint32_t zelkFrameOffset(const Bytes& file, const ZelkMovie& m, uint32_t frame) {
  // Frames count from 1; one past the last frame gives the end of the frames. The key bit is
  // cleared from the result.
  const size_t at = zelkIndexOffset(m) + 4 * (frame - 1);
  return (file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24) & ~1u;
}

void put32At(Bytes& file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    file[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

Bytes zelkFile(const ZelkMovie& m) {
  std::vector<Bytes> frames;
  uint32_t largest = 0;
  for (const ZelkFrame& f : m.frames) {
    frames.push_back(frameBytes(f, m.tracks.size()));
    largest = std::max(largest, static_cast<uint32_t>(frames.back().size()));
  }
  const auto count = static_cast<uint32_t>(frames.size());
  // The index holds indexLength + 1 words: one per frame, the end of the last frame, then the
  // extra zeros. With 2 frames and 1 extra that is 4 words.
  const uint32_t indexLength = count + m.extraIndexEntries;
  const size_t first = zelkIndexOffset(m) + 4 * (size_t{indexLength} + 1);
  size_t total = first;
  for (const Bytes& f : frames)
    total += f.size();
  Bytes out{'Z', 'L', 'K', static_cast<unsigned char>(m.version)};
  for (uint32_t v :
       {static_cast<uint32_t>(total - 8), count, largest, indexLength, m.width, m.height,
        m.rateNumerator, m.rateDenominator, m.headerFlags, static_cast<uint32_t>(m.tracks.size())})
    put32(out, v);
  for (const ZelkTrackEntry& t : m.tracks)
    put32(out, t.tableA);
  for (const ZelkTrackEntry& t : m.tracks)
    put32(out, t.tableB);
  for (const ZelkTrackEntry& t : m.tracks)
    put32(out, t.id);
  size_t at = first;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Bit 0 carries the key flag, so frames need an even byte count to leave it free.
    put32(out, static_cast<uint32_t>(at) | (m.frames[i].key ? 1 : 0));
    at += frames[i].size();
  }
  put32(out, static_cast<uint32_t>(at));
  for (uint32_t i = 0; i < m.extraIndexEntries; ++i)
    put32(out, 0);
  for (const Bytes& f : frames)
    out.insert(out.end(), f.begin(), f.end());
  return out;
}

ZelkSound zelkSoundTrack(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels,
                         bool cosine, uint32_t frames, uint32_t level) {
  using namespace qov::compress;
  ZelkSound s;
  s.entry.tableB =
      rate | (channels == 2 ? 1u << 29 : 0) | 1u << 30 | (cosine ? 1u << 28 : 1u << 31);
  ZelkAudioEncoder* e = ZelkAudioEncoderOpen(rate, channels, cosine ? 1 : 0);
  ZelkAudioDecoder* d = ZelkAudioDecoderOpen(rate, channels, cosine ? 1 : 0);
  if (!e || !d || frames == 0) {
    ZelkAudioEncoderClose(e);
    ZelkAudioDecoderClose(d);
    return s;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  const size_t total = samples.size() * 2;
  const size_t frameBytes = 2 * channels;
  Bytes carry;
  size_t taken = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const bool last = f + 1 == frames;
    // Shares end on whole sample frames: 1000 stereo ones over 3 movie frames end at bytes 1332,
    // 2664 and 4000.
    const size_t upTo = last ? total : (total / frameBytes) * (f + 1) / frames * frameBytes;
    carry.insert(carry.end(), bytes + taken, bytes + upTo);
    taken = upTo;
    Bytes blocks, decoded;
    uint32_t count = 0;
    // Codes n carried bytes and decodes the result at once, because d has to meet the blocks in
    // the order a reader of the file would. Only the delivered bytes are kept.
    auto code = [&](uint32_t n) {
      const ZelkAudioRoom room = ZelkAudioEncoderInput(e);
      if (n) std::memcpy(room.at, carry.data(), n);
      carry.erase(carry.begin(), carry.begin() + n);
      const ZelkAudioCoded c = ZelkAudioEncode(e, n, level);
      blocks.insert(blocks.end(), c.data, c.data + c.bytes);
      const ZelkAudioBlock b = ZelkAudioDecode(d, c.data, c.data + c.bytes);
      const auto* out = reinterpret_cast<const unsigned char*>(b.samples);
      decoded.insert(decoded.end(), out, out + std::min(c.delivered, b.bytes));
      count += c.delivered;
    };
    while (carry.size() >= ZelkAudioEncoderInput(e).bytes)
      code(ZelkAudioEncoderInput(e).bytes);
    // What is carried now is less than a full input. After it, an empty input draws out what the
    // encoder still holds back.
    if (last) {
      if (!carry.empty()) code(static_cast<uint32_t>(carry.size()));
      if (e->Received > e->Delivered) code(0);
    }
    Bytes packet;
    if (count) {
      put32(packet, count);
      packet.insert(packet.end(), blocks.begin(), blocks.end());
    }
    s.entry.tableA = std::max(s.entry.tableA, count);
    s.packets.push_back(packet);
    s.decoded.push_back(decoded);
  }
  ZelkAudioEncoderClose(e);
  ZelkAudioDecoderClose(d);
  return s;
}

std::vector<int16_t> zelkTone(uint32_t count, uint32_t channels) {
  std::vector<int16_t> out;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      out.push_back(
          static_cast<int16_t>(7000 * std::sin(i * (0.05 + 0.03 * c)) + 2000 * std::sin(i * 0.31)));
  return out;
}

}  // namespace qovtest
