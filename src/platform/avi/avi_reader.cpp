#include "platform/avi/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace qov::avi {
namespace {

constexpr uint32_t kRiff = makeFourcc('R', 'I', 'F', 'F');
constexpr uint32_t kList = makeFourcc('L', 'I', 'S', 'T');
constexpr uint32_t kAvi = makeFourcc('A', 'V', 'I', ' ');
constexpr uint32_t kAviX = makeFourcc('A', 'V', 'I', 'X');
constexpr uint32_t kHdrl = makeFourcc('h', 'd', 'r', 'l');
constexpr uint32_t kAvih = makeFourcc('a', 'v', 'i', 'h');
constexpr uint32_t kStrl = makeFourcc('s', 't', 'r', 'l');
constexpr uint32_t kStrh = makeFourcc('s', 't', 'r', 'h');
constexpr uint32_t kStrf = makeFourcc('s', 't', 'r', 'f');
constexpr uint32_t kStrn = makeFourcc('s', 't', 'r', 'n');
constexpr uint32_t kIndx = makeFourcc('i', 'n', 'd', 'x');
constexpr uint32_t kOdml = makeFourcc('o', 'd', 'm', 'l');
constexpr uint32_t kDmlh = makeFourcc('d', 'm', 'l', 'h');
constexpr uint32_t kMovi = makeFourcc('m', 'o', 'v', 'i');
constexpr uint32_t kRec = makeFourcc('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = makeFourcc('i', 'd', 'x', '1');

// Lists nest this deep at most ("LIST rec" inside "movi" is two).
constexpr int kMaxListDepth = 4;
// A stream name longer than this is cut.
constexpr uint32_t kMaxNameBytes = 256;
// Standard indexes are read in pieces of this many bytes.
constexpr size_t kIndexPiece = 64 * 1024;
// More streams than this is not a movie.
constexpr size_t kMaxStreams = 256;

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
  return le32(p) | uint64_t(le32(p + 4)) << 32;
}

void setError(std::string* error, const char* text) {
  if (error) *error = text;
}

bool isTwoDigits(uint32_t id) {
  const char a = char(id & 0xFF), b = char(id >> 8 & 0xFF);
  return a >= '0' && a <= '9' && b >= '0' && b <= '9';
}

}  // namespace

int chunkStream(uint32_t id) {
  if (!isTwoDigits(id)) return -1;
  return int((id & 0xFF) - '0') * 10 + int((id >> 8 & 0xFF) - '0');
}

std::unique_ptr<AviFile> AviFile::open(const char* path, std::string* error) {
  std::unique_ptr<AviFile> file(new AviFile);
  file->fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file->fd_ < 0) {
    setError(error, "cannot open the file");
    return nullptr;
  }
  struct stat st {};
  if (fstat(file->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, "not a regular file");
    return nullptr;
  }
  file->fileSize_ = uint64_t(st.st_size);
  // Every indexed chunk has at least an 8-byte header (or a 16-byte idx1
  // entry, or an 8-byte standard index entry) in the file.
  file->maxEntries_ = file->fileSize_ / 8 + 1;
  if (!file->parse(error)) return nullptr;
  return file;
}

AviFile::~AviFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AviFile::readAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset > fileSize_ || size > fileSize_ - offset) return false;
  ++reads_;
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd_, out, size, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    size -= size_t(got);
  }
  return true;
}

int AviFile::findStream(uint32_t type, uint32_t index) const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].header.type == type && index-- == 0) return int(i);
  return -1;
}

