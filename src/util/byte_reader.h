// The one bounded reader every parser of file bytes goes through: a view of a
// byte range with a position. Reads past the end give zeros, leave the
// position at the end and set a sticky error flag, so a parser reads a whole
// header or record and checks ok() once, instead of testing every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qov {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }
  bool ok() const { return !error_; }
  bool atEnd() const { return pos_ == size_; }
  const uint8_t* data() const { return data_; }
  // The bytes not read yet.
  std::span<const uint8_t> rest() const { return {data_ + pos_, left()}; }

  // Moves to byte p; past the end it stops at the end and sets the error.
  void seek(size_t p) {
    if (p > size_) {
      error_ = true;
      p = size_;
    }
    pos_ = p;
  }
  void skip(size_t n) {
    if (n > left()) {
      error_ = true;
      pos_ = size_;
      return;
    }
    pos_ += n;
  }

  uint8_t u8() {
    if (pos_ >= size_) {
      error_ = true;
      return 0;
    }
    return data_[pos_++];
  }
  uint16_t le16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>(a | (u8() << 8));
  }
  uint32_t le32() {
    const uint32_t a = le16();
    return a | (static_cast<uint32_t>(le16()) << 16);
  }
  uint16_t be16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>((a << 8) | u8());
  }
  uint32_t be32() {
    const uint32_t a = be16();
    return (a << 16) | be16();
  }

  // The next n bytes, stepping over them; nullptr (with the error set and the
  // position at the end) when fewer are left.
  const uint8_t* take(size_t n) {
    if (n > left()) {
      error_ = true;
      pos_ = size_;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // A reader over the next n bytes (fewer when fewer are left, which sets
  // this reader's error), stepping over them: a chunk is parsed through a
  // reader whose end is the chunk's end.
  ByteReader narrow(size_t n) {
    if (n > left()) {
      error_ = true;
      n = left();
    }
    ByteReader sub(data_ + pos_, n);
    pos_ += n;
    return sub;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool error_ = false;
};

// Little- and big-endian words at a known-good pointer, for code that has
// already checked the bytes are there (fixed-size headers).
inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t loadLe32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t loadBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t loadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace qov
