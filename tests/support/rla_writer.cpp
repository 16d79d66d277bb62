/*
 * Turns an image description into a complete big-endian file: a zero-filled header, a table of row
 * offsets, then the row data. Each row is split into byte planes, and each plane becomes a record
 * of a 16-bit count and its run-length codes. All rows are coded before the header is laid out,
 * because the offsets depend on the coded sizes. The letters in the program text decide which
 * records follow the colour and matte ones, and the sample generator reads them the same way to
 * fill matching values.
 */
#include "support/rla_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qovtest {

namespace {

constexpr char kLetters[] = "ZEOUNRCBIGTVWM";
// Bytes per pixel for each letter of kLetters, by the same index, which is also the letter's bit
// number. The two lists must stay in step: U at index 3 has 8 planes for its two floats, N at
// index 4 has 4.
constexpr uint32_t kPlanes[] = {4, 1, 2, 8, 4, 4, 1, 3, 2, 3, 3, 8, 3, 2};
constexpr uint32_t kDepthBit = 0, kTextureBit = 3, kNormalBit = 4;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Gives zero past the end, which is how short or empty value vectors are padded.
template <typename T>
T valueAt(const std::vector<T>& values, size_t i) {
  return i < values.size() ? values[i] : T{};
}

// Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000.
uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

uint8_t rlaSkipFill(uint32_t bit, uint32_t plane, uint32_t x, uint32_t y) {
  // Runs of equal bytes every few pixels, so repeat and literal runs mix.
  return static_cast<uint8_t>((x / 3) * 29 + y * 7 + bit * 13 + plane * 5 + 1);
}

// Scans from the first '(' to the end of the text or a zero byte. A ')' does not stop the scan,
// and characters not in kLetters are ignored. "x (ZN)" sets bits 0 and 4, giving 0x11; without a
// '(' the result is 0.
uint32_t rlaChannelBits(const std::string& program) {
  const size_t open = program.find('(');
  if (open == std::string::npos) return 0;
  uint32_t bits = 0;
  for (size_t i = open + 1; i < program.size() && program[i] != '\0'; ++i)
    for (uint32_t b = 0; kLetters[b]; ++b)
      if (program[i] == kLetters[b]) bits |= 1u << b;
  return bits;
}

RlaImage rlaSample(uint32_t width, uint32_t height, const std::string& program, bool matte) {
  RlaImage im;
  im.width = width;
  im.height = height;
  im.program = program;
  im.matte = matte;
  const size_t n = static_cast<size_t>(width) * height;
  const uint32_t bits = rlaChannelBits(program);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Flat stretches (x / 4) give repeat runs; the rest varies per pixel.
      im.red.push_back(static_cast<uint8_t>(x * 37 + y * 11));
      im.green.push_back(static_cast<uint8_t>((x / 4) * 50 + y));
      im.blue.push_back(static_cast<uint8_t>(255 - y * 9 - x));
      if (matte) im.alpha.push_back(static_cast<uint8_t>(x * 3 + y * 5 + 1));
      // Runs from 0 at the first pixel to 1 at the last, so depth goes from 100 to -1100. The test
      // on n avoids dividing by zero for a single pixel.
      const float t = n > 1 ? static_cast<float>(y * width + x) / static_cast<float>(n - 1) : 0.f;
      if (bits & (1u << kDepthBit)) im.depth.push_back(100.f - 1200.f * t);
      if (bits & (1u << kTextureBit)) {
        im.u.push_back(-0.1f + 1.2f * t);
        im.v.push_back(1.0f - t);
      }
      // Packs three 10-bit values at bits 22, 12 and 2, with the two lowest bits set.
      if (bits & (1u << kNormalBit))
        im.normal.push_back((((x * 97 + y) & 0x3FFu) << 22) | (((y * 61 + x) & 0x3FFu) << 12) |
                            (((x * y + 5) & 0x3FFu) << 2) | 3u);
    }
  }
  return im;
}

// A count byte c of 0 to 127 means the next byte repeated c + 1 times; a negative count -k means k
// literal bytes follow. In mixed mode 5 5 5 9 becomes 02 05 FF 09. Empty input gives empty output.
std::vector<uint8_t> rlaEncodeRuns(const std::vector<uint8_t>& bytes, RlaRuns runs) {
  std::vector<uint8_t> out;
  const size_t n = bytes.size();
  // Length of the run of equal bytes starting at i, at least 1 and at most 128, the most that one
  // count byte can express.
  auto sameFrom = [&](size_t i) {
    size_t k = 1;
    while (i + k < n && k < 128 && bytes[i + k] == bytes[i])
      ++k;
    return k;
  };
  size_t i = 0;
  while (i < n) {
    if (runs == RlaRuns::Literal) {
      const size_t k = std::min<size_t>(128, n - i);
      out.push_back(static_cast<uint8_t>(-static_cast<int>(k)));
      out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + k);
      i += k;
      continue;
    }
    const size_t same = sameFrom(i);
    if (runs == RlaRuns::Repeat || same >= 3) {
      out.push_back(static_cast<uint8_t>(same - 1));
      out.push_back(bytes[i]);
      i += same;
      continue;
    }
    // Literals up to the next run of three or 128 bytes.
    size_t k = 0;
    // The first step always succeeds, because a run of three or more at i was handled above, so k
    // is at least 1 and the outer loop advances. A pair of equal bytes stays among the literals.
    while (i + k < n && k < 128 && sameFrom(i + k) < 3)
      ++k;
    out.push_back(static_cast<uint8_t>(-static_cast<int>(k)));
    out.insert(out.end(), bytes.begin() + i, bytes.begin() + i + k);
    i += k;
  }
  return out;
}

