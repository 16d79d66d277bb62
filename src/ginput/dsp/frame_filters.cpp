#include "ginput/dsp/frame_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qov::ginput {

// Thresholds of the ordered pre-dither, walked by a counter that moves 8 back
// per pixel and 1 back per row (see preDitherFrame).
const uint8_t kPreDitherTable[64] = {
    0, 11, 3, 14, 1, 12, 3, 15, 8,  4, 11, 7, 8,  5, 11, 7,  //
    2, 13, 1, 12, 2, 14, 2, 13, 9,  6, 8,  5, 10, 6, 9,  5,  //
    0, 12, 3, 15, 0, 12, 3, 14, 8,  4, 11, 7, 8,  4, 11, 7,  //
    2, 14, 1, 13, 2, 14, 1, 13, 10, 6, 9,  5, 10, 6, 9,  5,
};

namespace {

// Rows are processed in segments of this many pixels, held on the stack, so
// no stage allocates.
constexpr uint32_t kChunk = 256;

inline uint8_t* bytesOf(uint32_t* pixels) {
  return reinterpret_cast<uint8_t*>(pixels);
}

// Row y of `in` through the fetch rule into `dst` as 32-bit pixels. `dst` may
// be the same row of `in` when that is a 32-bit frame.
void copyRow(const FrameView& in, uint32_t y, uint8_t* dst) {
  uint32_t buf[kChunk];
  for (uint32_t x0 = 0; x0 < in.width; x0 += kChunk) {
    const uint32_t n = std::min(kChunk, in.width - x0);
    fetchRow(in, y, x0, n, buf);
    std::memmove(dst + size_t{4} * x0, buf, size_t{4} * n);
  }
}

template <typename PixelFn>
void mapPixels(const FrameView& in, const Frame32& out, PixelFn fn) {
  uint32_t buf[kChunk];
  for (uint32_t y = 0; y < in.height; ++y) {
    uint8_t* dst = out.row(y);
    for (uint32_t x0 = 0; x0 < in.width; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, in.width - x0);
      fetchRow(in, y, x0, n, buf);
      for (uint32_t i = 0; i < n; ++i)
        buf[i] = fn(buf[i]);
      std::memmove(dst + size_t{4} * x0, buf, size_t{4} * n);
    }
  }
}

// Red, green and blue through `table`; alpha kept.
void mapChannels(const FrameView& in, const Frame32& out, const uint8_t (&table)[256]) {
  mapPixels(in, out, [&table](uint32_t p) {
    return (p & 0xFF000000u) | (uint32_t{table[(p >> 16) & 0xFF]} << 16) |
           (uint32_t{table[(p >> 8) & 0xFF]} << 8) | table[p & 0xFF];
  });
}

inline uint8_t min3(uint8_t a, uint8_t b, uint8_t c) {
  return std::min(std::min(a, b), c);
}
inline uint8_t max3(uint8_t a, uint8_t b, uint8_t c) {
  return std::max(std::max(a, b), c);
}
inline uint8_t med3(uint8_t a, uint8_t b, uint8_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

void deinterlaceFrame(const FrameView& in, uint32_t deinterlace, const Frame32& out) {
  const uint32_t h = in.height;
  if (!deinterlaceActive(deinterlace, h)) {
    for (uint32_t y = 0; y < h; ++y)
      copyRow(in, y, out.row(y));
    return;
  }
  const bool odd = (deinterlace & kDeinterlaceSecond) != 0;
  const bool blend = (deinterlace & kDeinterlaceBlend) != 0;
  const uint32_t firstKept = odd ? 1 : 0;
  // h >= 2, so there is at least one kept row, and the last one, output row
  // 2 kept - 2, lies inside the frame.
  const uint32_t kept = (h - firstKept + 1) / 2;
  const size_t rowBytes = size_t{4} * in.width;

  for (uint32_t i = 0; i < kept; ++i) {
    const uint32_t k = firstKept + 2 * i;
    uint8_t* dst = out.row(2 * i);
    if (!blend) {
      copyRow(in, k, dst);
      continue;
    }
    // The neighbour in the other field: below for the even field, above for
    // the odd one, above for an even-field row at the bottom.
    const uint32_t other = odd ? k - 1 : (k + 1 < h ? k + 1 : k - 1);
    uint32_t a[kChunk], b[kChunk];
    for (uint32_t x0 = 0; x0 < in.width; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, in.width - x0);
      fetchRow(in, k, x0, n, a);
      fetchRow(in, other, x0, n, b);
      const uint8_t* pa = bytesOf(a);
      const uint8_t* pb = bytesOf(b);
      uint8_t* d = dst + size_t{4} * x0;
      for (uint32_t j = 0; j < 4 * n; ++j)
        d[j] = static_cast<uint8_t>((3 * pa[j] + pb[j]) / 4);
    }
  }
  for (uint32_t i = 0; i + 1 < kept; ++i) {
    const uint8_t* above = out.row(2 * i);
    const uint8_t* below = out.row(2 * i + 2);
    uint8_t* d = out.row(2 * i + 1);
    for (size_t j = 0; j < rowBytes; ++j)
      d[j] = static_cast<uint8_t>((above[j] + below[j]) / 2);
  }
  const uint32_t last = 2 * kept - 2;
  for (uint32_t y = last + 1; y < h; ++y)
    std::memcpy(out.row(y), out.row(last), rowBytes);
}

