// The YUV blits against a per-pixel model written from the formulas: every
// stretch mode, flag set, start parity and width, for every converter family
// (the plain converters with the plain tables; the fast scalar twin, SSE2 and
// AVX2 with the fast tables), byte for byte over the whole destination, with
// planes and destinations placed against a guard page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qovutil.h"
#include "yuv/yuv_blit.h"

namespace {

using qov::yuv::Converter;

// ---- the model -------------------------------------------------------------------

// Truncating division toward zero, spelled out so the model does not lean on
// the library's arithmetic.
int64_t truncDiv(int64_t n, int64_t d) {
  const int64_t q = (n < 0 ? -n : n) / d;
  return n < 0 ? -q : q;
}

int clampByte(int64_t v) {
  return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

int lumaOf(bool plain, int y) {
  if (plain) return static_cast<int>(truncDiv(38146 * int64_t{y} - 593953, 32768));
  return static_cast<int>(truncDiv(19077 * int64_t{y > 16 ? y - 16 : 0}, 16384));
}

int greyOf(bool plain, int y) {
  if (!plain) return clampByte(lumaOf(false, y));
  if (y <= 16) return 0;
  if (y >= 235) return 255;
  return static_cast<int>(truncDiv(38329 * int64_t{y - 16}, 32768));
}

struct Rgb {
  int b, g, r;
};

Rgb colourOf(bool plain, int y, int cb, int cr) {
  const int64_t l = lumaOf(plain, y);
  return {clampByte(l + truncDiv(66120 * int64_t{cb - 128}, 32768)),
          clampByte(l + truncDiv(12827 * int64_t{128 - cb}, 32768) +
                    truncDiv(26656 * int64_t{128 - cr}, 32768)),
          clampByte(l + truncDiv(52291 * int64_t{cr - 128}, 32768))};
}

// ---- buffers against a guard page ------------------------------------------------

// `size` bytes whose last byte is the last one before a page that may not be
// touched: a read or write past the end faults.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size + page - 1) / page * page + page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + mapped_ - page - size;
  }
  ~Guarded() { munmap(base_, mapped_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_, mapped_;
  uint8_t* base_;
  uint8_t* data_;
};

// Luma, alpha and chroma planes exactly as large as the rectangle needs: the
// rectangle touches the right and bottom edges, so any read beyond it faults.
struct Planes {
  uint32_t width, height, chromaWidth, chromaHeight;
  Guarded luma, alpha, cb, cr;
  YUVPlaneSet set{};

  Planes(uint32_t w, uint32_t h, uint32_t seed)
      : width(w),
        height(h),
        chromaWidth((w + 1) / 2),
        chromaHeight((h + 1) / 2),
        luma(size_t{w} * h),
        alpha(size_t{w} * h),
        cb(size_t{chromaWidth} * chromaHeight),
        cr(size_t{chromaWidth} * chromaHeight) {
    std::mt19937 rng(seed);
    for (Guarded* g : {&luma, &alpha, &cb, &cr}) {
      for (size_t i = 0; i < g->size(); ++i)
        g->data()[i] = static_cast<uint8_t>(rng());
    }
    set.Y = {1, luma.data(), static_cast<int32_t>(w)};
    set.Alpha = {1, alpha.data(), static_cast<int32_t>(w)};
    set.Cb = {1, cb.data(), static_cast<int32_t>(chromaWidth)};
    set.Cr = {1, cr.data(), static_cast<int32_t>(chromaWidth)};
  }
};

struct Blit {
  uint32_t mode;
  uint32_t flags;  // without the mode and YUV_PLAIN
  bool alphaBlit;
  uint32_t sx, sy, w, h;
  int32_t dx, dy;

  std::string describe() const {
    return "mode " + std::to_string(mode) + " flags 0x" + std::to_string(flags) +
           (alphaBlit ? " abpp" : " bpp") + " src " + std::to_string(sx) + "," +
           std::to_string(sy) + " " + std::to_string(w) + "x" + std::to_string(h) + " dst " +
           std::to_string(dx) + "," + std::to_string(dy);
  }
};

// One converted row as the model sees it: the source rows it reads and the
// destination rows (counted in the caller's pitch) it is written to.
struct RowMap {
  uint32_t source, chroma;
  std::vector<int64_t> dest;
};

std::vector<RowMap> rowMaps(const Blit& b) {
  std::vector<RowMap> maps;
  if (b.mode == 6) {
    for (uint32_t k = 0; k < b.h / 2; ++k) {
      const uint32_t v = b.sy / 2 + k;
      maps.push_back({2 * v, 2 * (v / 2), {2 * int64_t{b.dy} + 2 * int64_t{k}}});
    }
    return maps;
  }
  for (uint32_t j = 0; j < b.h; ++j) {
    const uint32_t src = b.sy + j;
    RowMap m{src, src / 2, {}};
    if (b.mode == 1 || b.mode == 4) {
      m.dest = {int64_t{b.dy} + 2 * j, int64_t{b.dy} + 2 * j + 1};
    } else if (b.mode == 2 || b.mode == 5) {
      m.dest = {2 * int64_t{b.dy} + 2 * j};
    } else {
      m.dest = {int64_t{b.dy} + j};
    }
    maps.push_back(m);
  }
  return maps;
}

bool doublesX(uint32_t mode) {
  return mode == 3 || mode == 4 || mode == 5;
}

// The destination canvas: wide enough for the stretched rectangle at dx, as
// many rows as the last row written needs.
struct Canvas {
  uint32_t cols, rows;
  size_t bytes() const { return size_t{cols} * rows * 4; }
};

Canvas canvasFor(const Blit& b) {
  Canvas c{static_cast<uint32_t>(b.dx) + b.w * (doublesX(b.mode) ? 2 : 1), 1};
  for (const RowMap& m : rowMaps(b)) {
    for (int64_t d : m.dest)
      c.rows = std::max<uint32_t>(c.rows, static_cast<uint32_t>(d + 1));
  }
  return c;
}

constexpr uint8_t kUntouched = 0xA5;

// What the blit must leave in a canvas that held kUntouched everywhere.
// bottomUp: the canvas's last row in memory is destination row 0.
std::vector<uint8_t> modelCanvas(const Blit& b, bool plain, const Planes& p, bool bottomUp) {
  const Canvas c = canvasFor(b);
  std::vector<uint8_t> out(c.bytes(), kUntouched);
  const bool swapAlpha = (b.flags & YUV_SWAP_ALPHA) != 0;
  const bool grey = (b.flags & YUV_GREY) != 0;
  const bool swapRb = (b.flags & YUV_SWAP_RED_BLUE) != 0;
  const uint8_t* lumaPlane = swapAlpha ? p.alpha.data() : p.luma.data();
  const uint8_t* alphaPlane = swapAlpha ? p.luma.data() : p.alpha.data();
  const uint32_t across = doublesX(b.mode) ? 2 : 1;
  for (const RowMap& m : rowMaps(b)) {
    for (uint32_t i = 0; i < b.w; ++i) {
      const uint32_t x = b.sx + i;
      const int y = lumaPlane[size_t{m.source} * p.width + x];
      Rgb rgb;
      if (grey) {
        const int v = greyOf(plain, y);
        rgb = {v, v, v};
      } else {
        const size_t chroma = size_t{m.chroma} * p.chromaWidth + x / 2;
        rgb = colourOf(plain, y, p.cb.data()[chroma], p.cr.data()[chroma]);
      }
      const uint8_t px[4] = {static_cast<uint8_t>(swapRb ? rgb.r : rgb.b),
                             static_cast<uint8_t>(rgb.g),
                             static_cast<uint8_t>(swapRb ? rgb.b : rgb.r),
                             b.alphaBlit ? alphaPlane[size_t{m.source} * p.width + x] : uint8_t{0}};
      for (int64_t d : m.dest) {
        const int64_t row = bottomUp ? c.rows - 1 - d : d;
        for (uint32_t k = 0; k < across; ++k) {
          const size_t col = static_cast<size_t>(b.dx) + across * i + k;
          std::memcpy(&out[(static_cast<size_t>(row) * c.cols + col) * 4], px, 4);
        }
      }
    }
  }
  return out;
}

// Runs the blit into a guarded canvas and returns the canvas. converter
// nullptr: through the exported functions (plain when plainFlag).
std::vector<uint8_t> runBlit(const Blit& b, const Planes& p, const Converter* converter,
                             bool plainFlag, bool bottomUp) {
  const Canvas c = canvasFor(b);
  Guarded canvas(c.bytes());
  std::memset(canvas.data(), kUntouched, c.bytes());
  const int32_t rowBytes = static_cast<int32_t>(c.cols * 4);
  uint8_t* dest = canvas.data() + (bottomUp ? size_t{c.rows - 1} * rowBytes : 0);
  const int32_t pitch = bottomUp ? -rowBytes : rowBytes;
  YUVPlaneSet set = p.set;
  if (b.flags & YUV_GREY) set.Cb = set.Cr = YUVPlane{0, nullptr, 0};  // must not be read
  const uint32_t flags = b.flags | b.mode << YUV_STRETCH_SHIFT | (plainFlag ? YUV_PLAIN : 0);
  if (converter != nullptr) {
    qov::yuv::blitWith(*converter, b.alphaBlit, dest, b.dx, b.dy, pitch, &set, b.sx, b.sy, b.w, b.h,
                       flags);
  } else if (b.alphaBlit) {
    YUV_blit_32abpp(dest, b.dx, b.dy, pitch, &set, b.sx, b.sy, b.w, b.h, flags);
  } else {
    YUV_blit_32bpp(dest, b.dx, b.dy, pitch, &set, b.sx, b.sy, b.w, b.h, flags);
  }
  return std::vector<uint8_t>(canvas.data(), canvas.data() + c.bytes());
}

std::vector<Converter> supportedConverters() {
  std::vector<Converter> out;
  for (Converter c :
       {Converter::kPlain, Converter::kFastScalar, Converter::kSse2, Converter::kAvx2}) {
    if (qov::yuv::converterSupported(c)) out.push_back(c);
  }
  return out;
}

const char* nameOf(Converter c) {
  switch (c) {
    case Converter::kPlain:
      return "plain";
    case Converter::kFastScalar:
      return "fast scalar";
    case Converter::kSse2:
      return "SSE2";
    case Converter::kAvx2:
      return "AVX2";
  }
  return "?";
}

// First differing byte, as "pixel (col, row) byte k: got g, want w".
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            uint32_t cols) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "pixel (" + std::to_string(i / 4 % cols) + ", " + std::to_string(i / 4 / cols) +
             ") byte " + std::to_string(i % 4) + ": got " + std::to_string(got[i]) + ", want " +
             std::to_string(want[i]);
    }
  }
  return "";
}