bool AviFile::parse(std::string* error) {
  uint8_t head[12];
  if (!readAt(0, head, 12) || le32(head) != kRiff || le32(head + 8) != kAvi) {
    setError(error, "not an AVI file");
    return false;
  }
  bool haveHeaders = false;
  // Each RIFF of the file: the first "AVI ", then "AVIX" extensions. A
  // RIFF's size past the end of the file (a capture that stopped) is cut
  // to the file.
  for (uint64_t pos = 0; pos + 12 <= fileSize_;) {
    if (!readAt(pos, head, 12) || le32(head) != kRiff) break;
    const uint32_t type = le32(head + 8);
    const uint64_t end = std::min<uint64_t>(pos + 8 + le32(head + 4), fileSize_);
    if (pos == 0 || type == kAviX) {
      // The RIFF's chunks.
      for (uint64_t at = pos + 12; at + 8 <= end;) {
        uint8_t ck[12];
        if (!readAt(at, ck, 8)) break;
        const uint32_t id = le32(ck), size = le32(ck + 4);
        const uint64_t dataEnd = std::min<uint64_t>(at + 8 + size, end);
        if (id == kList && at + 12 <= end && readAt(at + 8, ck + 8, 4)) {
          const uint32_t listType = le32(ck + 8);
          if (listType == kHdrl && pos == 0 && !haveHeaders) {
            if (!parseHeaderList(at + 12, dataEnd, error)) return false;
            haveHeaders = true;
          } else if (listType == kMovi) {
            movi_.push_back({at + 12, dataEnd});
          }
        } else if (id == kIdx1 && pos == 0) {
          idx1Offset_ = at + 8;
          idx1Size_ = dataEnd - (at + 8);
        }
        at += 8 + uint64_t(size) + (size & 1);
      }
    }
    if (le32(head + 4) == 0) break;
    pos += 8 + uint64_t(le32(head + 4)) + (le32(head + 4) & 1);
  }
  if (!haveHeaders) {
    setError(error, "no AVI headers");
    return false;
  }
  if (totalFrames_ == 0) totalFrames_ = main_.totalFrames;
  if (!readOpenDmlIndexes()) {
    for (Stream& s : streams_)
      s.chunks.clear(), s.paletteChanges.clear();
    entries_ = 0;
    if (readIdx1()) {
      indexKind_ = IndexKind::Idx1;
    } else {
      for (Stream& s : streams_)
        s.chunks.clear(), s.paletteChanges.clear();
      entries_ = 0;
      rebuildIndex();
    }
  }
  if (indexKind_ != IndexKind::Rebuilt) findUnindexedPaletteChanges();
  finishStreams();
  return true;
}

// Writers record the palette changes of an 8-bit stream as chunks in the
// frame data, and some leave them out of the index (the standard indexes
// of large files cannot hold them). For a palettised video stream whose
// index names none, the frame data are walked for them, each taking effect
// at the frame that follows it in the file.
void AviFile::findUnindexedPaletteChanges() {
  std::vector<size_t> wanted;
  for (size_t n = 0; n < streams_.size(); ++n) {
    const Stream& s = streams_[n];
    if (s.header.type == kStreamVideo && s.paletteChanges.empty() && s.format.size() >= 16 &&
        le16(s.format.data() + 14) <= 8)
      wanted.push_back(n);
  }
  if (wanted.empty()) return;
  // The walk fills the streams afresh; what the index gave is put back, but
  // for the palette changes of the streams that had none.
  std::vector<std::vector<Chunk>> chunks(streams_.size());
  std::vector<std::vector<PaletteChange>> changes(streams_.size());
  for (size_t n = 0; n < streams_.size(); ++n) {
    chunks[n].swap(streams_[n].chunks);
    changes[n].swap(streams_[n].paletteChanges);
  }
  const uint64_t entries = entries_;
  entries_ = 0;
  for (const Range& r : movi_)
    walkMovi(r.begin, r.end, 0);
  entries_ = entries;
  for (size_t n = 0; n < streams_.size(); ++n) {
    streams_[n].chunks.swap(chunks[n]);
    if (std::find(wanted.begin(), wanted.end(), n) == wanted.end())
      streams_[n].paletteChanges.swap(changes[n]);
  }
}