void gammaFrame(const FrameView& in, float gamma, const Frame32& out) {
  uint8_t table[256];
  const double g = gamma;
  for (int v = 0; v < 256; ++v) {
    const double x = std::round(255.0 * std::pow(v / 255.0, g));
    // !(x > 0) also catches NaN; 0^negative is +inf and clamps to 255.
    table[v] = !(x > 0.0) ? 0 : x >= 255.0 ? 255 : static_cast<uint8_t>(x);
  }
  mapChannels(in, out, table);
}

void thresholdFrame(const FrameView& in, uint32_t threshold, const Frame32& out) {
  mapPixels(in, out, [threshold](uint32_t p) {
    const bool dark = ((p >> 16) & 0xFF) <= threshold && ((p >> 8) & 0xFF) <= threshold &&
                      (p & 0xFF) <= threshold;
    return dark ? p & 0xFF000000u : p;
  });
}

void contrastFrame(const FrameView& in, uint32_t contrast, const Frame32& out) {
  const uint32_t c = std::min<uint32_t>(contrast, 128);
  uint8_t table[256];
  for (uint32_t v = 0; v < 256; ++v) {
    // The top rule comes first: with c = 128 it takes 127 and up to 255, where
    // the middle rule would divide by 255 - 2c = -1.
    if (v + c >= 255) {
      table[v] = 255;
    } else if (v <= c) {
      table[v] = 0;
    } else {
      table[v] = static_cast<uint8_t>((v - c) * 255 / (255 - 2 * c));
    }
  }
  mapChannels(in, out, table);
}

void brightnessFrame(const FrameView& in, uint32_t percent, const Frame32& out) {
  uint8_t table[256];
  for (uint32_t v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(std::min<uint64_t>(255, uint64_t{v} * percent / 100));
  }
  mapChannels(in, out, table);
}

void medianFrame(const FrameView& in, const Frame32& out) {
  const uint32_t w = in.width;
  const uint32_t h = in.height;
  if (w < 3 || h < 3) {
    for (uint32_t y = 0; y < h; ++y)
      copyRow(in, y, out.row(y));
    return;
  }
  copyRow(in, 0, out.row(0));
  copyRow(in, h - 1, out.row(h - 1));

  // The median of nine is the median of: the largest column minimum, the
  // median of the column medians and the smallest column maximum, with each
  // column of three sorted once and shared by three neighbouring pixels.
  uint32_t rows[3][kChunk + 2];
  uint8_t lo[4 * (kChunk + 2)], mid[4 * (kChunk + 2)], hi[4 * (kChunk + 2)];
  uint32_t result[kChunk];
  for (uint32_t y = 1; y + 1 < h; ++y) {
    uint8_t* dst = out.row(y);
    uint32_t edge;
    fetchRow(in, y, 0, 1, &edge);
    store32(dst, edge);
    fetchRow(in, y, w - 1, 1, &edge);
    store32(dst + size_t{4} * (w - 1), edge);

    for (uint32_t a = 1; a + 1 < w; a += kChunk) {
      const uint32_t n = std::min(kChunk, w - 1 - a);  // inner pixels a .. a + n - 1
      for (uint32_t r = 0; r < 3; ++r)
        fetchRow(in, y - 1 + r, a - 1, n + 2, rows[r]);
      const uint8_t* p0 = bytesOf(rows[0]);
      const uint8_t* p1 = bytesOf(rows[1]);
      const uint8_t* p2 = bytesOf(rows[2]);
      const uint32_t columnBytes = 4 * (n + 2);
      for (uint32_t j = 0; j < columnBytes; ++j) {
        lo[j] = min3(p0[j], p1[j], p2[j]);
        mid[j] = med3(p0[j], p1[j], p2[j]);
        hi[j] = max3(p0[j], p1[j], p2[j]);
      }
      uint8_t* res = bytesOf(result);
      for (uint32_t j = 0; j < 4 * n; ++j) {
        const uint32_t c = j + 4;  // the same byte of the centre pixel
        res[j] = med3(max3(lo[c - 4], lo[c], lo[c + 4]), med3(mid[c - 4], mid[c], mid[c + 4]),
                      min3(hi[c - 4], hi[c], hi[c + 4]));
      }
      std::memcpy(dst + size_t{4} * a, result, size_t{4} * n);
    }
  }
}

