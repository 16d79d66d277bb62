// PNG: the probe walks the chunk headers itself; the loader decodes through
// libpng, reading the file as a stream; the writer encodes to memory.
//
// libpng reports errors by calling our error function, which must not return;
// it long-jumps back to the setjmp in the entry point. So the code that runs
// between a setjmp and a possible long jump keeps no automatic objects with
// destructors: buffers live in the reader/writer records, which belong to
// the caller of that frame.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"

namespace qov::image {
namespace {

// libpng allocates no chunk buffer above this, and keeps no more than
// kMaxCachedChunks ancillary chunks. The loader has it skip every ancillary
// chunk but tRNS unread anyway: libpng sizes a text chunk's buffer by the
// length the chunk claims, whatever these limits say.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxCachedChunks = 128;
// Chunks before the image data that a probe walks over. Files carry a few
// dozen at most.
constexpr int kMaxChunksBeforeData = 4096;

constexpr size_t kSignatureBytes = 8;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kChunkCrcBytes = 4;
constexpr size_t kHeaderChunkBytes = 13;
constexpr size_t kMaxPaletteEntries = 256;

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngQuiet(png_structp, png_const_charp) {}

struct PngReader {
  FileStream stream;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;

  explicit PngReader(FileProbe& file) : stream(file, 0, file.size(), FileStream::kLoadBuffer) {}
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  // Creates the libpng structures; false when memory is short.
  bool create() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, pngFail, pngQuiet);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info) return false;
    png_set_read_fn(png, this, read);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    // Nothing here uses text, profiles, gamma or the like: every ancillary
    // chunk, known or not, is read through and dropped, except tRNS.
    static const png_byte kTransparency[] = "tRNS";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kTransparency, 1);
    return true;
  }

  static void read(png_structp png, png_bytep out, size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    if (!self->stream.read(out, n)) png_error(png, "truncated");
  }
};

bool hasPngSignature(std::span<const uint8_t> head) {
  return head.size() >= kSignatureBytes && png_sig_cmp(head.data(), 0, kSignatureBytes) == 0;
}

// Whether the file's pixels are palette indexes (or grey levels that can be
// read as indexes into a grey ramp).
bool indexedPng(int colourType, int depth) {
  return colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && depth <= 8);
}

// The chunks a probe looks into, as big-endian words.
constexpr uint32_t chunkType(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | static_cast<uint8_t>(name[3]);
}
constexpr uint32_t kIhdr = chunkType("IHDR");
constexpr uint32_t kPlte = chunkType("PLTE");
constexpr uint32_t kIdat = chunkType("IDAT");
constexpr uint32_t kTrns = chunkType("tRNS");

// Chunk names are four ASCII letters; an upper-case first letter marks a
// chunk a reader must understand.
bool validChunkName(const uint8_t* t) {
  for (int i = 0; i < 4; ++i)
    if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
  return true;
}
bool criticalChunk(const uint8_t* t) {
  return t[0] >= 'A' && t[0] <= 'Z';
}

// The header fields as libpng checks them, within the side limit.
bool validHeader(uint32_t width, uint32_t height, int depth, int colourType, const uint8_t* rest) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      break;
    case PNG_COLOR_TYPE_PALETTE:
      if (depth > 8) return false;
      break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (depth < 8) return false;
      break;
    default:
      return false;
  }
  // Compression and filter method 0, no interlace or Adam7.
  return rest[0] == 0 && rest[1] == 0 && rest[2] <= 1;
}

int channelsOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Whether the chunk at `at` (its length field) is whole and its CRC right.
bool chunkIntact(FileProbe& file, uint64_t at, uint32_t length) {
  FileStream s(file, at + 4, at + kChunkHeaderBytes + length + kChunkCrcBytes,
               FileStream::kProbeBuffer);
  uLong sum = crc32(0, nullptr, 0);
  for (uint64_t left = 4 + uint64_t{length}; left > 0;) {
    const std::span<const uint8_t> bytes = s.peek();
    if (bytes.empty()) return false;
    const auto n = static_cast<size_t>(std::min<uint64_t>(left, bytes.size()));
    sum = crc32(sum, bytes.data(), static_cast<uInt>(n));
    s.consume(n);
    left -= n;
  }
  uint8_t crc[kChunkCrcBytes];
  return s.read(crc, sizeof crc) && sum == loadBe32(crc);
}

