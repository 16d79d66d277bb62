#include "ginput/platform/qt_boxes.h"

#include <algorithm>
#include <bit>

#include "util/byte_reader.h"
#include "util/file_probe.h"

namespace qov::qt {

namespace {

using u128 = unsigned __int128;

uint64_t be64(ByteReader& r) {
  const uint64_t high = r.be32();
  return high << 32 | r.be32();
}

// Calls visit(type, reader over the box's contents) for every box in `r`,
// in order. A box whose size runs past its parent ends the walk and makes
// the result false; so does a size smaller than its own header.
template <class Visit>
bool forEachBox(std::span<const uint8_t> bytes, Visit&& visit) {
  ByteReader r(bytes);
  while (r.left() >= 8) {
    const size_t at = r.pos();
    uint64_t size = r.be32();
    const uint32_t type = r.be32();
    if (size == 1) {
      size = be64(r);
      if (!r.ok()) return false;
    } else if (size == 0) {
      size = r.size() - at;  // to the end of the parent
    }
    const size_t header = r.pos() - at;
    if (size < header || size > r.size() - at) return false;
    if (!visit(type, bytes.subspan(r.pos(), size_t(size) - header))) return false;
    r.seek(at + size_t(size));
  }
  return true;
}

// The version byte of a full box; the reader is left after its flags.
uint8_t fullBoxVersion(ByteReader& r) {
  const uint8_t version = r.u8();
  r.skip(3);
  return version;
}

// Time scale and duration of a movie or media header.
bool readTimeHeader(std::span<const uint8_t> b, uint32_t& scale, uint64_t& duration) {
  ByteReader r(b);
  if (fullBoxVersion(r) == 1) {
    r.skip(16);
    scale = r.be32();
    duration = be64(r);
  } else {
    r.skip(8);
    scale = r.be32();
    duration = r.be32();
  }
  return r.ok();
}

bool readTrackHeader(std::span<const uint8_t> b, TrackBoxes& t) {
  ByteReader r(b);
  r.skip(fullBoxVersion(r) == 1 ? 32 : 20);
  r.skip(8 + 8 + 36);  // reserved, layer/group/volume, matrix
  t.width = r.be32() >> 16;
  t.height = r.be32() >> 16;
  return r.ok();
}

bool readHandler(std::span<const uint8_t> b, TrackBoxes& t) {
  ByteReader r(b);
  r.skip(4 + 4);
  t.handler = r.be32();
  return r.ok();
}

bool readSampleSizes(std::span<const uint8_t> b, TrackBoxes& t) {
  ByteReader r(b);
  r.skip(4);
  t.uniformSize = r.be32();
  t.sampleCount = r.be32();
  if (!r.ok()) return false;
  if (t.uniformSize != 0) return true;
  // Never more entries than the box holds.
  if (t.sampleCount > r.left() / 4) return false;
  t.sizes.resize(t.sampleCount);
  for (uint32_t& s : t.sizes)
    s = r.be32();
  return r.ok();
}

bool readTimeToSample(std::span<const uint8_t> b, TrackBoxes& t) {
  ByteReader r(b);
  r.skip(4);
  const uint32_t count = r.be32();
  if (!r.ok() || count > r.left() / 8) return false;
  t.times.resize(count);
  for (TimeRun& run : t.times) {
    run.count = r.be32();
    run.delta = r.be32();
  }
  return r.ok();
}

// The first entry of the sample description table: its format and, by the
// media's handler, the image depth or the sound format.
bool readSampleDescription(std::span<const uint8_t> b, TrackBoxes& t) {
  ByteReader r(b);
  r.skip(4);
  if (r.be32() == 0) return r.ok();  // no descriptions
  const uint32_t size = r.be32();
  t.format = r.be32();
  if (!r.ok() || size < 16 || size - 8 > r.left()) return false;
  ByteReader e(r.rest().first(size - 8));
  e.skip(8);  // reserved, data reference index
  if (t.handler == fourcc("vide")) {
    e.skip(2 + 2 + 4 + 4 + 4 + 2 + 2 + 4 + 4 + 4 + 2 + 32);
    t.depth = e.be16();
    return e.ok();
  }
  if (t.handler == fourcc("soun")) {
    const uint16_t version = e.be16();
    e.skip(2 + 4);
    if (version == 2) {
      e.skip(2 + 2 + 2 + 2 + 4 + 4);
      // The rate as a 64-bit IEEE double; rates beyond 32 bits are refused.
      const uint64_t bits = be64(e);
      const double rate = std::bit_cast<double>(bits);
      t.soundChannels = e.be32();
      e.skip(4);
      t.soundBits = e.be32();
      if (!(rate >= 0 && rate < 4294967296.0)) return false;
      t.soundRate = uint32_t(rate);
    } else {
      t.soundChannels = e.be16();
      t.soundBits = e.be16();
      e.skip(4);
      t.soundRate = e.be32() >> 16;
    }
    return e.ok();
  }
  return true;
}

bool readSampleTable(std::span<const uint8_t> b, TrackBoxes& t) {
  // The description is read after the handler is known, which the media box
  // gives before the sample table.
  return forEachBox(b, [&](uint32_t type, std::span<const uint8_t> c) {
    if (type == fourcc("stsd")) return readSampleDescription(c, t);
    if (type == fourcc("stsz")) return readSampleSizes(c, t);
    if (type == fourcc("stts")) return readTimeToSample(c, t);
    return true;
  });
}

bool readMedia(std::span<const uint8_t> b, TrackBoxes& t) {
  // The handler comes first in every writer's layout, but a file may put it
  // after the media information: read it in a pass of its own.
  if (!forEachBox(b, [&](uint32_t type, std::span<const uint8_t> c) {
        if (type == fourcc("hdlr")) return readHandler(c, t);
        if (type == fourcc("mdhd")) return readTimeHeader(c, t.mediaTimeScale, t.mediaDuration);
        return true;
      }))
    return false;
  return forEachBox(b, [&](uint32_t type, std::span<const uint8_t> c) {
    if (type != fourcc("minf")) return true;
    return forEachBox(c, [&](uint32_t inner, std::span<const uint8_t> s) {
      return inner != fourcc("stbl") || readSampleTable(s, t);
    });
  });
}

bool readTrack(std::span<const uint8_t> b, TrackBoxes& t) {
  return forEachBox(b, [&](uint32_t type, std::span<const uint8_t> c) {
    if (type == fourcc("tkhd")) return readTrackHeader(c, t);
    if (type == fourcc("mdia")) return readMedia(c, t);
    return true;
  });
}

bool printable(uint32_t type) {
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = (type >> shift) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

const TrackBoxes* MovieBoxes::track(uint32_t handler, uint32_t index) const {
  for (const TrackBoxes& t : tracks)
    if (t.handler == handler && index-- == 0) return &t;
  return nullptr;
}

bool parseMovieBox(std::span<const uint8_t> contents, MovieBoxes& out) {
  out = {};
  bool header = false;
  const bool ok = forEachBox(contents, [&](uint32_t type, std::span<const uint8_t> c) {
    if (type == fourcc("mvhd")) {
      header = true;
      return readTimeHeader(c, out.timeScale, out.duration);
    }
    if (type != fourcc("trak")) return true;
    if (out.tracks.size() >= kMaxTracks) return false;
    out.tracks.emplace_back();
    return readTrack(c, out.tracks.back());
  });
  return ok && header && out.timeScale != 0;
}

bool looksLikeMovieFile(std::span<const uint8_t> head) {
  if (head.size() < 8) return false;
  ByteReader r(head);
  const uint32_t size = r.be32();
  const uint32_t type = r.be32();
  if (size > 1 && size < 8) return false;
  for (uint32_t known : {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"), fourcc("free"),
                         fourcc("skip"), fourcc("wide"), fourcc("pnot")})
    if (type == known) return true;
  return false;
}

bool readMovieBoxes(FileProbe& file, MovieBoxes& out) {
  const uint64_t fileSize = file.size();
  uint64_t at = 0;
  for (uint32_t n = 0; n < kMaxTopLevelBoxes && fileSize - at >= 8; ++n) {
    uint8_t head[16];
    const size_t got = file.readAt(at, head, sizeof head);
    ByteReader r(head, got);
    uint64_t size = r.be32();
    const uint32_t type = r.be32();
    // Every top-level box type is four printable characters: anything else
    // is not this family's file (or is damaged past reading).
    if (!printable(type)) return false;
    if (size == 1)
      size = be64(r);
    else if (size == 0)
      size = fileSize - at;
    const uint64_t header = r.pos();
    if (!r.ok() || size < header || size > fileSize - at) return false;
    if (type == fourcc("moov")) {
      const uint64_t contents = size - header;
      if (contents > kMaxMovieBoxBytes) return false;
      std::vector<uint8_t> bytes(static_cast<size_t>(contents));
      if (file.readAt(at + header, bytes.data(), bytes.size()) != bytes.size()) return false;
      return parseMovieBox(bytes, out);
    }
    at += size;
  }
  return false;
}

SampleTimes::SampleTimes(const TrackBoxes& track, uint32_t movieTimeScale) {
  if (track.mediaTimeScale == 0 || movieTimeScale == 0) return;
  mediaScale_ = track.mediaTimeScale;
  movieScale_ = movieTimeScale;
  uint64_t start = 0;
  uint32_t first = 0;
  for (const TimeRun& t : track.times) {
    const uint32_t n = std::min(t.count, track.sampleCount - first);
    if (n == 0) continue;
    runs_.push_back({first, n, start, t.delta});
    first += n;
    start += uint64_t{n} * t.delta;  // at most 2^32 runs of 2^32 x 2^32: fits 96 bits,
    // and a start past 2^64 media units is no time a movie has.
    if (first == track.sampleCount) break;
  }
  count_ = first;
  uniformSize_ = track.uniformSize;
  if (uniformSize_ == 0) {
    sizeSums_.resize(size_t(count_) + 1);
    for (uint32_t i = 0; i < count_; ++i)
      sizeSums_[i + 1] = sizeSums_[i] + track.sizes[i];
  }
}

SampleTimes SampleTimes::single(uint64_t duration, uint32_t bytes) {
  SampleTimes s;
  s.runs_.push_back({0, 1, 0, uint32_t(std::min<uint64_t>(duration, UINT32_MAX))});
  s.count_ = 1;
  s.uniformSize_ = bytes;
  return s;
}

uint64_t SampleTimes::mediaToMovie(uint64_t m) const {
  return uint64_t(std::min<u128>(u128(m) * movieScale_ / mediaScale_, UINT64_MAX));
}

uint32_t SampleTimes::firstAtOrAfterMedia(uint64_t m) const {
  // Runs in order of their last sample's start, which never decreases.
  auto lastStart = [](const Run& r) { return u128(r.mediaStart) + u128(r.count - 1) * r.delta; };
  const auto it = std::partition_point(runs_.begin(), runs_.end(),
                                       [&](const Run& r) { return lastStart(r) < m; });
  if (it == runs_.end()) return count_;
  if (it->mediaStart >= m) return it->first;
  // mediaStart < m <= last start, so delta > 0.
  const uint64_t k = (m - it->mediaStart + it->delta - 1) / it->delta;
  return it->first + uint32_t(k);
}

uint32_t SampleTimes::firstStartingAtOrAfter(uint64_t t) const {
  // start(i) = floor(media x movieScale / mediaScale) >= t  <=>  media >= ceil(t x mediaScale /
  // movieScale).
  const u128 m = (u128(t) * mediaScale_ + movieScale_ - 1) / movieScale_;
  return m > UINT64_MAX ? count_ : firstAtOrAfterMedia(uint64_t(m));
}

uint64_t SampleTimes::start(uint32_t i) const {
  const auto it = std::partition_point(runs_.begin(), runs_.end(),
                                       [&](const Run& r) { return r.first + r.count <= i; });
  if (it == runs_.end()) return UINT64_MAX;
  return mediaToMovie(it->mediaStart + uint64_t{i - it->first} * it->delta);
}

uint32_t SampleTimes::firstAfter(uint64_t t) const {
  return t == UINT64_MAX ? count_ : firstStartingAtOrAfter(t + 1);
}

uint32_t SampleTimes::atOrBefore(uint64_t t) const {
  const uint32_t i = firstAfter(t);
  return i == 0 ? 0 : i - 1;
}

uint64_t SampleTimes::bytesBefore(uint32_t i) const {
  return uniformSize_ != 0 ? uint64_t{i} * uniformSize_ : sizeSums_.empty() ? 0 : sizeSums_[i];
}

uint64_t SampleTimes::bytesIn(uint64_t from, uint64_t length) const {
  const uint64_t to = length > UINT64_MAX - from ? UINT64_MAX : from + length;
  return bytesBefore(firstStartingAtOrAfter(to)) - bytesBefore(firstStartingAtOrAfter(from));
}

}  // namespace qov::qt