void preDitherFrame(const FrameView& visible, uint8_t* out) {
  const uint32_t w = visible.width;
  const uint32_t h = visible.height;
  const size_t pitch = size_t{3} * w;
  auto put = [](uint8_t* d, uint32_t p) {
    d[0] = static_cast<uint8_t>(p);
    d[1] = static_cast<uint8_t>(p >> 8);
    d[2] = static_cast<uint8_t>(p >> 16);
  };
  auto copyRow24 = [&](uint32_t y) {
    uint32_t buf[kChunk];
    uint8_t* d = out + pitch * y;
    for (uint32_t x0 = 0; x0 < w; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, w - x0);
      fetchRow(visible, y, x0, n, buf);
      for (uint32_t i = 0; i < n; ++i)
        put(d + size_t{3} * (x0 + i), buf[i]);
    }
  };
  if (w < 3 || h < 3) {
    for (uint32_t y = 0; y < h; ++y)
      copyRow24(y);
    return;
  }
  copyRow24(0);
  copyRow24(h - 1);

  uint32_t rows[3][kChunk + 2];
  // Bytewise minimum and maximum of each column of three, then of each
  // window of three columns; all four bytes are carried along (alpha is
  // ignored later), which keeps the loops simple byte loops.
  uint8_t colMin[4 * (kChunk + 2)], colMax[4 * (kChunk + 2)];
  uint8_t winMin[4 * kChunk], winMax[4 * kChunk];
  int counter = 56;
  for (uint32_t y = 1; y + 1 < h; ++y) {
    if (counter % 8 == 0) counter += 8;
    counter -= 1;
    uint8_t* dst = out + pitch * y;
    uint32_t edge;
    fetchRow(visible, y, 0, 1, &edge);
    put(dst, edge);
    fetchRow(visible, y, w - 1, 1, &edge);
    put(dst + size_t{3} * (w - 1), edge);

    for (uint32_t a = 1; a + 1 < w; a += kChunk) {
      const uint32_t n = std::min(kChunk, w - 1 - a);
      for (uint32_t r = 0; r < 3; ++r)
        fetchRow(visible, y - 1 + r, a - 1, n + 2, rows[r]);
      const uint8_t* p0 = bytesOf(rows[0]);
      const uint8_t* p1 = bytesOf(rows[1]);
      const uint8_t* p2 = bytesOf(rows[2]);
      for (uint32_t j = 0; j < 4 * (n + 2); ++j) {
        colMin[j] = min3(p0[j], p1[j], p2[j]);
        colMax[j] = max3(p0[j], p1[j], p2[j]);
      }
      for (uint32_t j = 0; j < 4 * n; ++j) {
        winMin[j] = min3(colMin[j], colMin[j + 4], colMin[j + 8]);
        winMax[j] = max3(colMax[j], colMax[j + 4], colMax[j + 8]);
      }
      for (uint32_t i = 0; i < n; ++i) {
        counter -= 8;
        if (counter < 0) counter += 64;
        const uint8_t* mn = winMin + 4 * i;
        const uint8_t* mx = winMax + 4 * i;
        const bool dark = mx[0] < 32 && mx[1] < 32 && mx[2] < 32;
        const int ranges = mx[0] - mn[0] + mx[1] - mn[1] + mx[2] - mn[2];
        const uint32_t pixel = rows[1][i + 1];
        uint8_t* d = dst + size_t{3} * (a + i);
        if (dark || ranges <= 4 || ranges >= 16) {
          put(d, pixel);
          continue;
        }
        const uint32_t t = kPreDitherTable[counter];
        for (uint32_t ch = 0; ch < 3; ++ch) {
          const uint32_t v = (pixel >> (8 * ch)) & 0xFF;
          d[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, 16 * ((v >> 4) + (t < (v & 15)))));
        }
      }
    }
  }
}

}  // namespace qov::ginput
