// RLA reader handle: the header and offset table from a probe, and rows read
// through a small window of positioned reads as they are decoded.
#include "rla/rla_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "qovutil/memory.h"
#include "util/byte_reader.h"

namespace qov::ginput {

namespace {

// Records read through a window on the file. A refill reads a whole window
// from where the bytes are needed, so rows stored one after the other (as
// writers store them) take one read for several records. A window holds four
// records' worth of used bytes, so a row that jumps about costs at most two
// window reads per record: the reading, like the memory, follows the
// picture's size and not the file's.
class FileRecords final : public rla::RecordSource {
 public:
  FileRecords(FileProbe& probe, uint8_t* window, size_t capacity)
      : probe_(probe), window_(window), capacity_(capacity) {}

  void startRow(uint64_t at) { pos_ = at; }
  // True once bytes the image calls for were missing or a read failed.
  bool failed() const { return failed_; }

  std::span<const uint8_t> next(size_t want) override {
    const std::span<const uint8_t> count = bytes(pos_, 2);
    if (count.size() < 2) {
      pos_ = probe_.size();
      return {};
    }
    const uint64_t runs = pos_ + 2;
    const size_t n = loadBe16(count.data());
    pos_ = runs + n;
    if (pos_ > probe_.size()) failed_ = true;
    return bytes(runs, std::min(n, want));
  }

 private:
  // Bytes [at, at + n) of the file, n at most the capacity; fewer when the
  // file ends first or a read comes back short, which both count as failed.
  std::span<const uint8_t> bytes(uint64_t at, size_t n) {
    if (n == 0) return {};
    const uint64_t end = start_ + filled_;
    const bool covered = at >= start_ && at <= end && (at + n <= end || end == probe_.size());
    if (!covered) {
      start_ = at;
      filled_ = probe_.readAt(at, window_, capacity_);
      const uint64_t left = at < probe_.size() ? probe_.size() - at : 0;
      if (filled_ < std::min<uint64_t>(capacity_, left)) failed_ = true;
    }
    const size_t got = static_cast<size_t>(std::min<uint64_t>(n, start_ + filled_ - at));
    if (got < n) failed_ = true;
    return {window_ + (at - start_), got};
  }

  FileProbe& probe_;
  uint8_t* const window_;
  const size_t capacity_;
  uint64_t start_ = 0;  // file offset of window_[0]
  size_t filled_ = 0;   // bytes of the window read from there
  uint64_t pos_ = 0;    // the next record
  bool failed_ = false;
};

RlaReader* openProbe(std::unique_ptr<FileProbe> probe) {
  if (!probe) return nullptr;
  const std::optional<rla::Layout> layout = rla::parseHeader(probe->head());
  if (!layout) return nullptr;
  const uint64_t dataStart = rla::dataStart(*layout);
  // The table is read only when the file holds it, so its size is bounded
  // by the file's.
  if (probe->size() < dataStart) return nullptr;
  try {
    std::unique_ptr<RlaReader> r(new RlaReader);
    static_cast<rla::Layout&>(*r) = *layout;
    std::vector<uint8_t> table(size_t{4} * layout->height);
    if (probe->readAt(rla::kHeaderBytes, table.data(), table.size()) != table.size())
      return nullptr;
    ByteReader t(table);
    r->offsets.resize(layout->height);
    for (uint32_t& offset : r->offsets) {
      const uint32_t at = t.be32();
      offset = at < dataStart ? kRlaNoRow : static_cast<uint32_t>(at - dataStart);
    }
    if (layout->bottomUp) std::reverse(r->offsets.begin(), r->offsets.end());
    r->fileSize = probe->size();
    r->dataStart = dataStart;
    r->dataSize = r->fileSize - dataStart;
    r->probe = std::move(probe);
    return r.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

RlaReader* RlaOpen(const char* name) {
  return name ? openProbe(FileProbe::open(name)) : nullptr;
}

RlaReader* RlaOpenBytes(std::span<const uint8_t> bytes) {
  return openProbe(FileProbe::overBytes(bytes));
}

RlaResult RlaRead(RlaReader* r, void* dest, int32_t pitch) {
  if (!r || !dest || !r->probe) return RlaResult::kNoImage;
  // One block: the read window, then the decoder's scratch planes. Both
  // grow with the width only (at most about 1 MiB for 65536 pixels).
  const size_t windowBytes = 4 * (2 + rla::recordBytesUsed(*r));
  const size_t blockBytes = windowBytes + rla::rowScratchBytes(*r);
  auto* block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(blockBytes)));
  if (!block) return RlaResult::kOutOfMemory;
  FileRecords records(*r->probe, block, windowBytes);
  uint8_t* const scratch = block + windowBytes;

  bool missing = false;
  const size_t rowBytes = size_t{r->totalWidth} * 4;
  for (uint32_t y = 0; y < r->height; ++y) {
    uint8_t* out = static_cast<uint8_t*>(dest) + static_cast<ptrdiff_t>(y) * pitch;
    std::memset(out, 0, rowBytes);
    const uint32_t at = r->offsets[y];
    if (at == kRlaNoRow) continue;
    if (at >= r->dataSize) {
      missing = true;
      continue;
    }
    records.startRow(r->dataStart + at);
    rla::decodeRow(*r, records, out, scratch);
  }
  utilfree(block);
  return missing || records.failed() ? RlaResult::kReadFailed : RlaResult::kDecoded;
}

void RlaClose(RlaReader* r) {
  delete r;
}

}  // namespace qov::ginput
