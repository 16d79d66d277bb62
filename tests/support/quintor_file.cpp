/*
 * Assembles Quintor movie files in memory and makes pieces that go into them. quintorPictureMovie
 * sends pictures through the video writer and wraps the result in a QuintMovie, which quintorFile
 * turns into bytes. The size table precedes the frames in the file, so the frames are built first
 * and kept. soundWriterPackets stands apart: it cuts the output of the library's sound writer into
 * chunks.
 */
#include "support/quintor_file.h"

#include "qovutil/csfile.h"
#include "qovutil/qovfile.h"
#include "support/quintor_video_writer.h"
#include "support/tempdir.h"

namespace qovtest {
namespace {

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void padTo4(Bytes& b) {
  while (b.size() % 4)
    b.push_back(0);
}

// The palette chunk's first byte is its length in units of 4 bytes, so it is set after the
// padding: 768 colour bytes give 769, padded to 772, and a first byte of 193.
Bytes frameBytes(const QuintFrame& f) {
  Bytes out;
  if (f.palette) {
    Bytes chunk{0};
    chunk.insert(chunk.end(), f.palette->begin(), f.palette->end());
    padTo4(chunk);
    chunk[0] = static_cast<unsigned char>(chunk.size() / 4);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  for (const auto& s : f.sound)
    if (s) out.insert(out.end(), s->begin(), s->end());
  out.insert(out.end(), f.video.begin(), f.video.end());
  // Keeps the two low bits of the frame's size free for sizeFlags.
  padTo4(out);
  return out;
}

// Bit 0 marks a palette and bit i + 1 sound track i, so a palette with track 0 gives 3.
uint8_t typeByte(const QuintFrame& f) {
  uint8_t t = f.palette ? 1 : 0;
  for (int i = 0; i < 7; ++i)
    if (f.sound[i]) t |= static_cast<uint8_t>(2 << i);
  return t;
}

}  // namespace

Bytes quintorFile(const QuintMovie& m) {
  Bytes out(m.signature.begin(), m.signature.end());
  out.resize(4, 0);
  // A ring frame is left out of this count but still has entries in both tables. With that flag
  // set there must be at least one frame.
  const auto count = static_cast<uint32_t>(m.frames.size() - (m.flags & 1));
  for (uint32_t v : {m.width, m.height, count, static_cast<uint32_t>(m.frameRate), m.flags})
    put32(out, v);
  for (int i = 0; i < 7; ++i)
    put32(out, 0);
  put32(out, static_cast<uint32_t>(m.treeData.size()));
  for (uint32_t s : m.treeSizes)
    put32(out, s);
  for (uint32_t t : m.tracks)
    put32(out, t);
  put32(out, 0);
  std::vector<Bytes> frames;
  for (const QuintFrame& f : m.frames)
    frames.push_back(frameBytes(f));
  for (size_t i = 0; i < frames.size(); ++i)
    put32(out, static_cast<uint32_t>(frames[i].size()) | m.frames[i].sizeFlags);
  for (const QuintFrame& f : m.frames)
    out.push_back(typeByte(f));
  out.insert(out.end(), m.treeData.begin(), m.treeData.end());
  for (const Bytes& f : frames)
    out.insert(out.end(), f.begin(), f.end());
  return out;
}

// The length word counts itself and the padding: 5 bytes of PCM give 4 + 5 = 9, padded to 12.
Bytes pcmChunk(const Bytes& pcm) {
  Bytes out;
  put32(out, 0);
  out.insert(out.end(), pcm.begin(), pcm.end());
  padTo4(out);
  const auto n = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(n >> (8 * i));
  return out;
}

Bytes literalPalette(const std::array<uint8_t, 768>& sixBit) {
  return Bytes(sixBit.begin(), sixBit.end());
}

QuintMovie quintorPictureMovie(const QuintPictures& p) {
  const QuintVideo video = quintVideoFromPictures(p.pictures, p.width, p.height, p.version4);
  QuintMovie m;
  m.signature = p.version4 ? "QNT4" : "QNT2";
  m.width = p.width;
  m.height = p.height;
  m.treeData = video.treeData;
  m.treeSizes = video.reserved;
  for (size_t i = 0; i < video.frames.size(); ++i) {
    QuintFrame f;
    if (i < p.palettes.size() && p.palettes[i]) f.palette = literalPalette(*p.palettes[i]);
    f.video = video.frames[i];
    m.frames.push_back(f);
  }
  return m;
}

// Repeating the top two bits at the bottom stretches the range to 0 to 255: 63 becomes 255, and 32
// becomes 130.
std::array<uint8_t, 768> quintorShownPalette(const std::array<uint8_t, 768>& sixBit) {
  std::array<uint8_t, 768> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(sixBit[i] << 2 | sixBit[i] >> 4);
  return out;
}

std::vector<Bytes> soundWriterPackets(const std::string& wav, uint32_t level, uint32_t perFrame,
                                      uint32_t frames) {
  TempDir dir;
  const std::string out = dir.file("packets");
  QOVFile* f = QOVFileCreate(4096, out.c_str());
  CSFile* h = CSFileOpen(wav.c_str(), level, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  std::vector<uint32_t> lengths;
  if (f && h) {
    CSFileSetOutput(h, f);
    for (uint32_t i = 0; i < frames; ++i) {
      CSFilePut(h, perFrame);
      lengths.push_back(h->LastBytes);
    }
  }
  // Both are closed before the file is read back, the sound writer first because f is its output.
  CSFileClose(h);
  QOVFileClose(f);
  const Bytes all = readFile(out);
  std::vector<Bytes> packets;
  size_t at = 0;
  for (uint32_t n : lengths) {
    packets.emplace_back(all.begin() + static_cast<long>(at),
                         all.begin() + static_cast<long>(at + n));
    at += n;
  }
  return packets;
}

}  // namespace qovtest