std::vector<uint8_t> rlaBuild(const RlaImage& im) {
  if (im.width == 0 || im.height == 0 || im.program.size() > 63)
    throw std::invalid_argument("rlaBuild: bad image description");
  const uint32_t w = im.width, h = im.height;
  const uint32_t bits = rlaChannelBits(im.program);

  // Rows' records, top row first.
  std::vector<std::vector<uint8_t>> rows(h);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint8_t>& row = rows[y];
    // Gathers one plane of row y, codes it and appends it with its count. The callback gets the
    // pixel's index in the whole image and its column.
    auto record = [&](auto byteAt) {
      std::vector<uint8_t> plane(w);
      for (uint32_t x = 0; x < w; ++x)
        plane[x] = byteAt(static_cast<size_t>(y) * w + x, x);
      const std::vector<uint8_t> runs = rlaEncodeRuns(plane, im.runs);
      // A record's count is 16 bits: wider rows need values that compress.
      if (runs.size() > 0xFFFF) throw std::invalid_argument("rlaBuild: a record over 65535 bytes");
      put16(row, static_cast<uint16_t>(runs.size()));
      row.insert(row.end(), runs.begin(), runs.end());
    };
    record([&](size_t i, uint32_t) { return valueAt(im.red, i); });
    record([&](size_t i, uint32_t) { return valueAt(im.green, i); });
    record([&](size_t i, uint32_t) { return valueAt(im.blue, i); });
    if (im.matte) record([&](size_t i, uint32_t) { return valueAt(im.alpha, i); });
    // Records go out in kLetters order, whatever the order in the text: "(NZ)" still writes Z
    // before N.
    for (uint32_t b = 0; kLetters[b]; ++b) {
      if (!(bits & (1u << b))) continue;
      for (uint32_t p = 0; p < kPlanes[b]; ++p) {
        // Plane 0 shifts by 24 and plane 3 by 0; plane 4 starts again at 24, for the second float
        // of U.
        const uint32_t shift = 8 * (3 - p % 4);  // most significant byte first
        record([&](size_t i, uint32_t x) -> uint8_t {
          switch (b) {
            case kDepthBit:
              return static_cast<uint8_t>(floatBits(valueAt(im.depth, i)) >> shift);
            case kTextureBit: {
              const float f = p < 4 ? valueAt(im.u, i) : valueAt(im.v, i);
              return static_cast<uint8_t>(floatBits(f) >> shift);
            }
            case kNormalBit:
              return static_cast<uint8_t>(valueAt(im.normal, i) >> shift);
            default:
              return rlaSkipFill(b, p, x, y);
          }
        });
      }
    }
  }

  std::vector<uint8_t> file(kRlaHeaderBytes, 0);
  // Window edges are inclusive: origin -2 with width 4 gives left -2, stored as FFFE, and right 1.
  const int left = im.originX, right = im.originX + static_cast<int>(w) - 1;
  const int low = im.originY, high = im.originY + static_cast<int>(h) - 1;
  const int bottom = im.bottomUp ? low : high;
  const int top = im.bottomUp ? high : low;
  for (size_t at : {size_t{0}, size_t{8}}) {  // full window, active window
    rlaPut16(file, at, static_cast<uint16_t>(left));
    rlaPut16(file, at + 2, static_cast<uint16_t>(right));
    rlaPut16(file, at + 4, static_cast<uint16_t>(bottom));
    rlaPut16(file, at + 6, static_cast<uint16_t>(top));
  }
  rlaPut16(file, 16, 1);  // frame number
  // The channel count, bit depths and revision are written as given and do not change the rows,
  // which hold three 8-bit colour records regardless.
  rlaPut16(file, 20, im.colourChannels);
  rlaPut16(file, 22, im.matte ? 1 : 0);
  rlaPut16(file, 26, im.revision);
  // The length limit checked at the start and the zero-filled header leave a zero byte after the
  // text.
  std::memcpy(file.data() + 400, im.program.data(), im.program.size());
  rlaPut16(file, 658, im.colourBits);
  rlaPut16(file, 662, im.matteBits);

  // Table entry i names image row tableRow(i).
  auto tableRow = [&](uint32_t i) { return im.bottomUp ? h - 1 - i : i; };
  const size_t tableAt = file.size();
  // Space for the whole table comes first, so that file.size() below is already each row's final
  // offset.
  file.resize(file.size() + 4 * static_cast<size_t>(h));
  for (uint32_t k = 0; k < h; ++k) {
    // k counts rows in stored order and i is the table entry. With three rows, bottomUp and
    // reverseRowData, k = 0 gives i = 2, which is image row 0, stored first at 740 + 12 = 752.
    const uint32_t i = im.reverseRowData ? h - 1 - k : k;
    rlaPut32(file, tableAt + 4 * static_cast<size_t>(i), static_cast<uint32_t>(file.size()));
    const std::vector<uint8_t>& row = rows[tableRow(i)];
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// Overwrites bytes that already exist; at() throws std::out_of_range instead of growing the file.
void rlaPut16(std::vector<uint8_t>& file, size_t at, uint16_t value) {
  file.at(at) = static_cast<uint8_t>(value >> 8);
  file.at(at + 1) = static_cast<uint8_t>(value);
}

void rlaPut32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  rlaPut16(file, at, static_cast<uint16_t>(value >> 16));
  rlaPut16(file, at + 2, static_cast<uint16_t>(value));
}

uint32_t rlaGet32(const std::vector<uint8_t>& file, size_t at) {
  return (static_cast<uint32_t>(file.at(at)) << 24) |
         (static_cast<uint32_t>(file.at(at + 1)) << 16) |
         (static_cast<uint32_t>(file.at(at + 2)) << 8) | file.at(at + 3);
}

}  // namespace qovtest