// ---- every mode x flag x parity x width, every family ----------------------------

TEST(YuvBlit, EveryModeFlagParityAndWidthMatchesTheModel) {
#if defined(__x86_64__)
  ASSERT_TRUE(qov::yuv::converterSupported(Converter::kSse2));
#endif
  const std::vector<Converter> converters = supportedConverters();
  // Widths around the 16- and 32-pixel groups of the SIMD converters.
  const uint32_t widths[] = {1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 47, 64, 65, 71};
  const uint32_t heights[] = {1, 2, 3, 4, 5};
  const uint32_t flagSets[] = {0,
                               YUV_SWAP_ALPHA,
                               YUV_SWAP_RED_BLUE,
                               YUV_GREY,
                               YUV_SWAP_ALPHA | YUV_SWAP_RED_BLUE,
                               YUV_SWAP_ALPHA | YUV_GREY,
                               YUV_SWAP_RED_BLUE | YUV_GREY,
                               YUV_SWAP_ALPHA | YUV_SWAP_RED_BLUE | YUV_GREY};
  uint32_t seed = 1;
  for (uint32_t sx : {2u, 3u}) {
    for (uint32_t sy : {2u, 3u}) {
      for (uint32_t w : widths) {
        for (uint32_t h : heights) {
          const Planes planes(sx + w, sy + h, seed++);
          for (uint32_t mode = 0; mode < 8; ++mode) {
            for (uint32_t flags : flagSets) {
              for (bool alphaBlit : {false, true}) {
                const Blit b{mode, flags, alphaBlit, sx, sy, w, h, 1, 1};
                const std::vector<uint8_t> plain = modelCanvas(b, true, planes, false);
                const std::vector<uint8_t> fast = modelCanvas(b, false, planes, false);
                const uint32_t cols = canvasFor(b).cols;
                for (Converter c : converters) {
                  const std::vector<uint8_t>& want = c == Converter::kPlain ? plain : fast;
                  const std::vector<uint8_t> got = runBlit(b, planes, &c, false, false);
                  ASSERT_EQ(got, want) << nameOf(c) << " " << b.describe() << ": "
                                       << firstDifference(got, want, cols);
                }
                ASSERT_EQ(runBlit(b, planes, nullptr, false, false), fast) << b.describe();
                ASSERT_EQ(runBlit(b, planes, nullptr, true, false), plain) << b.describe();
              }
            }
          }
        }
      }
    }
  }
}

