// The program-file resource reader. Every read is a positioned read of a few
// bytes whose whole range was first checked against the file's size; what a
// hostile file can make the reader do is bounded by its size and these
// limits: at most kMaxSections section headers, three directory levels with
// no directory visited twice, each directory's entries read once in pieces,
// and one string block of at most kMaxStringBlockBytes scanned in pieces.
#include "platform/pe/pe_resources.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "util/byte_reader.h"
#include "util/file_probe.h"

namespace qov::platform {
namespace {

constexpr uint32_t kDosHeaderBytes = 0x40;
constexpr uint32_t kLfanewAt = 0x3C;
constexpr uint32_t kCoffHeaderBytes = 20;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Where the data directory count and the directories start in the optional
// header, for PE32 and PE32+.
constexpr uint32_t kPe32DirectoriesAt = 96;
constexpr uint32_t kPe32PlusDirectoriesAt = 112;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSectionHeaderBytes = 40;
// The system's loader refuses images with more sections than this.
constexpr uint32_t kMaxSections = 96;

constexpr uint32_t kDirectoryHeaderBytes = 16;
constexpr uint32_t kDirectoryEntryBytes = 8;
constexpr uint32_t kDataEntryBytes = 16;
// Set in an entry's name field when the entry is named, in its offset field
// when the offset is that of a sub-directory.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kStringTableType = 6;
// Directory entries are read this many at a time.
constexpr uint32_t kEntriesPerRead = 64;
// String blocks are scanned in pieces of this many bytes (even).
constexpr size_t kScanPieceBytes = 4096;

struct Section {
  uint32_t virtualAddress = 0;
  // The bytes of the section the file holds: the raw size, cut to the
  // virtual size when that is given and smaller.
  uint32_t mappedBytes = 0;
  uint32_t rawDataAt = 0;
};

class ProgramFile {
 public:
  ProgramFile(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t size() const { return size_; }

  // Reads exactly n bytes at `offset`; false when any of them lies past the
  // end of the file or the read fails.
  bool readAt(uint64_t offset, void* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    const size_t got = preadFully(fd_, out, n, offset);
    return got == n;
  }

  // Reads the headers and the section table; false when they are not those
  // of a PE file.
  bool readHeaders() {
    uint8_t dos[kDosHeaderBytes];
    if (!readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t peAt = loadLe32(dos + kLfanewAt);

    uint8_t pe[4 + kCoffHeaderBytes];
    if (!readAt(peAt, pe, sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0) return false;
    const uint32_t sectionCount = loadLe16(pe + 4 + 2);
    const uint32_t optionalBytes = loadLe16(pe + 4 + 16);
    if (sectionCount == 0 || sectionCount > kMaxSections) return false;

    // The optional header up to the end of the resource directory entry.
    const uint64_t optionalAt = peAt + sizeof pe;
    uint8_t magic[2];
    if (!readAt(optionalAt, magic, sizeof magic)) return false;
    uint32_t directoriesAt = 0;
    if (loadLe16(magic) == kPe32Magic) {
      directoriesAt = kPe32DirectoriesAt;
    } else if (loadLe16(magic) == kPe32PlusMagic) {
      directoriesAt = kPe32PlusDirectoriesAt;
    } else {
      return false;
    }
    const uint32_t resourceEntryEnd = directoriesAt + (kResourceDirectoryIndex + 1) * 8;
    if (optionalBytes < resourceEntryEnd) return false;
    uint8_t count[4];
    uint8_t resource[8];
    if (!readAt(optionalAt + directoriesAt - 4, count, sizeof count) ||
        !readAt(optionalAt + directoriesAt + kResourceDirectoryIndex * 8, resource,
                sizeof resource))
      return false;
    if (loadLe32(count) <= kResourceDirectoryIndex) return false;
    // The directory's size only tells that there is one: the tree's reads
    // are bounded by the sections' file data, not by this size.
    resourceRva_ = loadLe32(resource);
    resourceBytes_ = loadLe32(resource + 4);

    std::vector<uint8_t> table(sectionCount * kSectionHeaderBytes);
    if (!readAt(optionalAt + optionalBytes, table.data(), table.size())) return false;
    sections_.resize(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint8_t* h = table.data() + i * kSectionHeaderBytes;
      const uint32_t virtualBytes = loadLe32(h + 8);
      const uint32_t rawBytes = loadLe32(h + 16);
      sections_[i].virtualAddress = loadLe32(h + 12);
      sections_[i].mappedBytes =
          virtualBytes != 0 && virtualBytes < rawBytes ? virtualBytes : rawBytes;
      sections_[i].rawDataAt = loadLe32(h + 20);
    }
    return true;
  }

  // The file offset of the n bytes at `rva`, or nullopt when they are not all
  // file data of one section or run past the end of the file. Sections are
  // tried in table order; the first that holds the whole range counts.
  std::optional<uint64_t> map(uint64_t rva, uint64_t n) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const uint64_t into = rva - s.virtualAddress;
      if (into > s.mappedBytes || n > s.mappedBytes - into) continue;
      const uint64_t at = s.rawDataAt + into;
      if (at > size_ || n > size_ - at) return std::nullopt;
      return at;
    }
    return std::nullopt;
  }

  // Reads n bytes at an RVA.
  bool readRva(uint64_t rva, void* out, size_t n) const {
    const std::optional<uint64_t> at = map(rva, n);
    return at && readAt(*at, out, n);
  }

  uint32_t resourceRva() const { return resourceRva_; }
  uint32_t resourceBytes() const { return resourceBytes_; }

 private:
  int fd_;
  uint64_t size_;
  uint32_t resourceRva_ = 0;
  uint32_t resourceBytes_ = 0;
  std::vector<Section> sections_;
};

// The offset field of the entry chosen in the resource directory at `dirAt`
// (relative to the resource root): among the entries by id, the first whose
// id is wanted[0], else the first whose id is wanted[1], and so on; with
// nothing wanted, the first entry by id. Named entries are passed over.
std::optional<uint32_t> pickEntry(const ProgramFile& file, uint32_t dirAt,
                                  std::span<const uint32_t> wanted) {
  const uint64_t rva = uint64_t{file.resourceRva()} + dirAt;
  uint8_t header[kDirectoryHeaderBytes];
  if (!file.readRva(rva, header, sizeof header)) return std::nullopt;
  const uint32_t count = uint32_t{loadLe16(header + 12)} + loadLe16(header + 14);
  // The whole entry table must be file data before any of it is read.
  const std::optional<uint64_t> entriesAt =
      file.map(rva + kDirectoryHeaderBytes, uint64_t{count} * kDirectoryEntryBytes);
  if (!entriesAt) return std::nullopt;

  // The best match so far: its rank in `wanted` and its offset field.
  size_t bestRank = wanted.size();
  std::optional<uint32_t> best;
  std::array<uint8_t, kEntriesPerRead * kDirectoryEntryBytes> piece;
  for (uint32_t first = 0; first < count; first += kEntriesPerRead) {
    const uint32_t n = std::min(kEntriesPerRead, count - first);
    if (!file.readAt(*entriesAt + uint64_t{first} * kDirectoryEntryBytes, piece.data(),
                     n * kDirectoryEntryBytes))
      return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t name = loadLe32(piece.data() + i * kDirectoryEntryBytes);
      const uint32_t target = loadLe32(piece.data() + i * kDirectoryEntryBytes + 4);
      if (name & kHighBit) continue;
      if (wanted.empty()) return target;
      for (size_t rank = 0; rank < bestRank; ++rank) {
        if (name != wanted[rank]) continue;
        bestRank = rank;
        best = target;
        break;
      }
      if (bestRank == 0) return best;
    }
  }
  return best;
}

// The first ':' followed by a digit in the units of the block at file offset
// `at`, and the decimal value of the digits after it; nullopt when there is
// none or the value does not fit 64 bits.
std::optional<uint64_t> scanForOffset(const ProgramFile& file, uint64_t at, uint32_t bytes) {
  enum class State { kSeeking, kAfterColon, kInDigits } state = State::kSeeking;
  uint64_t value = 0;
  std::array<uint8_t, kScanPieceBytes> piece;
  // An odd last byte is not a unit.
  const uint64_t end = at + (bytes & ~1u);
  for (uint64_t pos = at; pos < end; pos += piece.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - pos));
    if (!file.readAt(pos, piece.data(), n)) return std::nullopt;
    for (size_t i = 0; i < n; i += 2) {
      const uint16_t unit = loadLe16(piece.data() + i);
      const bool digit = unit >= '0' && unit <= '9';
      switch (state) {
        case State::kSeeking:
          if (unit == ':') state = State::kAfterColon;
          break;
        case State::kAfterColon:
          if (digit) {
            value = unit - '0';
            state = State::kInDigits;
          } else if (unit != ':') {
            state = State::kSeeking;
          }
          break;
        case State::kInDigits:
          if (!digit) return value;
          if (value > (std::numeric_limits<uint64_t>::max() - (unit - '0')) / 10)
            return std::nullopt;
          value = value * 10 + (unit - '0');
          break;
      }
    }
  }
  if (state == State::kInDigits) return value;
  return std::nullopt;
}

