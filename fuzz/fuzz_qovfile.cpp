// Drives a reading QOVFile over the input and checks every result against a
// plain in-memory model of the same stream (no buffer, no refills), so any
// buffering fault shows as a mismatch, not only as a crash.
//
// Input: byte 0 picks the buffer size, byte 1 the length of the operation
// script that follows; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qovutil/qovfile.h"

namespace {

constexpr int32_t kBufferSizes[] = {0, 1, 2, 3, 5, 7, 8, 16, 64, 4096};

[[noreturn]] void mismatch(const char* what, uint64_t got, uint64_t want) {
  std::fprintf(stderr, "qovfile mismatch in %s: got %llu, want %llu\n", what,
               static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
  std::abort();
}

void check(const char* what, uint64_t got, uint64_t want) {
  if (got != want) mismatch(what, got, want);
}

// The stream as the file describes it: byte position, bits taken from the
// partly read byte and that byte. Bits past the end read as zero and the
// partly read byte then counts as used up.
struct Model {
  const uint8_t* data;
  uint64_t size;
  uint64_t byte = 0;
  uint32_t bits = 0;
  uint32_t bitByte = 0;

  uint64_t pos() const { return byte - (bits ? 1 : 0); }
  bool atEnd() const { return pos() >= size; }

  uint32_t getNB(uint8_t* out, uint32_t n) {
    const uint64_t left = byte < size ? size - byte : 0;
    const auto k = static_cast<uint32_t>(std::min<uint64_t>(n, left));
    if (k) std::memcpy(out, data + byte, k);
    byte += k;
    return k;
  }

  uint32_t get(uint8_t* out, uint32_t n) {
    const uint32_t k = getNB(out, n);
    if (bits == 0) return k;
    uint32_t carry = bitByte >> bits;
    if (k) {
      const uint8_t last = out[k - 1];
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t b = out[i];
        out[i] = static_cast<uint8_t>((b << (8 - bits)) | carry);
        carry = b >> bits;
      }
      bitByte = last;
    }
    if (k < n) {
      out[k] = static_cast<uint8_t>(carry);
      bits = 0;
      bitByte = 0;
    }
    return k;
  }

  uint32_t value(uint32_t bytes) {
    uint8_t b[4] = {0, 0, 0, 0};
    get(b, bytes);
    return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }

  uint32_t small(uint32_t r) {
    const uint32_t cur = bits ? bitByte >> bits : 0;
    const uint32_t avail = (8 - bits) & 7;
    const uint32_t mask = (1u << r) - 1;
    if (avail >= r) {
      bits += r;
      if (bits == 8) bits = bitByte = 0;
      return cur & mask;
    }
    uint8_t b;
    if (getNB(&b, 1) == 0) {
      bits = bitByte = 0;
      return cur & mask;
    }
    bitByte = b;
    bits = (bits + r) & 7;
    return (cur | uint32_t{b} << avail) & mask;
  }

  uint32_t getBits(uint32_t n) {
    if (n == 0) return 0;
    n = ((n - 1) % 32) + 1;
    if (n % 8 == 0) return value(n / 8);
    const uint32_t whole = n / 8;
    const uint32_t low = whole ? value(whole) : 0;
    return low | small(n % 8) << (8 * whole);
  }

  void getLine(char* dest, uint32_t cap) {
    if (cap == 0) return;
    uint32_t n = 0;
    while (n + 1 < cap && !atEnd()) {
      uint8_t b;
      if (get(&b, 1) != 1) break;
      dest[n++] = static_cast<char>(b);
      if (b == '\n') break;
    }
    while (n && (dest[n - 1] == '\n' || dest[n - 1] == '\r'))
      --n;
    dest[n] = '\0';
  }

  uint64_t setPos(uint64_t p) {
    const uint64_t cur = pos();
    if (p == cur) return cur;
    byte = p;
    bits = bitByte = 0;
    return cur;
  }

  void align() { bits = bitByte = 0; }
};

// Script bytes, read as operation codes and arguments; zeros when used up.
struct Script {
  const uint8_t* at;
  const uint8_t* end;
  uint32_t next() { return at < end ? *at++ : 0; }
  bool done() const { return at >= end; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t buffer = kBufferSizes[data[0] % 10];
  const size_t scriptSize = std::min<size_t>(data[1], size - 2);
  Script script{data + 2, data + 2 + scriptSize};
  const uint8_t* file = data + 2 + scriptSize;
  const size_t fileSize = size - 2 - scriptSize;

  const std::string path = qovfuzz::writeInput("input", file, fileSize);
  if (path.empty()) return 0;

  QOVFile* f = QOVFileOpen(buffer, path.c_str(), QOVFILE_READ);
  if (!f) std::abort();
  Model m{file, fileSize};

  uint8_t got[1100];
  uint8_t want[1100];
  char line[80];
  char wantLine[80];
  while (!script.done()) {
    const uint32_t op = script.next() % 14;
    switch (op) {
      case 0: {
        const uint32_t n = script.next() % 40;
        check("GetBits", QOVFileGetBits(f, n), m.getBits(n));
        break;
      }
      case 1:
      case 2: {
        const bool raw = op == 2;
        const uint32_t n = script.next() | (script.next() & 3) << 8;
        std::memset(got, 0xCC, sizeof(got));
        std::memset(want, 0xCC, sizeof(want));
        const uint32_t k = raw ? QOVFileGetNB(f, got, n) : QOVFileGet(f, got, n);
        check(raw ? "GetNB" : "Get", k, raw ? m.getNB(want, n) : m.get(want, n));
        if (std::memcmp(got, want, n + 1) != 0) mismatch("Get bytes", 0, 1);
        break;
      }
      case 3:
        check("Get8", QOVFileGet8(f), m.value(1));
        break;
      case 4:
        check("Get16", QOVFileGet16(f), m.value(2));
        break;
      case 5:
        check("Get32", QOVFileGet32(f), m.value(4));
        break;
      case 6: {
        const uint32_t cap = script.next() % 70;
        std::memset(line, 'z', sizeof(line));
        std::memset(wantLine, 'z', sizeof(wantLine));
        if (QOVFileGetLine(f, line, cap) != line) std::abort();
        m.getLine(wantLine, cap);
        if (std::memcmp(line, wantLine, sizeof(line)) != 0) mismatch("GetLine", 0, 1);
        break;
      }
      case 7: {
        // Mostly inside the file, sometimes beyond its end.
        const uint64_t p = (script.next() | script.next() << 8) % (fileSize + 32);
        check("SetPos", QOVFileSetPos(f, p), m.setPos(p));
        break;
      }
      case 8:
        check("AtEnd", QOVFileAtEnd(f), m.atEnd() ? 1 : 0);
        break;
      case 9:
        QOVFileByteAlign(f);
        m.align();
        break;
      case 10:
        QOVFileFlush(f, 0);
        m.align();
        break;
      case 11: {
        // No model: only the range rule, which must hold for any answer.
        const uint64_t x = m.pos() + script.next() % 64;
        if (QOVFileIsInBuffer(f, x) && (x >= f->FileOffset || x + f->Limit < f->FileOffset))
          std::abort();
        break;
      }
      case 12:
        check("Size", QOVFileSize(f), std::max<uint64_t>(fileSize, m.pos()));
        break;
      default: {
        // Aligning beyond the end would write, so only targets inside the file.
        const uint32_t a = script.next() % 9;
        const uint64_t p = m.byte;  // the position once byte-aligned
        const uint64_t target = a > 1 && p % a ? p + a - p % a : p;
        if (target > fileSize) break;
        QOVFileAlign(f, a);
        m.align();
        m.setPos(target);
        break;
      }
    }
    check("GetPos", QOVFileGetPos(f), m.pos());
    check("BitPos", QOVFileBitPos(f), m.bits);
  }
  QOVFileClose(f);
  return 0;
}