// Bottom-up destinations (negative pitch) and a start at destination column
// and row 0, for a few modes.
TEST(YuvBlit, NegativePitchAndOriginDestinations) {
  const Planes planes(3 + 37, 1 + 6, 99);
  for (uint32_t mode : {0u, 1u, 2u, 4u, 5u, 6u}) {
    for (int32_t d : {0, 2}) {
      const Blit b{mode, YUV_SWAP_RED_BLUE, true, 3, 1, 37, 6, d, d};
      for (bool bottomUp : {false, true}) {
        for (Converter c : supportedConverters()) {
          const std::vector<uint8_t> want =
              modelCanvas(b, c == Converter::kPlain, planes, bottomUp);
          EXPECT_EQ(runBlit(b, planes, &c, false, bottomUp), want)
              << nameOf(c) << " " << b.describe() << (bottomUp ? " bottom-up" : "");
        }
      }
    }
  }
}

// Every luma value with every blue chroma value and many pairs with red, a
// picture wide enough for the SIMD bodies, in both table sets.
TEST(YuvBlit, EveryLumaAndChromaValue) {
  constexpr uint32_t kW = 512, kH = 64;
  Planes planes(kW, kH, 7);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x)
      planes.luma.data()[y * kW + x] = (x + 7 * y) & 255;
  }
  for (uint32_t y = 0; y < kH / 2; ++y) {
    for (uint32_t x = 0; x < kW / 2; ++x) {
      planes.cb.data()[y * kW / 2 + x] = static_cast<uint8_t>(x);
      planes.cr.data()[y * kW / 2 + x] = static_cast<uint8_t>(x * 3 + 37 * y);
    }
  }
  const Blit b{0, 0, true, 0, 0, kW, kH, 0, 0};
  for (Converter c : supportedConverters()) {
    const std::vector<uint8_t> want = modelCanvas(b, c == Converter::kPlain, planes, false);
    const std::vector<uint8_t> got = runBlit(b, planes, &c, false, false);
    EXPECT_EQ(got, want) << nameOf(c) << ": " << firstDifference(got, want, kW);
  }
}

