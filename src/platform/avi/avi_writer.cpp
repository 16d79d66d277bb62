#include "platform/avi/avi_writer.h"

#include <algorithm>
#include <cstring>

#include "util/write_seam.h"

namespace qov::avi {
namespace {

constexpr int32_t kBufferBytes = 1 << 20;
constexpr uint32_t kMaxStreams = 99;  // stream numbers are two digits in chunk ids
constexpr uint32_t kMaxFormat = 1 << 16;
// Super index entries kept in each stream header: one per RIFF segment, so
// 256 GB at the default segment size.
constexpr uint32_t kSuperEntries = 256;
constexpr uint32_t kSuperIndexBytes = 24 + 16 * kSuperEntries;
constexpr uint32_t kAvihBytes = 56;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kOdmlBytes = 12 + 8 + kDmlhBytes;  // the LIST with its one chunk
constexpr uint32_t kBitmapHeader = 40;

// idx1 flags.
constexpr uint32_t kKeyFrame = 0x10;
constexpr uint32_t kNoTime = 0x100;
// avih flags: an index is present, and the chunks are interleaved.
constexpr uint32_t kHasIndex = 0x10;
constexpr uint32_t kInterleaved = 0x100;
// ix## sizes: bit 31 set marks a frame that is not a key frame.
constexpr uint32_t kNotKey = 0x80000000u;

uint32_t padded(uint32_t bytes) {
  return bytes + (bytes & 1);
}

uint32_t streamId(uint32_t stream, const char (&suffix)[3]) {
  const auto tens = static_cast<uint32_t>('0' + stream / 10);
  const auto ones = static_cast<uint32_t>('0' + stream % 10);
  return tens | ones << 8 | static_cast<uint32_t>(static_cast<uint8_t>(suffix[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(suffix[1])) << 24;
}

uint32_t ixId(uint32_t stream) {
  return fourcc("ix00") + ((stream / 10) << 16) + ((stream % 10) << 24);
}

// Little-endian bytes built in memory before they go to the file.
struct Bytes {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint32_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  // Opens a chunk (or a LIST with its type) and gives the place of its size.
  size_t open(uint32_t id) {
    u32(id);
    u32(0);
    return b.size() - 4;
  }
  void close(size_t at) {
    if ((b.size() - at - 4) & 1) u8(0);
    const auto size = static_cast<uint32_t>(b.size() - at - 4);
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<uint8_t>(size >> (8 * i));
  }
};

}  // namespace

struct AviWriter::Stream {
  StreamSettings info;
  // The format block the stream header holds: the one in force at the
  // stream's first sample. Later palette changes go into the frame data.
  std::vector<uint8_t> format;
  std::vector<uint8_t> current;  // the format in force now
  uint64_t samples = 0;          // all segments
  uint64_t segmentStart = 0;     // samples before the current segment
  uint32_t maxChunk = 0;
  struct Super {
    uint64_t offset;
    uint32_t bytes;
    uint32_t duration;
  };
  std::vector<Super> supers;
};

AviWriter::AviWriter(QOVFile* file, WriterOptions options) : file_(file), options_(options) {}

AviWriter::~AviWriter() {
  if (!closed_) close();
}

std::unique_ptr<AviWriter> AviWriter::create(const char* name, WriterOptions options) {
  QOVFile* f = QOVFileCreate(kBufferBytes, name);
  if (!f) return nullptr;
  // The indexes hold 32-bit offsets inside a segment.
  options.segmentLimit = std::clamp<uint64_t>(options.segmentLimit, 4096, uint64_t{1} << 31);
  return std::unique_ptr<AviWriter>(new AviWriter(f, options));
}

bool AviWriter::fail() {
  failed_ = true;
  return false;
}

bool AviWriter::put(const void* data, uint32_t bytes) {
  if (failed_) return false;
  if (QOVFilePutNB(file_, data, bytes) != bytes || file_->WriteError) return fail();
  return true;
}

bool AviWriter::put32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return put(b, 4);
}

bool AviWriter::patch32(uint64_t at, uint32_t v) {
  const uint64_t end = QOVFileGetPos(file_);
  // A failed move shows in the writes that follow it.
  QOVFileSetPos(file_, at);
  if (!put32(v)) return false;
  QOVFileSetPos(file_, end);
  return QOVFileGetPos(file_) == end || fail();
}

bool AviWriter::addStream(const StreamSettings& info, const void* format, uint32_t bytes,
                          uint32_t* stream) {
  if (started_ || closed_ || streams_.size() >= kMaxStreams || bytes > kMaxFormat) return false;
  auto s = std::make_unique<Stream>();
  s->info = info;
  const auto* p = static_cast<const uint8_t*>(format);
  s->format.assign(p, p + bytes);
  s->current = s->format;
  *stream = static_cast<uint32_t>(streams_.size());
  streams_.push_back(std::move(s));
  return true;
}

bool AviWriter::setFormat(uint32_t stream, const void* format, uint32_t bytes) {
  if (stream >= streams_.size() || failed_ || closed_) return false;
  Stream& s = *streams_[stream];
  const auto* p = static_cast<const uint8_t*>(format);
  if (bytes == s.current.size() && std::memcmp(p, s.current.data(), bytes) == 0) return true;
  // Before the stream's first sample the format block itself is still open:
  // the headers are written again, at the same size, when the file closes.
  if (!started_ || (s.samples == 0 && bytes == s.format.size())) {
    s.format.assign(p, p + bytes);
    s.current = s.format;
    return true;
  }
  // Only the colour table of a bitmap format may change inside the file.
  if (s.info.type != fourcc("vids") || bytes != s.current.size() || bytes <= kBitmapHeader ||
      std::memcmp(p, s.current.data(), kBitmapHeader) != 0 || (bytes - kBitmapHeader) % 4)
    return false;
  const uint32_t colours = (bytes - kBitmapHeader) / 4;
  if (colours > 256) return false;
  uint32_t first = colours, last = 0;
  for (uint32_t i = 0; i < colours; ++i)
    if (std::memcmp(p + kBitmapHeader + 4 * i, s.current.data() + kBitmapHeader + 4 * i, 3)) {
      first = std::min(first, i);
      last = i;
    }
  if (first == colours) {  // only the unused fourth bytes differ
    s.current.assign(p, p + bytes);
    return true;
  }
  // Palette change: first entry, entry count (0 for 256), flags, then red,
  // green, blue and flags per entry (the format's entries are blue first).
  const uint32_t count = last - first + 1;
  Bytes pc;
  pc.u8(static_cast<uint8_t>(first));
  pc.u8(static_cast<uint8_t>(count == 256 ? 0 : count));
  pc.u16(0);
  for (uint32_t i = first; i <= last; ++i) {
    const uint8_t* e = p + kBitmapHeader + 4 * i;
    pc.u8(e[2]);
    pc.u8(e[1]);
    pc.u8(e[0]);
    pc.u8(0);
  }
  s.current.assign(p, p + bytes);
  return writeChunk(streamId(stream, "pc"), pc.b.data(), static_cast<uint32_t>(pc.b.size()), stream,
                    kNoTime, false);
}

bool AviWriter::write(uint32_t stream, const void* data, uint32_t bytes, uint32_t samples,
                      bool keyFrame) {
  if (stream >= streams_.size() || closed_) return false;
  if (!started_ && !start()) return false;
  Stream& s = *streams_[stream];
  const bool video = s.info.type == fourcc("vids");
  const uint32_t ckid = streamId(stream, video ? "dc" : "wb");
  if (!writeChunk(ckid, data, bytes, stream, keyFrame ? kKeyFrame : 0, true)) return false;
  s.samples += samples;
  if (video && segments_ == 1) firstFrames_ += samples;
  return true;
}

bool AviWriter::start() {
  started_ = true;
  if (!writeHeaders()) return false;
  return beginSegment();
}

bool AviWriter::writeChunk(uint32_t ckid, const void* data, uint32_t bytes, uint32_t stream,
                           uint32_t flags, bool sample) {
  if (failed_) return false;
  if (bytes > (uint32_t{1} << 31)) return fail();
  // Room for this chunk and for the segment's indexes behind it.
  const uint64_t used = QOVFileGetPos(file_) - riffAt_;
  const uint64_t indexes =
      16 * (entries_.size() + 1) + streams_.size() * 32 + 8 * (entries_.size() + 1);
  if (!entries_.empty() && used + 8 + padded(bytes) + indexes > options_.segmentLimit) {
    if (!endSegment(false) || !beginSegment()) return false;
  }
  Entry e{QOVFileGetPos(file_), ckid, bytes, flags, stream, sample};
  if (!put32(ckid) || !put32(bytes) || (bytes && !put(data, bytes))) return false;
  if (bytes & 1) {
    const uint8_t zero = 0;
    if (!put(&zero, 1)) return false;
  }
  entries_.push_back(e);
  Stream& s = *streams_[stream];
  s.maxChunk = std::max(s.maxChunk, bytes);
  maxChunk_ = std::max(maxChunk_, bytes);
  return true;
}

bool AviWriter::beginSegment() {
  if (segments_ >= kSuperEntries) return fail();
  ++segments_;
  if (segments_ > 1) {
    riffAt_ = QOVFileGetPos(file_);
    if (!put32(fourcc("RIFF")) || !put32(0) || !put32(fourcc("AVIX"))) return false;
  }
  moviAt_ = QOVFileGetPos(file_);
  if (!put32(fourcc("LIST")) || !put32(0) || !put32(fourcc("movi"))) return false;
  for (auto& s : streams_)
    s->segmentStart = s->samples;
  return true;
}

bool AviWriter::endSegment(bool last) {
  if (failed_) return false;
  const bool extended = !last || segments_ > 1;
  if (extended) {
    // One standard index per stream, inside the movi list. Offsets point at
    // the chunk's data, counted from the segment's RIFF header.
    for (uint32_t n = 0; n < streams_.size(); ++n) {
      Stream& s = *streams_[n];
      Bytes ix;
      uint32_t count = 0;
      for (const Entry& e : entries_)
        if (e.stream == n && e.sample) ++count;
      if (count == 0) continue;
      const uint32_t ckid = streamId(n, s.info.type == fourcc("vids") ? "dc" : "wb");
      ix.u32(ixId(n));
      ix.u32(24 + 8 * count);
      ix.u16(2);  // longs per entry
      ix.u8(0);   // sub type
      ix.u8(1);   // an index of chunks
      ix.u32(count);
      ix.u32(ckid);
      ix.u64(riffAt_);
      ix.u32(0);
      for (const Entry& e : entries_) {
        if (e.stream != n || !e.sample) continue;
        ix.u32(static_cast<uint32_t>(e.offset + 8 - riffAt_));
        ix.u32(e.bytes | ((e.flags & kKeyFrame) ? 0 : kNotKey));
      }
      const uint64_t at = QOVFileGetPos(file_);
      if (!put(ix.b.data(), static_cast<uint32_t>(ix.b.size()))) return false;
      s.supers.push_back({at, static_cast<uint32_t>(ix.b.size()),
                          static_cast<uint32_t>(s.samples - s.segmentStart)});
    }
  }
  const uint64_t moviEnd = QOVFileGetPos(file_);
  if (!patch32(moviAt_ + 4, static_cast<uint32_t>(moviEnd - moviAt_ - 8))) return false;
  if (segments_ == 1) {
    // idx1 of the first segment: offsets from the movi list's type. Palette
    // changes stay out of it, as they must out of the standard indexes:
    // players that go by the index alone would take them for frames, and
    // readers that know them find them in the movi list.
    Bytes idx;
    idx.u32(fourcc("idx1"));
    const auto indexed = static_cast<uint32_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.sample; }));
    idx.u32(16 * indexed);
    for (const Entry& e : entries_) {
      if (!e.sample) continue;
      idx.u32(e.ckid);
      idx.u32(e.flags);
      idx.u32(static_cast<uint32_t>(e.offset - (moviAt_ + 8)));
      idx.u32(e.bytes);
    }
    if (!put(idx.b.data(), static_cast<uint32_t>(idx.b.size()))) return false;
  }
  const uint64_t end = QOVFileGetPos(file_);
  const auto riffBytes = static_cast<uint32_t>(end - riffAt_ - 8);
  if (!patch32(riffAt_ + 4, riffBytes)) return false;
  if (segments_ == 1) firstRiffBytes_ = riffBytes;
  entries_.clear();
  return true;
}

