/*
 * Builds FLI and FLC files byte by byte for tests and reads them back in several ways. buildFlic
 * fills in true sizes and counts unless the description overrides them, and the two quirk builders
 * use such an override to store a size that disagrees with the data. listFlicFrames walks the
 * stored chunks without decoding, readFlicFrames decodes through QOVFlic and gstDecodeFlic through
 * GStreamer. flicToRgb turns indexed pixels into RGB, the form gstDecodeFlic delivers.
 */
#include "support/flic_fixtures.h"

#include <cstring>
#include <filesystem>
#include <random>

#include "qovutil/flic.h"
#include "support/tempdir.h"

namespace qovtest {

namespace {

// Overwrites two bytes that must already exist, so callers resize the vector first; bits above the
// low 16 are dropped.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  put16(v, at, x);
  put16(v, at + 2, x >> 16);
}

uint32_t get16(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | uint32_t{v[at + 1]} << 8;
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  return get16(v, at) | get16(v, at + 2) << 16;
}

}  // namespace

FlicBytes& FlicBytes::u8(uint32_t v) {
  data_.push_back(static_cast<uint8_t>(v));
  return *this;
}

FlicBytes& FlicBytes::u16(uint32_t v) {
  u8(v);
  return u8(v >> 8);
}

FlicBytes& FlicBytes::u32(uint32_t v) {
  u16(v);
  return u16(v >> 16);
}

FlicBytes& FlicBytes::bytes(const std::vector<uint8_t>& v) {
  data_.insert(data_.end(), v.begin(), v.end());
  return *this;
}

FlicBytes& FlicBytes::fill(size_t n, uint8_t v) {
  data_.insert(data_.end(), n, v);
  return *this;
}

// Patches each size field once the bytes it covers are in place. An override changes only the
// stored field, not the bytes written. Without overrides a 10 x 4 picture with a full palette
// makes chunks of 778 and 46 bytes, a frame of 16 + 778 + 46 = 840 and a file of 968.
std::vector<uint8_t> buildFlic(const FlicFile& file) {
  std::vector<uint8_t> out(128, 0);
  put16(out, 4, file.magic);
  put16(out, 6, file.frameCount ? *file.frameCount : static_cast<uint32_t>(file.frames.size()));
  put16(out, 8, file.width);
  put16(out, 10, file.height);
  put16(out, 12, file.depth);
  put32(out, 16, file.speed);
  put32(out, 26, static_cast<uint32_t>(file.precisePeriod));
  if (file.magic == kFlcMagic) put32(out, 80, 128 + file.gap);
  out.resize(out.size() + file.gap, 0);
  for (const FlicFrame& f : file.frames) {
    // Kept as an offset, since the vector may move its storage as chunks are appended.
    const size_t start = out.size();
    out.resize(start + 16, 0);
    for (const FlicChunk& c : f.chunks) {
      const size_t at = out.size();
      out.resize(at + 6, 0);
      put32(out, at, c.size ? *c.size : static_cast<uint32_t>(6 + c.data.size()));
      put16(out, at + 4, c.type);
      out.insert(out.end(), c.data.begin(), c.data.end());
    }
    put32(out, start, f.size ? *f.size : static_cast<uint32_t>(out.size() - start));
    put16(out, start + 4, 0xF1FA);
    put16(out, start + 6, f.count ? *f.count : static_cast<uint32_t>(f.chunks.size()));
  }
  put32(out, 0, static_cast<uint32_t>(out.size()));
  return out;
}