// ---- the worked examples, both table sets ------------------------------------------

struct Example {
  const char* what;
  uint8_t y, cb, cr, alpha;
  uint32_t flags;
  uint8_t fast[4], plain[4];  // bytes 0..3 of the pixel
};

const Example kExamples[] = {
    {"black at Y 16", 16, 128, 128, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"white at Y 235", 235, 128, 128, 0, 0, {254, 254, 254, 0}, {255, 255, 255, 0}},
    {"red-ish", 128, 128, 200, 0, 0, {130, 72, 244, 0}, {130, 72, 244, 0}},
    {"red-ish, red and blue exchanged",
     128,
     128,
     200,
     0,
     YUV_SWAP_RED_BLUE,
     {244, 72, 130, 0},
     {244, 72, 130, 0}},
    {"extremes clamp to 0", 0, 0, 128, 0, 0, {0, 50, 0, 0}, {0, 32, 0, 0}},
    {"extremes clamp to 255", 255, 255, 255, 0, 0, {255, 126, 255, 0}, {255, 126, 255, 0}},
    {"grey at Y 235", 235, 0, 255, 0, YUV_GREY, {254, 254, 254, 0}, {255, 255, 255, 0}},
    {"grey at Y 16", 16, 0, 255, 0, YUV_GREY, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"alpha 255 unchanged", 128, 128, 200, 255, 0, {130, 72, 244, 255}, {130, 72, 244, 255}},
    {"alpha 0 unchanged", 128, 128, 200, 0, 0, {130, 72, 244, 0}, {130, 72, 244, 0}},
};

