/*
 * Assembles AVI files byte by byte in memory from a description of their streams, chunks and index
 * style. buildAvi appends everything to one vector through open, close and chunk, noting the
 * position of each data chunk as it goes, and derives the indexes from those notes. Since bytes
 * are only appended or overwritten, a saved position stays valid to the end, which is how sizes
 * and super indexes are filled in late. smallAvi and paletteChangeAvi return ready descriptions
 * for it, and findFourcc locates a part in the resulting bytes.
 */
#include "support/avi_riff_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qovtest {
namespace {

// Low byte first, as RIFF stores numbers: 0x1234 becomes 0x34, 0x12. Bits above the lowest 16 are
// dropped.
void put16(AviBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(AviBytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(AviBytes& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}
// Exactly four bytes go out: a short id is padded with spaces and a long one is cut.
void putId(AviBytes& b, const std::string& id) {
  for (size_t i = 0; i < 4; ++i)
    b.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}

// Starts a chunk (or, with a list type, a list); returns where its size goes.
size_t open(AviBytes& b, const std::string& id, const std::string& listType = {}) {
  putId(b, id);
  const size_t at = b.size();
  put32(b, 0);
  if (!listType.empty()) putId(b, listType);
  return at;
}
// The size covers what follows its own field, a list type included. The pad byte is added after
// the size is set, so a 13-byte JUNK chunk says 13 yet occupies 14 bytes; an enclosing list does
// count that byte. Nested chunks must therefore be closed from the inside out.
void close(AviBytes& b, size_t at) {
  putLe32(b, at, uint32_t(b.size() - at - 4));
  if (b.size() & 1) b.push_back(0);
}
void chunk(AviBytes& b, const std::string& id, const AviBytes& data) {
  const size_t at = open(b, id);
  b.insert(b.end(), data.begin(), data.end());
  close(b, at);
}

// Two digits and two letters, such as "01wb" for stream 1; the remainder and the precision keep
// the id within its four characters.
std::string chunkId(size_t stream, const std::string& kind) {
  char id[5];
  std::snprintf(id, sizeof id, "%02zu%.2s", stream % 100, kind.c_str());
  return id;
}

// Chunks beyond the end of chunkKinds fall back to the stream's common kind.
const std::string& kindOf(const AviTestStream& s, size_t chunk) {
  return chunk < s.chunkKinds.size() ? s.chunkKinds[chunk] : s.chunkKind;
}

struct Written {
  size_t stream;
  std::string kind;
  // File position of the chunk's id, eight bytes before its data.
  uint64_t header;  // of the chunk
  uint32_t size;
};

}  // namespace

AviTestFile smallAvi(AviIndex index) {
  AviTestFile spec;
  spec.index = index;
  AviTestStream video;
  video.format = bitmapFormat(4, 2, 8);
  video.chunks = {AviBytes(3, 1)};
  AviTestStream sound;
  sound.type = "auds";
  sound.chunkKind = "wb";
  sound.format = waveFormatEx(8000, 16, 2);
  sound.chunks = {AviBytes(8, 2)};
  spec.streams = {video, sound};
  return spec;
}

AviTestFile paletteChangeAvi() {
  AviTestFile f;
  AviTestStream v;
  v.format = bitmapFormat(4, 2, 8, 0, {0, 0, 0, 0, 255, 255, 255, 0});
  v.rate = 10;
  const AviBytes change = {1, 1, 0, 0, 255, 0, 0, 0};  // entry 1 = red
  // At 8 bits a row of 4 pixels fills 4 bytes without padding, so a full frame is 8 bytes. The
  // palette change takes a chunk number of its own, which is why chunkKinds has four entries for
  // three frames.
  v.chunks = {{0, 1, 0, 1, 1, 0, 1, 0}, change, {}, {1, 1, 1, 1, 0, 0, 0, 0}};
  v.chunkKinds = {"db", "pc", "db", "db"};
  AviTestStream a;
  a.type = "auds";
  a.chunkKind = "wb";
  a.rate = 1000;
  a.sampleSize = 2;
  a.format = waveFormatEx(1000, 16, 1);
  // 600 bytes are 300 samples of 2 bytes, or 0.3 s, as long as three frames at 10 a second.
  a.chunks = {AviBytes(600, 0)};
  f.streams = {v, a};
  return f;
}

// Tests every byte position, not just chunk starts, so it can also match inside a chunk's data.
size_t findFourcc(const AviBytes& b, const char* id, size_t from) {
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, id, 4) == 0) return i;
  return SIZE_MAX;
}