namespace {

// 10 x 4, so that rows are padded (to 12) in the reader's buffer.
FlicQuirk quirkBase(const char* name) {
  FlicQuirk q;
  q.name = name;
  q.width = 10;
  q.height = 4;
  q.pixels.resize(size_t{q.width} * q.height);
  // Seven is odd, so the 40 values stay distinct modulo 256 and a misplaced pixel shows; the last
  // is 1 + 39 * 7 = 274, stored as 18.
  for (size_t i = 0; i < q.pixels.size(); ++i)
    q.pixels[i] = static_cast<uint8_t>(1 + i * 7);
  q.palette = testPalette(5);
  return q;
}

FlicFile quirkFile(const FlicQuirk& q) {
  FlicFile f;
  f.width = static_cast<uint16_t>(q.width);
  f.height = static_cast<uint16_t>(q.height);
  // One palette packet that skips no entries; its count byte 0 stands for 256 colours.
  const FlicBytes colours =
      FlicBytes().u16(1).u8(0).u8(0).bytes({q.palette.begin(), q.palette.end()});
  f.frames = {flicFrame({flicChunk(4, colours), flicChunk(16, q.pixels)})};
  return f;
}

}  // namespace

FlicQuirk shortRawChunkFlic() {
  FlicQuirk q = quirkBase("short_raw_chunk.flc");
  FlicFile f = quirkFile(q);
  // Chunk 1 is the picture in quirkFile's order. It declares 6 + 40 - 3 = 43 bytes, while 46 are
  // written.
  f.frames[0].chunks[1].size = static_cast<uint32_t>(6 + q.pixels.size() - 3);
  q.bytes = buildFlic(f);
  return q;
}

FlicQuirk longLastFrameFlic() {
  FlicQuirk q = quirkBase("long_last_frame.flc");
  FlicFile f = quirkFile(q);
  // Built once without the override to learn the frame's true size, 968 - 128 = 840, so that 841
  // can be stored.
  const std::vector<uint8_t> exact = buildFlic(f);
  f.frames[0].size = static_cast<uint32_t>(exact.size() - 128 + 1);
  q.bytes = buildFlic(f);
  return q;
}

// Sizes are recorded as stored, even when wrong, and lead to the next chunk or frame. Offsets are
// 64-bit so that adding a large stored size cannot wrap.
std::vector<StoredFrame> listFlicFrames(const std::vector<uint8_t>& file) {
  std::vector<StoredFrame> frames;
  if (file.size() < 128) return frames;
  uint64_t at = get16(file, 4) == kFlcMagic ? get32(file, 80) : 128;
  while (at + 16 <= file.size()) {
    StoredFrame f;
    f.offset = at;
    f.size = get32(file, at);
    const uint32_t count = get16(file, at + 6);
    const uint64_t end = at + f.size;
    uint64_t c = at + 16;
    for (uint32_t i = 0; i < count && c + 6 <= file.size() && c + 6 <= end; ++i) {
      const uint32_t size = get32(file, c);
      f.types.push_back(static_cast<uint16_t>(get16(file, c + 4)));
      f.chunkSizes.push_back(size);
      // A size below the 6-byte chunk header is still listed, but no next chunk can be located
      // from it.
      if (size < 6) break;
      c += size;
    }
    frames.push_back(f);
    // A size of 0 would otherwise list the same frame for ever.
    if (f.size < 16) break;
    at = end;
  }
  return frames;
}

std::optional<std::vector<DecodedFlicFrame>> readFlicFrames(const std::string& path,
                                                            std::optional<uint32_t> count) {
  QOVFlic* f = QOVFlicOpen(path.c_str());
  if (!f) return std::nullopt;
  // The filler makes pixels the reader leaves unwritten recognisable. The same buffer goes to each
  // call uncleared, so what one frame leaves alone is carried over from the frame before.
  std::vector<uint8_t> buffer(static_cast<size_t>(f->Pitch) * f->Rows, 0xCD);
  std::vector<DecodedFlicFrame> frames;
  const uint32_t n = count ? *count : f->FrameCount;
  for (uint32_t i = 0; i < n; ++i) {
    DecodedFlicFrame d;
    d.result = QOVFlicGetNext(f, buffer.data());
    // Copying row by row drops the padding, for example 2 bytes of each 12-byte row when the width
    // is 10.
    d.pixels.resize(static_cast<size_t>(f->Width) * f->Height);
    for (uint32_t y = 0; y < f->Height; ++y)
      std::memcpy(d.pixels.data() + static_cast<size_t>(y) * f->Width,
                  buffer.data() + static_cast<size_t>(y) * f->Pitch, f->Width);
    std::memcpy(d.palette.data(), QOVFlicGetPalette(f), 768);
    frames.push_back(std::move(d));
  }
  QOVFlicClose(f);
  return frames;
}