TEST(YuvBlit, WorkedExamples) {
  YUV_init(5);
  for (const Example& e : kExamples) {
    // A 2 x 2 picture of one colour.
    uint8_t luma[4] = {e.y, e.y, e.y, e.y}, alpha[4] = {e.alpha, e.alpha, e.alpha, e.alpha};
    uint8_t cb = e.cb, cr = e.cr;
    YUVPlaneSet set{{1, luma, 2}, {1, &cr, 1}, {1, &cb, 1}, {1, alpha, 2}};
    for (bool plain : {false, true}) {
      uint8_t out[16];
      YUV_blit_32abpp(out, 0, 0, 8, &set, 0, 0, 2, 2, e.flags | (plain ? YUV_PLAIN : 0));
      const uint8_t* want = plain ? e.plain : e.fast;
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(0, std::memcmp(out + 4 * p, want, 4))
            << e.what << (plain ? " (plain)" : " (fast)") << " pixel " << p << ": "
            << int{out[4 * p]} << "," << int{out[4 * p + 1]} << "," << int{out[4 * p + 2]} << ","
            << int{out[4 * p + 3]};
      }
      // The bits a decoder's copy passes along besides (its output type, its
      // first-copy mark, its layout bit) change nothing.
      uint8_t again[16];
      YUV_blit_32abpp(again, 0, 0, 8, &set, 0, 0, 2, 2,
                      e.flags | (plain ? YUV_PLAIN : 0) | 0x80008005u);
      EXPECT_EQ(0, std::memcmp(out, again, sizeof out)) << e.what;
      // The 32-bit blit writes 0 where the alpha blit writes the plane.
      YUV_blit_32bpp(out, 0, 0, 8, &set, 0, 0, 2, 2, e.flags | (plain ? YUV_PLAIN : 0));
      EXPECT_EQ(out[3], 0) << e.what;
    }
  }
}

// Threads that all make their process's first blits at once (each test runs
// in a process of its own under CTest) share one table build, and blits of
// different flags side by side do not disturb each other.
TEST(YuvBlit, FirstBlitsOnSeveralThreadsAtOnce) {
  const Planes planes(2 + 40, 1 + 9, 3);
  constexpr int kThreads = 8;
  std::vector<Blit> blits;
  std::vector<std::vector<uint8_t>> got(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const uint32_t flags = (t & 1 ? YUV_SWAP_RED_BLUE : 0) | (t & 2 ? YUV_GREY : 0);
    blits.push_back({static_cast<uint32_t>(t) % 6, flags, (t & 4) != 0, 2, 1, 40, 9, 1, 1});
  }
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      for (int round = 0; round < 20; ++round) {
        got[t] = runBlit(blits[t], planes, nullptr, t % 3 == 0, false);
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], modelCanvas(blits[t], t % 3 == 0, planes, false)) << blits[t].describe();
  }
}

