// The differential sound code: hand-written chunks for the raw first frame,
// the carries and the stopping rules, and packets of the compressed sound
// writer decoded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "qovutil/csfile.h"
#include "qovutil/qovfile.h"
#include "quintor/quint_codec.h"
#include "quintor/quint_sound.h"
#include "support/quintor_video_writer.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::QuintBitWriter;

// Decodes from an exactly sized copy into a buffer of exactly `room` bytes.
Bytes decode(const Bytes& data, uint32_t decoded, uint32_t room, uint32_t* count = nullptr) {
  const Bytes copy(data);
  Bytes out(room);
  const uint32_t n = qov::quintor::QuintDecodeDifferential(copy.data(), copy.data() + copy.size(),
                                                           decoded, out.data(), room);
  if (count) *count = n;
  EXPECT_LE(n, room);
  out.resize(std::min(n, room));
  return out;
}

// Decodes in pieces of the given sizes in turn, as a caller with less room
// than the chunk's sound does.
Bytes decodeInPieces(const Bytes& data, uint32_t decoded, const std::vector<uint32_t>& pieces) {
  const Bytes copy(data);
  qov::quintor::QuintDifferential d;
  Bytes out;
  if (!d.start(copy.data(), copy.data() + copy.size(), decoded)) return out;
  for (size_t i = 0; d.left() > 0; ++i) {
    Bytes piece(pieces[i % pieces.size()]);
    const uint32_t n = d.take(piece.data(), static_cast<uint32_t>(piece.size()));
    EXPECT_EQ(n, std::min<size_t>(piece.size(), decoded - out.size()));
    out.insert(out.end(), piece.begin(), piece.begin() + n);
  }
  return out;
}

// The three header bits, then a single-leaf tree per value (nullopt: no tree).
QuintBitWriter header(bool stereo, bool sixteen, const std::vector<int>& leaves) {
  QuintBitWriter w;
  w.put(1, 1);
  w.put(stereo, 1);
  w.put(sixteen, 1);
  for (int leaf : leaves) {
    if (leaf < 0) {
      w.put(0, 1);
    } else {
      qovtest::putBalancedByteTree(w, {static_cast<uint8_t>(leaf)});
    }
  }
  return w;
}

TEST(QuintSound, HandWrittenChunks) {
  struct Case {
    const char* name;
    bool stereo, sixteen;
    std::vector<int> leaves;   // single-leaf trees in stream order; -1 none
    std::vector<uint8_t> raw;  // the first frame as stored
    uint32_t decoded;
    Bytes expected;
  };
  const Case cases[] = {
      {"single leaf 0 and a first sample of 128", false, false, {0}, {128}, 6, Bytes(6, 128)},
      {"one frame, no tree", false, false, {-1}, {77}, 1, {77}},
      {"8-bit deltas wrap", false, false, {100}, {200}, 3, {200, 44, 144}},
      {"8-bit stereo stores the right sample first", true, false, {-1, -1}, {10, 20}, 2, {20, 10}},
      {"8-bit stereo trees: left, then right", true, false, {1, 2}, {10, 20}, 4, {20, 10, 21, 12}},
      {"16-bit low delta carries into the high byte",
       false,
       true,
       {1, 0},
       {0x00, 0xFF},
       4,
       {0xFF, 0x00, 0x00, 0x01}},
      {"16-bit sample wraps at 65536", false, true, {1, 0}, {0xFF, 0xFF}, 4, {0xFF, 0xFF, 0, 0}},
      {"16-bit high delta", false, true, {0x10, 0x02}, {0x12, 0xF8}, 4, {0xF8, 0x12, 0x08, 0x15}},
      {"16-bit stereo: right high, right low, left high, left low; trees left low, left high, "
       "right low, right high",
       true,
       true,
       {1, 2, 3, 0},
       {0x11, 0x22, 0x33, 0x44},
       8,
       {0x44, 0x33, 0x22, 0x11, 0x45, 0x35, 0x25, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuintBitWriter w = header(c.stereo, c.sixteen, c.leaves);
    for (uint8_t b : c.raw)
      w.put(b, 8);
    uint32_t n = 0;
    EXPECT_EQ(decode(w.bytes(), c.decoded, c.decoded, &n), c.expected);
    EXPECT_EQ(n, c.decoded);
  }
}

TEST(QuintSound, StopsAtTheCountOrTheRoom) {
  // 16-bit stereo with one-bit deltas: every frame reads four bits.
  QuintBitWriter w;
  w.put(0b111, 3);
  for (int t = 0; t < 4; ++t)
    qovtest::putBalancedByteTree(w, {0, 1});
  w.put(0x01020304, 32);
  for (int i = 0; i < 8; ++i)
    w.put(0xF, 4);
  const struct {
    uint32_t decoded, room, count;
  } cases[] = {
      {20, 20, 20},                   // whole frames
      {7, 20, 7},                     // a count that is not whole frames stops inside a frame
      {20, 10, 10},                   // a smaller room stops the decoding
      {0, 20, 0},   {400, 400, 400},  // runs past the data: zeros decode as delta 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded);
    uint32_t n = 0;
    const Bytes out = decode(w.bytes(), c.decoded, c.room, &n);
    EXPECT_EQ(n, c.count);
    // Left 0x0201 and right 0x0403, then each plus 0x0101.
    const Bytes start = {0x01, 0x02, 0x03, 0x04, 0x02, 0x03, 0x04, 0x05};
    const size_t k = std::min<size_t>(n, 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k), Bytes(start.begin(), start.begin() + k));
  }
}

TEST(QuintSound, NoSamplesOrBrokenStreams) {
  EXPECT_EQ(decode({0x00, 0xFF, 0xFF}, 10, 10).size(), 0u) << "samples bit 0";
  EXPECT_EQ(decode({}, 10, 10).size(), 0u);
  // A byte tree of more than 511 nodes (a full tree of depth 9) is refused.
  QuintBitWriter w;
  w.put(1, 3);
  w.put(1, 1);
  std::function<void(int)> node = [&](int d) {
    w.put(d < 9, 1);
    if (d == 9) {
      w.put(0, 8);
      return;
    }
    node(d + 1);
    node(d + 1);
  };
  node(0);
  w.put(0, 1);
  w.put(128, 8);
  EXPECT_EQ(decode(w.bytes(), 10, 10).size(), 0u);
  // Every cut of a real chunk stays inside its buffers.
  QuintBitWriter full = header(true, true, {1, 2, 3, 4});
  full.put(0x12345678, 32);
  for (size_t n = 0; n <= full.bytes().size(); ++n)
    decode(Bytes(full.bytes().begin(), full.bytes().begin() + n), 64, 64);
}

// ---- packets of the compressed sound writer -------------------------------

struct Format {
  uint32_t bits, channels;
};

uint32_t u32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A wandering signal with jumps, in the format's PCM bytes.
Bytes signal(const Format& f, uint32_t frames) {
  std::mt19937 rng(f.bits * 10 + f.channels);
  Bytes out;
  int32_t v[2] = {0, 0};
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      v[c] += static_cast<int32_t>(rng() % 61) - 30;
      if (i % 97 == 0) v[c] = static_cast<int32_t>(rng() % 2000) - 1000;
      v[c] = std::clamp(v[c], -1000, 1000);
      if (f.bits == 8) {
        out.push_back(static_cast<uint8_t>(128 + v[c] / 8));
      } else {
        const int32_t s = v[c] * 20;
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(s >> 8));
      }
    }
  }
  return out;
}