// Whether a tRNS chunk of `length` bytes is one libpng takes: the right size
// for the colour type, after the palette for palette pictures.
bool usableTransparency(int colourType, uint32_t length, int paletteEntries) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      return length == 2;
    case PNG_COLOR_TYPE_RGB:
      return length == 6;
    case PNG_COLOR_TYPE_PALETTE:
      return paletteEntries > 0 && length > 0 && length <= static_cast<uint32_t>(paletteEntries);
    default:
      return false;  // pictures with an alpha channel
  }
}

// Decodes into the sink. May long-jump; keeps its buffers in `r`.
int decodePng(PngReader& r, ImageDesc* image) {
  png_structp png = r.png;
  png_infop info = r.info;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colourType = png_get_color_type(png, info);
  if (const int status = pictureStatus(width, height)) return status;

  // Index rows only serve an 8-bit destination; a true-colour destination
  // gets colour rows, which also carry palette transparency as alpha.
  const bool asIndexes = indexedPng(colourType, depth) && image && image->Bits == 8;
  PictureSink sink(image, nullptr);
  if (const int status = sink.begin(asIndexes)) return status;

  size_t pixelBytes = 4;
  if (asIndexes) {
    pixelBytes = 1;
    png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int count = 0;
      if (png_get_PLTE(png, info, &palette, &count) && palette) {
        for (int i = 0; i < count && i < 256; ++i)
          sink.setPaletteEntry(i, palette[i].red, palette[i].green, palette[i].blue);
      }
    } else {
      const int levels = 1 << depth;
      for (int i = 0; i < levels; ++i) {
        const auto grey = static_cast<uint8_t>(i * 255 / (levels - 1));
        sink.setPaletteEntry(i, grey, grey, grey);
      }
    }
  } else {
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
  if (png_get_rowbytes(png, info) != rowBytes) return QOV_IMG_UNSUPPORTED;

  const int w = static_cast<int>(width);
  r.row.resize(rowBytes);
  uint8_t* row = r.row.data();
  if (passes == 1) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row, nullptr);
      if (asIndexes)
        sink.putIndexRow(static_cast<int>(y), row, w);
      else
        sink.putBgraRow(static_cast<int>(y), row, w);
    }
    return QOV_IMG_OK;
  }
  // Each pass of an interlaced picture fills some pixels of some rows; the
  // image itself keeps the rows between passes (only what it shows is kept,
  // so nothing the size of the picture is allocated here).
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      const bool inPass = PNG_ROW_IN_INTERLACE_PASS(y, pass);
      const int at = static_cast<int>(y);
      if (inPass) {
        if (asIndexes)
          sink.getIndexRow(at, row, w);
        else
          sink.getBgraRow(at, row, w);
      }
      png_read_row(png, row, nullptr);
      if (!inPass) continue;
      if (asIndexes)
        sink.putIndexRow(at, row, w);
      else
        sink.putBgraRow(at, row, w);
    }
  }
  return QOV_IMG_OK;
}

struct PngWriter {
  std::vector<uint8_t>* out;
  bool outOfMemory = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> pixels;  // the picture, top row first, in file order
  std::vector<png_bytep> rows;
  png_color palette[256] = {};

  explicit PngWriter(std::vector<uint8_t>& o) : out(&o) {}
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  bool create() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, pngFail, pngQuiet);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info) return false;
    png_set_write_fn(png, this, write, flush);
    return true;
  }

  static void write(png_structp png, png_bytep data, size_t n) {
    auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
    try {
      self->out->insert(self->out->end(), data, data + n);
    } catch (...) {
      self->outOfMemory = true;
    }
    if (self->outOfMemory) png_error(png, "out of memory");
  }
  static void flush(png_structp) {}
};