// The first segment's headers, all of fixed size so that close() can write
// them again over the first version with the totals filled in. The spaces
// for the super indexes and the odml list stay JUNK in a file of one
// segment.
bool AviWriter::writeHeaders() {
  const bool extended = segments_ > 1;
  const Stream* video = nullptr;
  for (const auto& s : streams_)
    if (s->info.type == fourcc("vids")) {
      video = s.get();
      break;
    }
  Bytes h;
  const size_t riff = h.open(fourcc("RIFF"));
  h.u32(fourcc("AVI "));
  const size_t hdrl = h.open(fourcc("LIST"));
  h.u32(fourcc("hdrl"));
  h.u32(fourcc("avih"));
  h.u32(kAvihBytes);
  const uint64_t usPerFrame =
      video && video->info.rate ? uint64_t{1000000} * video->info.scale / video->info.rate : 0;
  h.u32(static_cast<uint32_t>(std::min<uint64_t>(usPerFrame, 0xFFFFFFFFu)));
  h.u32(0);  // max bytes per second
  h.u32(0);  // padding granularity
  h.u32(kHasIndex | kInterleaved);
  h.u32(firstFrames_);
  h.u32(0);  // initial frames
  h.u32(static_cast<uint32_t>(streams_.size()));
  h.u32(maxChunk_ + 8);
  h.u32(video ? static_cast<uint32_t>(video->info.width) : 0);
  h.u32(video ? static_cast<uint32_t>(video->info.height) : 0);
  h.zeros(16);
  for (uint32_t n = 0; n < streams_.size(); ++n) {
    const Stream& s = *streams_[n];
    const size_t strl = h.open(fourcc("LIST"));
    h.u32(fourcc("strl"));
    h.u32(fourcc("strh"));
    h.u32(kStrhBytes);
    h.u32(s.info.type);
    h.u32(s.info.handler);
    h.u32(0);  // flags
    h.u16(0);  // priority
    h.u16(0);  // language
    h.u32(s.info.initialFrames);
    h.u32(s.info.scale);
    h.u32(s.info.rate);
    h.u32(0);  // start
    h.u32(static_cast<uint32_t>(std::min<uint64_t>(s.samples, 0xFFFFFFFFu)));
    h.u32(std::max(s.info.suggestedBufferSize, s.maxChunk));
    h.u32(0);  // quality
    h.u32(s.info.sampleSize);
    h.u16(0);
    h.u16(0);
    h.u16(static_cast<uint16_t>(s.info.width));
    h.u16(static_cast<uint16_t>(s.info.height));
    const size_t strf = h.open(fourcc("strf"));
    h.raw(s.format.data(), s.format.size());
    h.close(strf);
    if (extended) {
      const uint32_t ckid = streamId(n, s.info.type == fourcc("vids") ? "dc" : "wb");
      h.u32(fourcc("indx"));
      h.u32(kSuperIndexBytes);
      h.u16(4);  // longs per entry
      h.u8(0);
      h.u8(0);  // an index of indexes
      h.u32(static_cast<uint32_t>(s.supers.size()));
      h.u32(ckid);
      h.zeros(12);
      for (const Stream::Super& e : s.supers) {
        h.u64(e.offset);
        h.u32(e.bytes);
        h.u32(e.duration);
      }
      h.zeros(16 * (kSuperEntries - s.supers.size()));
    } else {
      h.u32(fourcc("JUNK"));
      h.u32(kSuperIndexBytes);
      h.zeros(kSuperIndexBytes);
    }
    h.close(strl);
  }
  if (extended) {
    const size_t odml = h.open(fourcc("LIST"));
    h.u32(fourcc("odml"));
    h.u32(fourcc("dmlh"));
    h.u32(kDmlhBytes);
    h.u32(video ? static_cast<uint32_t>(std::min<uint64_t>(video->samples, 0xFFFFFFFFu)) : 0);
    h.zeros(kDmlhBytes - 4);
    h.close(odml);
  } else {
    h.u32(fourcc("JUNK"));
    h.u32(kOdmlBytes - 8);
    h.zeros(kOdmlBytes - 8);
  }
  h.close(hdrl);
  // The RIFF size is the first segment's, known once it ends.
  h.close(riff);
  if (firstRiffBytes_) {
    for (int i = 0; i < 4; ++i)
      h.b[riff + i] = static_cast<uint8_t>(firstRiffBytes_ >> (8 * i));
  }
  QOVFileSetPos(file_, 0);
  return put(h.b.data(), static_cast<uint32_t>(h.b.size()));
}

bool AviWriter::close() {
  if (closed_) return !failed_;
  closed_ = true;
  if (!started_ && !failed_) start();
  if (!failed_ && endSegment(true)) {
    const uint64_t end = QOVFileGetPos(file_);
    if (writeHeaders()) QOVFileSetPos(file_, end);
  }
  QOVFileFlush(file_, 1);
  if (file_->WriteError) failed_ = true;
  if (!util::closeChecked(file_)) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

uint64_t AviWriter::size() const {
  return file_ ? QOVFileSize(file_) : 0;
}

uint64_t AviWriter::length(uint32_t stream) const {
  return stream < streams_.size() ? streams_[stream]->samples : 0;
}

uint32_t AviWriter::segments() const {
  return segments_;
}

}  // namespace qov::avi