bool AviFile::parseHeaderList(uint64_t begin, uint64_t end, std::string* error) {
  bool haveMain = false;
  for (uint64_t at = begin; at + 8 <= end;) {
    uint8_t ck[12];
    if (!readAt(at, ck, 8)) break;
    const uint32_t id = le32(ck), size = le32(ck + 4);
    const uint64_t dataEnd = std::min<uint64_t>(at + 8 + size, end);
    const uint64_t available = dataEnd - (at + 8);
    if (id == kAvih && !haveMain) {
      uint8_t h[56] = {};
      if (!readAt(at + 8, h, std::min<uint64_t>(available, sizeof h))) break;
      main_.microSecPerFrame = le32(h);
      main_.maxBytesPerSec = le32(h + 4);
      main_.flags = le32(h + 12);
      main_.totalFrames = le32(h + 16);
      main_.initialFrames = le32(h + 20);
      main_.streams = le32(h + 24);
      main_.suggestedBufferSize = le32(h + 28);
      main_.width = le32(h + 32);
      main_.height = le32(h + 36);
      haveMain = true;
    } else if (id == kList && at + 12 <= dataEnd && readAt(at + 8, ck + 8, 4)) {
      const uint32_t listType = le32(ck + 8);
      if (listType == kStrl && streams_.size() < kMaxStreams) {
        if (!parseStreamList(at + 12, dataEnd)) {
          setError(error, "damaged stream header");
          return false;
        }
      } else if (listType == kOdml) {
        uint8_t d[12];
        if (at + 20 <= dataEnd && readAt(at + 12, d, 12) && le32(d) == kDmlh && le32(d + 4) >= 4)
          totalFrames_ = le32(d + 8);
      }
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
  if (!haveMain) {
    setError(error, "no main AVI header");
    return false;
  }
  return true;
}

bool AviFile::parseStreamList(uint64_t begin, uint64_t end) {
  Stream s;
  std::vector<uint8_t> indx;
  bool haveHeader = false;
  for (uint64_t at = begin; at + 8 <= end;) {
    uint8_t ck[8];
    if (!readAt(at, ck, 8)) break;
    const uint32_t id = le32(ck), size = le32(ck + 4);
    const uint64_t dataEnd = std::min<uint64_t>(at + 8 + size, end);
    const uint64_t available = dataEnd - (at + 8);
    if (id == kStrh && !haveHeader) {
      // 56 bytes; older writers stop after the quality and sample size (48).
      uint8_t h[56] = {};
      if (available < 48 || !readAt(at + 8, h, std::min<uint64_t>(available, sizeof h)))
        return false;
      StreamHeader& sh = s.header;
      sh.type = le32(h);
      sh.handler = le32(h + 4);
      sh.flags = le32(h + 8);
      sh.priority = le16(h + 12);
      sh.language = le16(h + 14);
      sh.initialFrames = le32(h + 16);
      sh.scale = le32(h + 20);
      sh.rate = le32(h + 24);
      sh.start = le32(h + 28);
      sh.length = le32(h + 32);
      sh.suggestedBufferSize = le32(h + 36);
      sh.quality = le32(h + 40);
      sh.sampleSize = le32(h + 44);
      if (available >= 56) {
        sh.left = int16_t(le16(h + 48));
        sh.top = int16_t(le16(h + 50));
        sh.right = int16_t(le16(h + 52));
        sh.bottom = int16_t(le16(h + 54));
      }
      haveHeader = true;
    } else if (id == kStrf && s.format.empty() && available <= kMaxFormatBytes) {
      s.format.resize(size_t(available));
      if (!readAt(at + 8, s.format.data(), s.format.size())) s.format.clear();
    } else if (id == kStrn && s.name.empty()) {
      std::string name(size_t(std::min<uint64_t>(available, kMaxNameBytes)), '\0');
      if (readAt(at + 8, name.data(), name.size())) s.name = name.substr(0, name.find('\0'));
    } else if (id == kIndx && indx.empty() && available >= 24 && available <= fileSize_ / 2) {
      indx.resize(size_t(available));
      if (!readAt(at + 8, indx.data(), indx.size())) indx.clear();
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
  if (!haveHeader) return false;
  streams_.push_back(std::move(s));
  superIndexes_.push_back(std::move(indx));
  return true;
}

bool AviFile::addChunk(uint32_t id, uint64_t offset, uint32_t size, uint32_t flags) {
  const int n = chunkStream(id);
  if (n < 0 || size_t(n) >= streams_.size()) return true;  // not a stream's chunk
  if (offset > fileSize_ || size > fileSize_ - offset) return false;
  if (++entries_ > maxEntries_) return false;
  Stream& s = streams_[size_t(n)];
  const uint32_t kind = id >> 16;
  if (kind == uint32_t('p' | 'c' << 8)) {
    // A palette change takes effect at the next frame of its stream.
    s.paletteChanges.push_back(
        {uint32_t(std::min<size_t>(s.chunks.size(), UINT32_MAX)), offset, size});
    return true;
  }
  s.chunks.push_back({offset, size, flags});
  return true;
}

// The OpenDML indexes: every stream's super index and the standard indexes
// it names. False when a stream has none, or one is damaged.
bool AviFile::readOpenDmlIndexes() {
  if (streams_.empty()) return false;
  for (const auto& indx : superIndexes_)
    if (indx.size() < 24) return false;
  // Each standard index is read once, however often a super index names it
  // (or names itself).
  std::set<uint64_t> seen;
  std::vector<uint8_t> piece;
  for (size_t n = 0; n < streams_.size(); ++n) {
    const std::vector<uint8_t>& indx = superIndexes_[n];
    const uint16_t longs = le16(indx.data());
    const uint8_t indexType = indx[3];
    const uint32_t inUse = le32(indx.data() + 4);
    const uint32_t chunkId = le32(indx.data() + 8);
    // Chunk ids in the indexes are written for this stream.
    const uint32_t id =
        uint32_t('0' + n / 10 % 10) | uint32_t('0' + n % 10) << 8 | (chunkId & 0xFFFF0000u);
    if (indexType != 0 || longs != 4) return false;  // a super index names standard indexes
    const uint64_t entries = std::min<uint64_t>(inUse, (indx.size() - 24) / 16);
    for (uint64_t e = 0; e < entries; ++e) {
      const uint8_t* entry = indx.data() + 24 + e * 16;
      const uint64_t at = le64(entry);
      if (!seen.insert(at).second) return false;
      uint8_t h[32];
      if (!readAt(at, h, 32)) return false;
      const uint32_t size = le32(h + 4);
      const uint16_t stdLongs = le16(h + 8);
      if (h[11] != 1 || (stdLongs != 2 && stdLongs != 3)) return false;
      const uint64_t base = le64(h + 20);
      const uint64_t bytes = std::min<uint64_t>(size, fileSize_ - std::min(fileSize_, at + 8));
      if (bytes < 24) return false;
      const uint64_t stride = stdLongs * 4u;
      const uint64_t count = std::min<uint64_t>(le32(h + 12), (bytes - 24) / stride);
      const uint64_t perPiece = kIndexPiece / stride;
      for (uint64_t i = 0; i < count; i += perPiece) {
        const uint64_t k = std::min(perPiece, count - i);
        piece.resize(size_t(k * stride));
        if (!readAt(at + 32 + i * stride, piece.data(), piece.size())) return false;
        for (uint64_t j = 0; j < k; ++j) {
          const uint8_t* p = piece.data() + j * stride;
          const uint32_t sizeWord = le32(p + 4);
          const uint64_t offset = base + le32(p);
          if (offset < base) return false;
          if (!addChunk(id, offset, sizeWord & 0x7FFFFFFFu,
                        sizeWord & 0x80000000u ? 0 : kIndexKeyFrame))
            return false;
        }
      }
    }
  }
  indexKind_ = IndexKind::OpenDML;
  return true;
}

// idx1: entries of id, flags, offset, size. Offsets count from the "movi"
// list's type (the first chunk at 4) in most files and from the start of
// the file in some; the first entry whose chunk header is found at one of
// the two places settles it.
bool AviFile::readIdx1() {
  if (idx1Size_ < 16 || movi_.empty()) return false;
  const uint64_t moviType = movi_.front().begin - 4;
  const uint64_t count = idx1Size_ / 16;
  std::vector<uint8_t> piece;
  const uint64_t perPiece = kIndexPiece / 16;
  int64_t bias = -1;
  for (uint64_t i = 0; i < count; i += perPiece) {
    const uint64_t k = std::min(perPiece, count - i);
    piece.resize(size_t(k * 16));
    if (!readAt(idx1Offset_ + i * 16, piece.data(), piece.size())) return false;
    for (uint64_t j = 0; j < k; ++j) {
      const uint8_t* p = piece.data() + j * 16;
      const uint32_t id = le32(p), flags = le32(p + 4), offset = le32(p + 8), size = le32(p + 12);
      if (chunkStream(id) < 0) continue;  // "rec " lists and the like
      if (bias < 0) {
        for (uint64_t candidate : {moviType, uint64_t(0)}) {
          uint8_t h[8];
          if (readAt(candidate + offset, h, 8) && le32(h) == id && le32(h + 4) == size) {
            bias = int64_t(candidate);
            break;
          }
        }
        if (bias < 0) return false;
      }
      // An entry outside the file is dropped; the others still serve.
      const uint64_t data = uint64_t(bias) + offset + 8;
      if (data > fileSize_ || size > fileSize_ - data) continue;
      if (!addChunk(id, data, size, flags & kIndexKeyFrame)) return false;
    }
  }
  return bias >= 0;
}

void AviFile::rebuildIndex() {
  indexKind_ = IndexKind::Rebuilt;
  for (const Range& r : movi_)
    walkMovi(r.begin, r.end, 0);
}

// The chunks of a "movi" list (or a "rec " list in it), in file order. A
// chunk that runs past the list is the end of a capture that stopped: the
// walk ends there.
void AviFile::walkMovi(uint64_t begin, uint64_t end, int depth) {
  for (uint64_t at = begin; at + 8 <= end;) {
    uint8_t ck[12];
    if (!readAt(at, ck, 8)) return;
    const uint32_t id = le32(ck), size = le32(ck + 4);
    if (at + 8 + uint64_t(size) > end) return;
    if (id == kList) {
      if (size >= 4 && depth < kMaxListDepth && readAt(at + 8, ck + 8, 4) && le32(ck + 8) == kRec)
        walkMovi(at + 12, at + 8 + size, depth + 1);
    } else if (isTwoDigits(id)) {
      // Standard indexes ("ix##") carry no stream digits first, so they are
      // passed over with JUNK and anything unknown.
      if (!addChunk(id, at + 8, size, kIndexKeyFrame)) return;
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
}

// A video stream's frames together name at most the file's bytes: the chunks
// of a real file do not overlap, and a frame that names the chunk of the
// frame before is that picture again (the frame getter reads it once), so it
// is not counted. An index that names more is damaged or hostile (a small
// file whose large index names a large chunk over and over would make a
// player read and decode it at every frame): the frames past the budget
// become zero-length ones, repeats of the frame before.
void AviFile::boundRepeatedChunks(Stream& s) const {
  uint64_t named = 0;
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    Chunk& c = s.chunks[i];
    if (i > 0 && c.offset == s.chunks[i - 1].offset && c.size == s.chunks[i - 1].size) continue;
    named += c.size;
    if (named > fileSize_) c.size = 0;
  }
}

void AviFile::finishStreams() {
  for (Stream& s : streams_) {
    if (s.header.type == kStreamVideo) boundRepeatedChunks(s);
    s.sampleSize = s.header.sampleSize;
    // A sound stream that gives no sample size counts samples in its
    // format's blocks when the format has them (PCM and its extensible form).
    if (s.header.type == kStreamAudio && s.format.size() >= 14) {
      const uint16_t tag = le16(s.format.data());
      const uint16_t blockAlign = le16(s.format.data() + 12);
      if ((tag == 1 || tag == 0xFFFE) && blockAlign > 0) s.sampleSize = blockAlign;
    }
    if (s.header.type == kStreamVideo) s.sampleSize = 0;
    s.totalBytes = 0;
    if (s.sampleSize) {
      s.chunkStart.resize(s.chunks.size());
      for (size_t i = 0; i < s.chunks.size(); ++i) {
        s.chunkStart[i] = s.totalBytes;
        s.totalBytes += s.chunks[i].size;
      }
    } else {
      for (const Chunk& c : s.chunks)
        s.totalBytes += c.size;
    }
  }
}

bool AviFile::readChunk(size_t stream, size_t chunk, std::vector<uint8_t>& out) const {
  if (stream >= streams_.size() || chunk >= streams_[stream].chunks.size()) return false;
  const Chunk& c = streams_[stream].chunks[chunk];
  out.resize(c.size);
  return readAt(c.offset, out.data(), c.size);
}

bool AviFile::readSamples(size_t stream, uint64_t first, uint64_t count, void* buffer,
                          size_t bufferBytes, uint64_t* bytesRead, uint64_t* samplesRead) const {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  if (stream >= streams_.size()) return false;
  const Stream& s = streams_[stream];
  if (first >= s.length()) return false;
  if (s.sampleSize == 0) {
    // One sample is one chunk.
    const Chunk& c = s.chunks[size_t(first)];
    if (buffer) {
      if (c.size > bufferBytes) return false;
      if (!readAt(c.offset, buffer, c.size)) return false;
    }
    if (bytesRead) *bytesRead = c.size;
    if (samplesRead) *samplesRead = count > 0 ? 1 : 0;
    return true;
  }
  count = std::min(count, s.length() - first);
  if (buffer) count = std::min<uint64_t>(count, bufferBytes / s.sampleSize);
  uint64_t pos = first * s.sampleSize;
  const uint64_t stop = pos + count * s.sampleSize;
  if (buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    // The chunk that holds the first byte, then on through the chunks.
    size_t i = size_t(std::upper_bound(s.chunkStart.begin(), s.chunkStart.end(), pos) -
                      s.chunkStart.begin()) -
               1;
    while (pos < stop && i < s.chunks.size()) {
      const Chunk& c = s.chunks[i];
      const uint64_t within = pos - s.chunkStart[i];
      const uint64_t take = std::min<uint64_t>(c.size - within, stop - pos);
      if (take > 0 && !readAt(c.offset + within, out, size_t(take))) return false;
      out += take;
      pos += take;
      ++i;
    }
  }
  if (bytesRead) *bytesRead = count * s.sampleSize;
  if (samplesRead) *samplesRead = count;
  return true;
}

}  // namespace qov::avi