// Exchanging red and blue in one call leaves the next call's order alone.
TEST(YuvBlit, RedBlueExchangeLastsOneCall) {
  uint8_t luma[4] = {128, 128, 128, 128}, cb = 128, cr = 200;
  YUVPlaneSet set{{1, luma, 2}, {1, &cr, 1}, {1, &cb, 1}, {0, nullptr, 0}};
  uint8_t out[16];
  YUV_blit_32bpp(out, 0, 0, 8, &set, 0, 0, 2, 2, YUV_SWAP_RED_BLUE);
  EXPECT_EQ(out[0], 244);
  YUV_blit_32bpp(out, 0, 0, 8, &set, 0, 0, 2, 2, 0);
  EXPECT_EQ(out[0], 130);
  EXPECT_EQ(out[1], 72);
  EXPECT_EQ(out[2], 244);
}

// An odd first row pairs with the chroma row above it.
TEST(YuvBlit, OddStartRowUsesTheChromaRowAbove) {
  uint8_t luma[8] = {128, 128, 128, 128, 128, 128, 128, 128};  // 2 x 4
  uint8_t cb[2] = {128, 128}, cr[2] = {200, 128};              // 1 x 2
  YUVPlaneSet set{{1, luma, 2}, {1, cr, 1}, {1, cb, 1}, {0, nullptr, 0}};
  uint8_t out[8];
  YUV_blit_32bpp(out, 0, 0, 8, &set, 0, 1, 2, 1, 0);
  EXPECT_EQ(out[2], 244);  // row 1: chroma row 0, red
  YUV_blit_32bpp(out, 0, 0, 8, &set, 0, 2, 2, 1, 0);
  EXPECT_EQ(out[2], 130);  // row 2: chroma row 1, neutral
}

// Nothing is written for an empty rectangle, a missing luma plane, or missing
// chroma planes in colour.
TEST(YuvBlit, NothingWrittenWithoutPlanesOrPixels) {
  uint8_t luma[4] = {200, 200, 200, 200}, c = 128;
  struct Case {
    const char* what;
    YUVPlaneSet set;
    uint32_t w, h, flags;
  };
  const Case cases[] = {
      {"empty width", {{1, luma, 2}, {1, &c, 1}, {1, &c, 1}, {}}, 0, 2, 0},
      {"empty height", {{1, luma, 2}, {1, &c, 1}, {1, &c, 1}, {}}, 2, 0, 0},
      {"mode 6 of one row", {{1, luma, 2}, {1, &c, 1}, {1, &c, 1}, {}}, 2, 1, 0x60000000},
      {"no luma", {{0, luma, 2}, {1, &c, 1}, {1, &c, 1}, {}}, 2, 2, 0},
      {"no chroma", {{1, luma, 2}, {1, &c, 1}, {0, nullptr, 0}, {}}, 2, 2, 0},
      {"luma from a missing alpha plane",
       {{1, luma, 2}, {1, &c, 1}, {1, &c, 1}, {}},
       2,
       2,
       YUV_SWAP_ALPHA},
  };
  for (const Case& k : cases) {
    uint8_t out[16];
    std::memset(out, kUntouched, sizeof out);
    YUV_blit_32abpp(out, 0, 0, 8, &k.set, 0, 0, k.w, k.h, k.flags);
    for (uint8_t v : out)
      ASSERT_EQ(v, kUntouched) << k.what;
  }
}

}  // namespace