// May long-jump; everything it touches lives in `w`.
void encodePng(PngWriter& w, const ImageDesc* image, int colourType, int paletteSize) {
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image->Width),
               static_cast<png_uint_32>(image->Height), 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(w.png, w.info, w.palette, paletteSize);
  png_write_info(w.png, w.info);
  png_write_image(w.png, w.rows.data());
  png_write_end(w.png, w.info);
}

int decodeGuarded(PngReader& r, ImageDesc* image) {
  if (setjmp(png_jmpbuf(r.png))) return QOV_IMG_BADFORMAT;
  return decodePng(r, image);
}

}  // namespace

int pngProbe(FileProbe& file, PngInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  const std::span<const uint8_t> head = file.head();
  if (!hasPngSignature(head)) return QOV_IMG_BADFORMAT;
  // The header chunk comes first, whole inside the head.
  constexpr size_t kHeaderEnd =
      kSignatureBytes + kChunkHeaderBytes + kHeaderChunkBytes + kChunkCrcBytes;
  if (head.size() < kHeaderEnd) return QOV_IMG_BADFORMAT;
  ByteReader r(head.first(kHeaderEnd));
  r.seek(kSignatureBytes);
  if (r.be32() != kHeaderChunkBytes || r.be32() != kIhdr) return QOV_IMG_BADFORMAT;
  const uint32_t width = r.be32();
  const uint32_t height = r.be32();
  const int depth = r.u8();
  const int colourType = r.u8();
  const uint8_t* rest = r.take(3);
  if (!rest || !validHeader(width, height, depth, colourType, rest) ||
      !chunkIntact(file, kSignatureBytes, kHeaderChunkBytes))
    return QOV_IMG_BADFORMAT;

  // Chunk headers up to the image data; of the bodies only the palette's and
  // the transparency's are read.
  int paletteEntries = -1;  // no palette yet
  bool transparency = false;
  uint64_t at = kHeaderEnd;
  for (int chunks = 0;; ++chunks) {
    uint8_t h[kChunkHeaderBytes];
    if (chunks == kMaxChunksBeforeData || !readExact(file, at, h, sizeof h))
      return QOV_IMG_BADFORMAT;
    const uint32_t length = loadBe32(h);
    const uint32_t type = loadBe32(h + 4);
    if (length > PNG_UINT_31_MAX || !validChunkName(h + 4)) return QOV_IMG_BADFORMAT;
    if (type == kIdat) break;
    const uint64_t next = at + kChunkHeaderBytes + length + kChunkCrcBytes;
    if (next > file.size()) return QOV_IMG_BADFORMAT;
    if (type == kPlte) {
      // As libpng has it: a second palette, a bad CRC, a palette of no
      // entries in a colour picture, and a misshapen one in a palette
      // picture are errors; other misshapen ones and grey pictures' are
      // ignored.
      const bool shaped = length <= 3 * kMaxPaletteEntries && length % 3 == 0;
      const bool colour = colourType & PNG_COLOR_MASK_COLOR;
      if (paletteEntries >= 0 || !chunkIntact(file, at, length) ||
          (colourType == PNG_COLOR_TYPE_PALETTE && !shaped) || (colour && shaped && length == 0))
        return QOV_IMG_BADFORMAT;
      paletteEntries = colour && shaped ? static_cast<int>(length / 3) : 0;
      if (colourType == PNG_COLOR_TYPE_PALETTE)
        paletteEntries = std::min(paletteEntries, 1 << depth);
    } else if (type == kTrns) {
      // A second one is ignored once one has been taken; one with a bad
      // CRC is dropped.
      if (!transparency && usableTransparency(colourType, length, paletteEntries))
        transparency = chunkIntact(file, at, length);
    } else if (criticalChunk(h + 4)) {
      return QOV_IMG_BADFORMAT;  // another header or an end before any data, or unknown
    }
    at = next;
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE && paletteEntries < 0) return QOV_IMG_BADFORMAT;
  info->Width = static_cast<int32_t>(width);
  info->Height = static_cast<int32_t>(height);
  info->BitsPerPixel = depth * channelsOf(colourType);
  info->ColourType = colourType;
  info->HasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || transparency ? 1 : 0;
  return QOV_IMG_OK;
}

