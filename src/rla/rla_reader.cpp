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

// The read window's usual capacity; wider pictures get a larger one.
constexpr size_t kWindowBytes = 64 * 1024;

// Records read through a window on the file. Reads follow the access: a
// request that jumps away from the window reads a few records' worth there,
// and while requests run on past the window's end, the bytes still ahead are
// kept and each read takes twice as many new ones, up to the capacity. Rows
// stored one after the other (as writers store them) are so read once, in
// large reads; records scattered over the file cost one small read each.
class FileRecords final : public rla::RecordSource {
 public:
  FileRecords(FileProbe& probe, uint8_t* window, size_t capacity, size_t minRead)
      : probe_(probe), window_(window), capacity_(capacity), minRead_(minRead) {}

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
  // Bytes [at, at + n) of the file, n at most minRead_; fewer when the file
  // ends first or a read comes back short, which both count as failed.
  std::span<const uint8_t> bytes(uint64_t at, size_t n) {
    if (n == 0) return {};
    const uint64_t end = start_ + filled_;
    const bool inside = at >= start_ && at <= end;
    if (!inside || (at + n > end && end < probe_.size())) refill(at, n, inside);
    const size_t got = static_cast<size_t>(std::min<uint64_t>(n, start_ + filled_ - at));
    if (got < n) failed_ = true;
    return {window_ + (at - start_), got};
  }

  // Makes the window start at `at` with at least n bytes when the file has
  // them. `onward`: `at` lies in the window, whose bytes from there are kept.
  void refill(uint64_t at, size_t n, bool onward) {
    size_t kept = 0;
    if (onward) {
      kept = static_cast<size_t>(start_ + filled_ - at);
      std::memmove(window_, window_ + (at - start_), kept);
      ahead_ = std::min(2 * ahead_, capacity_);
    } else {
      ahead_ = minRead_;
    }
    // n <= minRead_ <= capacity_, so the window always has room for n.
    const size_t read = std::min(capacity_ - kept, std::max(ahead_, n > kept ? n - kept : 0));
    const uint64_t from = at + kept;
    const size_t got = probe_.readAt(from, window_ + kept, read);
    const uint64_t left = from < probe_.size() ? probe_.size() - from : 0;
    if (got < std::min<uint64_t>(read, left)) failed_ = true;
    start_ = at;
    filled_ = kept + got;
  }

  FileProbe& probe_;
  uint8_t* const window_;
  const size_t capacity_;
  const size_t minRead_;
  size_t ahead_ = 0;    // bytes the last read asked for
  uint64_t start_ = 0;  // file offset of window_[0]
  size_t filled_ = 0;   // bytes of the window read from there
  uint64_t pos_ = 0;    // the next record
  bool failed_ = false;
};

}  // namespace

RlaReader* RlaOpenProbe(std::unique_ptr<FileProbe> probe) {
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

RlaReader* RlaOpen(const char* name) {
  return name ? RlaOpenProbe(FileProbe::open(name)) : nullptr;
}

RlaReader* RlaOpenBytes(std::span<const uint8_t> bytes) {
  return RlaOpenProbe(FileProbe::overBytes(bytes));
}

RlaResult RlaRead(RlaReader* r, void* dest, int32_t pitch) {
  if (!r || !dest || !r->probe) return RlaResult::kNoImage;
  // One block: the read window, the decoder's scratch planes and the row
  // order. They grow with the picture's sides only: at most about 1.3 MiB
  // for 65536 x 65536.
  const size_t minRead = 4 * (2 + rla::recordBytesUsed(*r));
  const size_t windowBytes = std::max(kWindowBytes, minRead);
  const size_t scratchBytes = rla::rowScratchBytes(*r);
  const size_t blockBytes = windowBytes + scratchBytes + sizeof(uint32_t) * r->height;
  auto* block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(blockBytes)));
  if (!block) return RlaResult::kOutOfMemory;
  FileRecords records(*r->probe, block, windowBytes, minRead);
  uint8_t* const scratch = block + windowBytes;

  // Rows are decoded in the order of their data in the file, so that the
  // reads run forward through it (a bottom-up file stores the top row last).
  // The window and the scratch are multiples of 4 bytes, so this is aligned.
  auto* order = reinterpret_cast<uint32_t*>(scratch + scratchBytes);
  for (uint32_t y = 0; y < r->height; ++y)
    order[y] = y;
  std::stable_sort(order, order + r->height,
                   [&](uint32_t a, uint32_t b) { return r->offsets[a] < r->offsets[b]; });

  auto rowAt = [&](uint32_t y) {
    return static_cast<uint8_t*>(dest) + static_cast<ptrdiff_t>(y) * pitch;
  };
  const size_t rowBytes = size_t{r->totalWidth} * 4;
  bool missing = false;
  const uint8_t* last = nullptr;  // the last row decoded, and its offset
  uint32_t lastAt = 0;
  for (uint32_t i = 0; i < r->height; ++i) {
    uint8_t* out = rowAt(order[i]);
    const uint32_t at = r->offsets[order[i]];
    if (at == kRlaNoRow) {
      std::memset(out, 0, rowBytes);
    } else if (at >= r->dataSize) {
      std::memset(out, 0, rowBytes);
      missing = true;
    } else if (last && at == lastAt) {
      std::memcpy(out, last, rowBytes);  // rows sharing their data
    } else {
      std::memset(out, 0, rowBytes);
      records.startRow(r->dataStart + at);
      rla::decodeRow(*r, records, out, scratch);
      last = out;
      lastAt = at;
    }
  }
  utilfree(block);
  return missing || records.failed() ? RlaResult::kReadFailed : RlaResult::kDecoded;
}

void RlaClose(RlaReader* r) {
  delete r;
}

}  // namespace qov::ginput