int32_t sampleAt(const Bytes& pcm, const Format& f, size_t i) {
  if (f.bits == 8) return pcm[i];
  return static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
}

TEST(QuintSound, CompressedSoundWriterPacketsDecodeBack) {
  const Format formats[] = {{8, 1}, {8, 2}, {16, 1}, {16, 2}};
  for (const Format& f : formats) {
    for (uint32_t level : {0u, 56u}) {
      SCOPED_TRACE(testing::Message()
                   << f.bits << " bits, " << f.channels << " channels, level " << level);
      const uint32_t frameBytes = f.bits / 8 * f.channels;
      const Bytes source = signal(f, 3001);
      qovtest::TempDir dir;
      const std::string wav = dir.file("in.wav");
      qovtest::writeFile(wav, qovtest::canonicalWave(22050, f.bits, f.channels, source));
      CSFile* writer = CSFileOpen(wav.c_str(), level, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
      ASSERT_NE(writer, nullptr);
      QOVFile* out = QOVFileCreate(4096, dir.file("out").c_str());
      ASSERT_NE(out, nullptr);
      CSFileSetOutput(writer, out);
      // Packets of 1000, 1 and the rest of the frames.
      for (uint32_t frames : {1000u, 1u, 2000u})
        CSFilePut(writer, frames * frameBytes);
      const int32_t limit = writer->ErrorLimit;
      CSFileClose(writer);
      QOVFileClose(out);
      const Bytes file = qovtest::readFile(dir.file("out"));

      Bytes pcm;
      for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t length = u32(file, at), decoded = u32(file, at + 4);
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, file.size());
        uint32_t n = 0;
        const Bytes got =
            decode(Bytes(file.begin() + at + 8, file.begin() + at + length), decoded, decoded, &n);
        EXPECT_EQ(n, decoded);
        // Pieces that cut sample frames give the same bytes.
        EXPECT_EQ(decodeInPieces(Bytes(file.begin() + at + 8, file.begin() + at + length), decoded,
                                 {1, 3, 7, 1000}),
                  got);
        pcm.insert(pcm.end(), got.begin(), got.end());
        at += length;
      }
      ASSERT_EQ(pcm.size(), source.size());
      if (level == 0) {
        EXPECT_EQ(pcm, source);
      } else {
        int32_t worst = 0;
        for (size_t i = 0; i < source.size() / (f.bits / 8); ++i)
          worst = std::max(worst, std::abs(sampleAt(pcm, f, i) - sampleAt(source, f, i)));
        EXPECT_LE(worst, limit);
        EXPECT_GT(worst, 0) << "level 56 drops bits";
      }
    }
  }
}

}  // namespace