std::optional<uint64_t> findOffset(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return std::nullopt;
  ProgramFile file(fd, static_cast<uint64_t>(st.st_size));
  if (!file.readHeaders() || file.resourceRva() == 0 || file.resourceBytes() == 0)
    return std::nullopt;

  // Type, then block, then language. A directory reached again is a loop.
  static constexpr uint32_t kType[] = {kStringTableType};
  static constexpr uint32_t kBlock[] = {2, 1};
  const std::span<const uint32_t> levels[] = {kType, kBlock, {}};
  uint32_t visited[3] = {};
  uint32_t dirAt = 0;
  uint32_t target = 0;
  for (size_t level = 0; level < 3; ++level) {
    for (size_t i = 0; i < level; ++i)
      if (visited[i] == dirAt) return std::nullopt;
    visited[level] = dirAt;
    const std::optional<uint32_t> picked = pickEntry(file, dirAt, levels[level]);
    if (!picked) return std::nullopt;
    target = *picked;
    // The first two levels lead to directories, the third to data.
    const bool directory = (target & kHighBit) != 0;
    if (directory != (level < 2)) return std::nullopt;
    dirAt = target & ~kHighBit;
  }

  uint8_t data[kDataEntryBytes];
  if (!file.readRva(uint64_t{file.resourceRva()} + target, data, sizeof data)) return std::nullopt;
  const uint32_t blockRva = loadLe32(data);
  const uint32_t blockBytes = loadLe32(data + 4);
  if (blockBytes == 0 || blockBytes > kMaxStringBlockBytes) return std::nullopt;
  const std::optional<uint64_t> blockAt = file.map(blockRva, blockBytes);
  if (!blockAt) return std::nullopt;

  const std::optional<uint64_t> offset = scanForOffset(file, *blockAt, blockBytes);
  if (!offset || *offset >= file.size()) return std::nullopt;
  return offset;
}

}  // namespace

std::optional<uint64_t> FindEmbeddedMovieOffset(int fd) {
  return findOffset(fd);
}

std::optional<uint64_t> FindEmbeddedMovieOffset(const char* path) {
  if (!path || !path[0]) return std::nullopt;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<uint64_t> offset = findOffset(fd);
  ::close(fd);
  return offset;
}

std::optional<EmbeddedMovie> OpenEmbeddedMovie(const char* name) {
  char full[PATH_MAX];
  if (!name || !::realpath(name, full)) return std::nullopt;
  const int fd = ::open(full, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<uint64_t> offset = FindEmbeddedMovieOffset(fd);
  if (offset && ::lseek(fd, static_cast<off_t>(*offset), SEEK_SET) == static_cast<off_t>(*offset))
    return EmbeddedMovie{fd, *offset, full};
  ::close(fd);
  return std::nullopt;
}

bool HasProgramFileExtension(const char* name) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  return n >= 4 && (strcasecmp(name + n - 4, ".exe") == 0 || strcasecmp(name + n - 4, ".scr") == 0);
}

}  // namespace qov::platform