AviBytes bitmapFormat(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                      const AviBytes& palette) {
  AviBytes b;
  put32(b, 40);
  put32(b, uint32_t(width));
  put32(b, uint32_t(height));
  put16(b, 1);
  put16(b, bits);
  put32(b, compression);
  // Rows are rounded up to 4 bytes: 4 pixels of 8 bits give 63 / 32 * 4 = 4, and 5 pixels give 71
  // / 32 * 4 = 8. A negative height counts by its magnitude in the image size.
  const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4;
  put32(b, stride * uint32_t(height < 0 ? -height : height));
  put32(b, 0);
  put32(b, 0);
  put32(b, uint32_t(palette.size() / 4));
  put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  return b;
}

AviBytes waveFormatEx(uint32_t rate, uint16_t bits, uint16_t channels, uint16_t tag) {
  AviBytes b;
  // Bytes for one sample of all channels: 2 channels of 16 bits make 4, so 8000 Hz gives 32000
  // bytes a second.
  const uint16_t align = uint16_t(channels * bits / 8);
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * align);
  put16(b, align);
  put16(b, bits);
  if (tag != 1) put16(b, 0);
  return b;
}

AviBytes buildAvi(const AviTestFile& spec) {
  AviBytes b;
  const size_t riff = open(b, "RIFF", "AVI ");
  const size_t hdrl = open(b, "LIST", "hdrl");
  const uint32_t frames = spec.totalFrames != UINT32_MAX ? spec.totalFrames
                          : spec.streams.empty()         ? 0
                                                         : uint32_t(spec.streams[0].chunks.size());
  {
    AviBytes h;
    put32(h, 40000);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0x10);  // has an index
    // Counts the first RIFF's frames only, while "dmlh" below has them all: with 5 frames and
    // extensionFrom 3 this is 3 and that is 5. The inner minimum is taken as size_t so that
    // SIZE_MAX is not truncated first.
    put32(h, std::min<uint32_t>(frames, uint32_t(std::min(spec.extensionFrom, size_t(frames)))));
    put32(h, 0);
    put32(h, uint32_t(spec.streams.size()));
    put32(h, 0);
    put32(h, spec.width);
    put32(h, spec.height);
    for (int i = 0; i < 4; ++i)
      put32(h, 0);
    chunk(b, "avih", h);
  }
  // The super indexes are written with room for two entries (one per RIFF)
  // and filled in at the end.
  std::vector<size_t> superAt(spec.streams.size(), SIZE_MAX);
  for (size_t k = 0; k < spec.streams.size(); ++k) {
    const size_t n = k;
    const AviTestStream& s = spec.streams[n];
    const size_t strl = open(b, "LIST", "strl");
    AviBytes h;
    putId(h, s.type);
    // putId would turn an empty handler into four spaces, so zeros are written instead.
    if (s.handler.empty())
      put32(h, 0);
    else
      putId(h, s.handler);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put32(h, s.scale);
    put32(h, s.rate);
    put32(h, 0);
    put32(h, s.declaredLength != UINT32_MAX ? s.declaredLength : uint32_t(s.chunks.size()));
    put32(h, 0);
    put32(h, 0xFFFFFFFFu);
    put32(h, s.sampleSize);
    put16(h, 0);
    put16(h, 0);
    put16(h, uint16_t(spec.width));
    put16(h, uint16_t(spec.height));
    chunk(b, "strh", h);
    if (!s.noFormat) chunk(b, "strf", s.format);
    if (!s.name.empty()) chunk(b, "strn", AviBytes(s.name.begin(), s.name.end()));
    if (spec.index == AviIndex::OpenDml) {
      // Skips the id and size that chunk is about to write, so this is where the index's own data
      // begins.
      superAt[n] = b.size() + 8;
      chunk(b, "indx", AviBytes(24 + 2 * 16, 0));
    }
    close(b, strl);
  }
  if (spec.index == AviIndex::OpenDml) {
    const size_t odml = open(b, "LIST", "odml");
    AviBytes d;
    put32(d, frames);
    chunk(b, "dmlh", d);
    close(b, odml);
  }
  close(b, hdrl);
  if (spec.junk) chunk(b, "JUNK", AviBytes(13, 0));

  // Each RIFF's movi: the chunks interleaved by number, then (OpenDML) one
  // standard index per stream.
  std::vector<std::vector<Written>> perRiff(2);
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> stdIndexes(spec.streams.size());
  size_t longest = 0;
  for (const AviTestStream& s : spec.streams)
    longest = std::max(longest, s.chunks.size());
  size_t moviType = 0;
  for (int part = 0; part < 2; ++part) {
    const size_t from = part == 0 ? 0 : spec.extensionFrom;
    const size_t to = part == 0 ? std::min(longest, spec.extensionFrom) : longest;
    // With extensionFrom at its default the first part has taken every chunk, and no second RIFF
    // is written.
    if (part == 1 && from >= longest) break;
    size_t ext = SIZE_MAX;
    if (part == 1) ext = open(b, "RIFF", "AVIX");
    const size_t movi = open(b, "LIST", "movi");
    // Position of the "movi" type itself, the origin for Idx1Movi offsets; without "rec " lists
    // the first chunk has offset 4.
    if (part == 0) moviType = movi + 4;
    for (size_t i = from; i < to; ++i) {
      const size_t rec = spec.recLists ? open(b, "LIST", "rec ") : SIZE_MAX;
      for (size_t n = 0; n < spec.streams.size(); ++n) {
        const AviTestStream& s = spec.streams[n];
        // Shorter streams drop out of the interleaving once their chunks run out.
        if (i >= s.chunks.size()) continue;
        perRiff[size_t(part)].push_back({n, kindOf(s, i), b.size(), uint32_t(s.chunks[i].size())});
        chunk(b, chunkId(n, kindOf(s, i)), s.chunks[i]);
      }
      if (rec != SIZE_MAX) close(b, rec);
    }
    if (spec.index == AviIndex::OpenDml) {
      for (size_t n = 0; n < spec.streams.size(); ++n) {
        std::vector<Written> mine;
        // Palette changes are left out, so the standard index lists just the stream's other
        // chunks.
        for (const Written& w : perRiff[size_t(part)])
          if (w.stream == n && w.kind != "pc") mine.push_back(w);
        if (mine.empty()) continue;
        const uint64_t base = mine.front().header;
        const size_t ix = b.size();
        // The digits and letters swap places here: "00ix" and "00" are cut and joined to "ix00".
        const size_t at = open(b, chunkId(n, "ix").substr(2) + chunkId(n, "").substr(0, 2));
        put16(b, 2);
        b.push_back(0);
        b.push_back(1);
        put32(b, uint32_t(mine.size()));
        putId(b, chunkId(n, spec.streams[n].chunkKind));
        put64(b, base);
        put32(b, 0);
        for (const Written& w : mine) {
          // Entries point at the data, past the 8-byte chunk header, and count from the first
          // listed chunk, whose own entry is therefore 8. The 64-bit base keeps the entries down
          // to 32 bits.
          put32(b, uint32_t(w.header + 8 - base));
          put32(b, w.size);
        }
        close(b, at);
        // The recorded size includes the index chunk's own header: one entry makes 8 + 24 + 8 = 40
        // bytes.
        stdIndexes[n].push_back({ix, uint32_t(b.size() - ix)});
      }
    }
    close(b, movi);
    // "idx1" sits after "movi" but inside the first RIFF, so it has to be written before that RIFF
    // is closed. It covers only the first part's chunks, palette changes included, in file order.
    if (part == 0 && (spec.index == AviIndex::Idx1Movi || spec.index == AviIndex::Idx1File)) {
      AviBytes idx;
      for (const Written& w : perRiff[0]) {
        putId(idx, chunkId(w.stream, w.kind));
        put32(idx, 0x10);
        put32(idx, uint32_t(spec.index == AviIndex::Idx1Movi ? w.header - moviType : w.header));
        put32(idx, w.size);
      }
      chunk(b, "idx1", idx);
    }
    // Closed before the second pass opens "AVIX", which makes the two RIFFs neighbours rather than
    // nested.
    if (part == 0) close(b, riff);
    if (ext != SIZE_MAX) close(b, ext);
  }
  // Only now are the positions and sizes of the standard indexes known, so the zeroed "indx" data
  // is overwritten in place. A stream without indexed chunks keeps a count of 0.
  if (spec.index == AviIndex::OpenDml) {
    for (size_t n = 0; n < spec.streams.size(); ++n) {
      const size_t at = superAt[n];
      b[at] = 4;
      b[at + 1] = 0;
      b[at + 2] = 0;
      b[at + 3] = 0;
      putLe32(b, at + 4, uint32_t(stdIndexes[n].size()));
      const std::string id = chunkId(n, spec.streams[n].chunkKind);
      std::memcpy(b.data() + at + 8, id.data(), 4);
      // Each entry is 16 bytes after a 24-byte head: a 64-bit position in two halves, the size,
      // and a last word left at zero. The limit of two matches the room reserved.
      for (size_t e = 0; e < stdIndexes[n].size() && e < 2; ++e) {
        const size_t entry = at + 24 + e * 16;
        putLe32(b, entry, uint32_t(stdIndexes[n][e].first));
        putLe32(b, entry + 4, uint32_t(stdIndexes[n][e].first >> 32));
        putLe32(b, entry + 8, stdIndexes[n][e].second);
      }
    }
  }
  return b;
}

}  // namespace qovtest
