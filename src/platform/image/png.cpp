// PNG through libpng, decoded from and encoded to memory.
//
// libpng reports errors by calling our error function, which must not return;
// it long-jumps back to the setjmp in the entry point. So the code that runs
// between a setjmp and a possible long jump keeps no automatic objects with
// destructors: buffers live in the reader/writer records, which belong to
// the caller of that frame.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"

namespace qov::image {
namespace {

// libpng refuses chunks (text, profiles) that would need more than this.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngQuiet(png_structp, png_const_charp) {}

struct PngReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;

  PngReader(const uint8_t* d, size_t n) : data(d), size(n) {}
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
    return true;
  }

  static void read(png_structp png, png_bytep out, size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > self->size - self->pos) png_error(png, "truncated");
    std::memcpy(out, self->data + self->pos, n);
    self->pos += n;
  }
};

bool hasPngSignature(const uint8_t* data, size_t size) {
  return data && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

// Whether the file's pixels are palette indexes (or grey levels that can be
// read as indexes into a grey ramp).
bool indexedPng(int colourType, int depth) {
  return colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && depth <= 8);
}

// Reads the header and fills `info`. May long-jump.
void readPngInfo(PngReader& r, PngInfo* info) {
  png_read_info(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  const int colourType = png_get_color_type(r.png, r.info);
  info->Width = static_cast<int32_t>(png_get_image_width(r.png, r.info));
  info->Height = static_cast<int32_t>(png_get_image_height(r.png, r.info));
  info->BitsPerPixel = depth * png_get_channels(r.png, r.info);
  info->ColourType = colourType;
  info->HasAlpha =
      (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS) ? 1 : 0;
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
  if (!decodableSize(width, height, 4)) return QOV_IMG_NOMEM;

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
  auto deliver = [&](int y, const uint8_t* row) {
    if (asIndexes)
      sink.putIndexRow(y, row, w);
    else
      sink.putBgraRow(y, row, w);
  };
  if (passes == 1) {
    r.pixels.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, r.pixels.data(), nullptr);
      deliver(static_cast<int>(y), r.pixels.data());
    }
  } else {
    // Interlaced pictures are only complete after the last pass.
    r.pixels.resize(rowBytes * height);
    r.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      r.rows[y] = r.pixels.data() + rowBytes * y;
    png_read_image(png, r.rows.data());
    for (png_uint_32 y = 0; y < height; ++y)
      deliver(static_cast<int>(y), r.rows[y]);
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

}  // namespace

int pngInfoMem(const uint8_t* data, size_t size, PngInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!hasPngSignature(data, size)) return QOV_IMG_BADFORMAT;
  PngReader r(data, size);
  if (!r.create()) return QOV_IMG_NOMEM;
  PngInfo found{};
  if (setjmp(png_jmpbuf(r.png))) return QOV_IMG_BADFORMAT;
  readPngInfo(r, &found);
  *info = found;
  return QOV_IMG_OK;
}

int pngLoadMem(const uint8_t* data, size_t size, ImageDesc* image) {
  if (!hasPngSignature(data, size)) return QOV_IMG_BADFORMAT;
  PngReader r(data, size);
  if (!r.create()) return QOV_IMG_NOMEM;
  if (setjmp(png_jmpbuf(r.png))) return QOV_IMG_BADFORMAT;
  return decodePng(r, image);
}

// The setjmp lives in a frame of its own, so that no variable of the caller
// is live across it.
int encodeGuarded(PngWriter& w, const ImageDesc* image, int colourType, int paletteSize) {
  if (setjmp(png_jmpbuf(w.png))) return w.outOfMemory ? QOV_IMG_NOMEM : QOV_IMG_WRITE;
  encodePng(w, image, colourType, paletteSize);
  return QOV_IMG_OK;
}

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
  return withFileBytes(
      name, [&](const uint8_t* data, size_t size) { return pngInfoMem(data, size, info); });
}

QOV_API int32_t loadpng(const char* name, ImageDesc* image) {
  return withFileBytes(
      name, [&](const uint8_t* data, size_t size) { return pngLoadMem(data, size, image); });
}

QOV_API int32_t savepng(const char* name, const ImageDesc* image, int32_t option) {
  return writeEncoded(name,
                      [&](std::vector<uint8_t>& out) { return pngEncode(image, option, out); });
}