std::vector<uint8_t> flicToRgb(const std::vector<uint8_t>& pixels, const uint8_t* palette) {
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    std::memcpy(rgb.data() + i * 3, palette + pixels[i] * 3, 3);
  return rgb;
}

bool gstDecodeFlic(const std::string& path, uint32_t width, uint32_t height,
                   std::vector<std::vector<uint8_t>>& frames, std::string& error) {
  TempDir dir;
  const std::string out = dir.file("out.rgb");
  const std::string log = dir.file("gst.log");
  const std::string command = "gst-launch-1.0 -q filesrc location=" + shellQuoted(path) +
                              " ! flxdec ! videoconvert ! video/x-raw,format=RGB ! filesink "
                              "location=" +
                              shellQuoted(out) + " > " + shellQuoted(log) + " 2>&1";
  const int status = runCommand(command);
  if (status != 0) {
    const std::vector<uint8_t> text =
        std::filesystem::exists(log) ? readFile(log) : std::vector<uint8_t>{};
    error = "gst-launch-1.0 failed (status " + std::to_string(status) +
            "): " + std::string(text.begin(), text.end());
    return false;
  }
  const std::vector<uint8_t> bytes = readFile(out);
  // Raw RGB rows are padded to a multiple of 4 bytes.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t frameBytes = stride * height;
  // The zero test comes first because the modulo needs a divisor; output of no bytes passes as
  // zero frames.
  if (frameBytes == 0 || bytes.size() % frameBytes != 0) {
    error = "output of " + std::to_string(bytes.size()) + " bytes is not made of " +
            std::to_string(frameBytes) + "-byte frames";
    return false;
  }
  frames.clear();
  for (size_t at = 0; at < bytes.size(); at += frameBytes) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(rgb.data() + static_cast<size_t>(y) * width * 3, bytes.data() + at + y * stride,
                  static_cast<size_t>(width) * 3);
    frames.push_back(std::move(rgb));
  }
  return true;
}

// The background stays within 0 to 63 and the square uses 200 to 249, so the two never share a
// value. At phase 10 in a 64 x 48 picture the square starts at (30, 10) with value 210. Width and
// height must not be zero, as phase is taken modulo both.
std::vector<uint8_t> patternFrame(uint32_t width, uint32_t height, uint32_t phase) {
  std::vector<uint8_t> f(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      f[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(((x + phase) / 8 + (y / 8) * 5) & 0x3F);
  // A small moving square so that consecutive frames differ in a few places.
  for (uint32_t y = phase % height; y < height && y < phase % height + 6; ++y)
    for (uint32_t x = (phase * 3) % width; x < width && x < (phase * 3) % width + 5; ++x)
      f[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(200 + phase % 50);
  return f;
}

std::vector<uint8_t> noiseFrame(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(static_cast<size_t>(width) * height);
  for (auto& b : f)
    b = static_cast<uint8_t>(rng());
  return f;
}

// Red equals the index, which by itself keeps the entries distinct; the seed moves only blue.
// Entry 10 with seed 5 is (10, 245, 75).
std::array<uint8_t, 768> testPalette(uint32_t seed) {
  std::array<uint8_t, 768> p{};
  for (uint32_t i = 0; i < 256; ++i) {
    p[i * 3] = static_cast<uint8_t>(i);
    p[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    p[i * 3 + 2] = static_cast<uint8_t>(i * 7 + seed);
  }
  return p;
}

}  // namespace qovtest