int pngInfoMem(const uint8_t* data, size_t size, PngInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return pngProbe(f, info); });
}

int pngLoad(FileProbe& file, ImageDesc* image) {
  if (!hasPngSignature(file.head())) return QOV_IMG_BADFORMAT;
  PngReader r(file);
  if (!r.create()) return QOV_IMG_NOMEM;
  return decodeGuarded(r, image);
}

int pngLoadMem(const uint8_t* data, size_t size, ImageDesc* image) {
  return withBytes(data, size, [&](FileProbe& f) { return pngLoad(f, image); });
}

namespace {

// The setjmp lives in a frame of its own, so that no variable of the caller
// is live across it.
int encodeGuarded(PngWriter& w, const ImageDesc* image, int colourType, int paletteSize) {
  if (setjmp(png_jmpbuf(w.png))) return w.outOfMemory ? QOV_IMG_NOMEM : QOV_IMG_WRITE;
  encodePng(w, image, colourType, paletteSize);
  return QOV_IMG_OK;
}

}  // namespace

int pngEncode(const ImageDesc* image, int /*option*/, std::vector<uint8_t>& out) {
  out.clear();
  if (!writableImage(image)) return QOV_IMG_BADARG;
  PngWriter w(out);
  if (!w.create()) return QOV_IMG_NOMEM;

  const size_t width = static_cast<size_t>(image->Width);
  const size_t height = static_cast<size_t>(image->Height);
  int colourType = PNG_COLOR_TYPE_RGB;
  size_t channels = 3;
  int paletteSize = 0;
  if (image->Bits == 8) {
    colourType = PNG_COLOR_TYPE_PALETTE;
    channels = 1;
  } else if (image->Bits == 32) {
    colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    channels = 4;
  }
  w.pixels.resize(width * height * channels);
  w.rows.resize(height);
  int maxIndex = 0;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = imageRowTop(image, static_cast<int>(y));
    uint8_t* dst = w.pixels.data() + y * width * channels;
    w.rows[y] = dst;
    if (channels == 1) {
      std::memcpy(dst, src, width);
      maxIndex = std::max<int>(maxIndex, *std::max_element(src, src + width));
      continue;
    }
    for (size_t x = 0; x < width; ++x) {
      uint8_t bgra[4];
      pixelBgra(image, src, static_cast<int>(x), bgra);
      dst[0] = bgra[2];
      dst[1] = bgra[1];
      dst[2] = bgra[0];
      if (channels == 4) dst[3] = bgra[3];
      dst += channels;
    }
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    // Every index in the picture must have an entry.
    paletteSize = std::clamp(std::max(image->Colours, maxIndex + 1), 1, 256);
    for (int i = 0; i < paletteSize; ++i)
      w.palette[i] = {image->Palette[i].Red, image->Palette[i].Green, image->Palette[i].Blue};
  }

  return encodeGuarded(w, image, colourType, paletteSize);
}

}  // namespace qov::image

using namespace qov::image;

QOV_API int32_t pnginfo(const char* name, PngInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return withFile(name, [&](qov::FileProbe& f) { return pngProbe(f, info); });
}

QOV_API int32_t loadpng(const char* name, ImageDesc* image) {
  return withFile(name, [&](qov::FileProbe& f) { return pngLoad(f, image); });
}

QOV_API int32_t savepng(const char* name, const ImageDesc* image, int32_t option) {
  return writeEncoded(name,
                      [&](std::vector<uint8_t>& out) { return pngEncode(image, option, out); });
}
