// TIFF through libtiff, decoded from and encoded to memory.
//
// The first directory of a file is read. Palette and grey pictures of 1-8
// bits per sample become index rows; grey and RGB pictures of 8 or 16 bits
// per sample (with an optional alpha sample) are unpacked here from the
// decoded strips or tiles; everything else (YCbCr, CMYK, Lab, odd depths)
// goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"

namespace qov::image {
namespace {

// No single libtiff allocation (strip, tile, directory array) above this.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{256} << 20;

// Wider samples exist in no real file (64-bit floating point is the widest).
constexpr uint16_t kMaxBitsPerSample = 64;

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// A file in memory: read from `data`, or written to `out`.
struct TiffStream {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  std::vector<uint8_t>* out = nullptr;

  static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
  }
  static tmsize_t write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->out || n < 0) return -1;
    try {
      const uint64_t end = s->pos + static_cast<uint64_t>(n);
      if (end > s->out->size()) s->out->resize(end);
      std::memcpy(s->out->data() + s->pos, buf, static_cast<size_t>(n));
      s->pos = end;
      s->data = s->out->data();
      s->size = s->out->size();
    } catch (...) {
      return -1;
    }
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->size;
    const uint64_t to = base + off;
    if (to < base || to > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    s->pos = to;
    return to;
  }
  static int close(thandle_t) { return 0; }
  static toff_t sizeOf(thandle_t h) { return static_cast<TiffStream*>(h)->size; }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
};

// An open TIFF over a stream, closed when it goes away.
class TiffFile {
 public:
  TiffFile(TiffStream& stream, const char* mode) {
    // Library-wide handlers stay silent too, for messages raised before a
    // handle exists.
    static std::once_flag silenced;
    std::call_once(silenced, [] {
      TIFFSetErrorHandler(nullptr);
      TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    tif_ = TIFFClientOpenExt("memory", mode, &stream, TiffStream::read, TiffStream::write,
                             TiffStream::seek, TiffStream::close, TiffStream::sizeOf,
                             TiffStream::map, TiffStream::unmap, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffFile() {
    if (tif_) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* get() const { return tif_; }
  // Flushes and closes; false when the last writes failed.
  bool close() {
    const bool ok = TIFFFlush(tif_) != 0;
    TIFFClose(tif_);
    tif_ = nullptr;
    return ok;
  }

 private:
  TIFF* tif_ = nullptr;
};

// The fields of the first directory that decide how it is read.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samples = 1, photometric = 0, compression = 1;
  uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  bool hasPhotometric = false;
  bool associatedAlpha = false;
};

bool readLayout(TIFF* tif, Layout& l) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
  l.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) != 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra)
    l.associatedAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  return true;
}

bool greyPhotometric(const Layout& l) {
  return l.hasPhotometric &&
         (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE);
}

bool indexedLayout(const Layout& l) {
  const int b = l.bitsPerSample;
  return l.samples == 1 && l.sampleFormat == SAMPLEFORMAT_UINT &&
         (b == 1 || b == 2 || b == 4 || b == 8) &&
         (greyPhotometric(l) || (l.hasPhotometric && l.photometric == PHOTOMETRIC_PALETTE));
}

// Grey or RGB with 8 or 16 bits per sample and any extra samples, the first
// of which is taken as alpha.
bool directLayout(const Layout& l) {
  if (l.sampleFormat != SAMPLEFORMAT_UINT || (l.bitsPerSample != 8 && l.bitsPerSample != 16))
    return false;
  if (greyPhotometric(l)) return l.samples >= 1;
  return l.hasPhotometric && l.photometric == PHOTOMETRIC_RGB && l.samples >= 3;
}

// The whole picture, decoded: one block per plane (one plane for contiguous
// samples), `rowBytes` per row.
struct Decoded {
  std::vector<uint8_t> bytes;
  uint64_t rowBytes = 0;
  uint64_t planeBytes = 0;
  const uint8_t* row(int plane, uint32_t y) const {
    return bytes.data() + plane * planeBytes + y * rowBytes;
  }
};

int decodePlanes(TIFF* tif, const Layout& l, Decoded& d) {
  const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  const int planes = separate ? l.samples : 1;
  const uint64_t pixelBits = uint64_t{l.bitsPerSample} * (separate ? 1 : l.samples);
  d.rowBytes = (uint64_t{l.width} * pixelBits + 7) / 8;
  d.planeBytes = d.rowBytes * l.height;
  if (d.planeBytes * planes > kMaxDecodedBytes) return QOV_IMG_NOMEM;
  d.bytes.assign(d.planeBytes * planes, 0);

  if (!TIFFIsTiled(tif)) {
    uint32_t rowsPerStrip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, l.height);
    const uint32_t stripsPerPlane = (l.height + rowsPerStrip - 1) / rowsPerStrip;
    if (uint64_t{stripsPerPlane} * planes > TIFFNumberOfStrips(tif)) return QOV_IMG_BADFORMAT;
    for (int p = 0; p < planes; ++p) {
      for (uint32_t s = 0; s < stripsPerPlane; ++s) {
        const uint32_t y = s * rowsPerStrip;
        const uint32_t rows = std::min(rowsPerStrip, l.height - y);
        const tmsize_t want = static_cast<tmsize_t>(rows * d.rowBytes);
        uint8_t* dst = d.bytes.data() + p * d.planeBytes + y * d.rowBytes;
        if (TIFFReadEncodedStrip(tif, p * stripsPerPlane + s, dst, want) < 0)
          return QOV_IMG_BADFORMAT;
      }
    }
    return QOV_IMG_OK;
  }

  uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
  const uint64_t tileRowBytes = TIFFTileRowSize64(tif);
  const tmsize_t tileBytes = TIFFTileSize(tif);
  // Tile columns must start on a byte for the copy below.
  if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || tileBytes > kMaxTiffAlloc ||
      (uint64_t{tileWidth} * pixelBits) % 8 != 0 ||
      tileRowBytes * tileHeight > static_cast<uint64_t>(tileBytes))
    return QOV_IMG_BADFORMAT;
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  for (int p = 0; p < planes; ++p) {
    for (uint32_t ty = 0; ty < l.height; ty += tileHeight) {
      for (uint32_t tx = 0; tx < l.width; tx += tileWidth) {
        const uint32_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<uint16_t>(p));
        if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) < 0) return QOV_IMG_BADFORMAT;
        const uint64_t offset = tx * pixelBits / 8;
        const uint64_t bytes = std::min(tileRowBytes, d.rowBytes - std::min(offset, d.rowBytes));
        const uint32_t rows = std::min(tileHeight, l.height - ty);
        for (uint32_t r = 0; r < rows; ++r) {
          uint8_t* dst = d.bytes.data() + p * d.planeBytes + (ty + r) * d.rowBytes + offset;
          std::memcpy(dst, tile.data() + r * tileRowBytes, bytes);
        }
      }
    }
  }
  return QOV_IMG_OK;
}

// Colour-map entries are 16-bit; some writers store 8-bit values in them.
void setColourMap(TIFF* tif, const Layout& l, PictureSink& sink) {
  const int count = 1 << l.bitsPerSample;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
    for (int i = 0; i < count; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
      sink.setPaletteEntry(i, v, v, v);
    }
    return;
  }
  bool eightBit = true;
  for (int i = 0; i < count; ++i)
    if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
  auto scale = [eightBit](uint16_t v) {
    return static_cast<uint8_t>(eightBit ? v : (v * 255u + 32767u) / 65535u);
  };
  for (int i = 0; i < count; ++i)
    sink.setPaletteEntry(i, scale(red[i]), scale(green[i]), scale(blue[i]));
}

int loadIndexed(TIFF* tif, const Layout& l, PictureSink& sink) {
  if (const int status = sink.begin(true)) return status;
  const int bits = l.bitsPerSample;
  const int count = 1 << bits;
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    setColourMap(tif, l, sink);
  } else {
    const bool inverted = l.photometric == PHOTOMETRIC_MINISWHITE;
    for (int i = 0; i < count; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
      sink.setPaletteEntry(i, inverted ? 255 - v : v, inverted ? 255 - v : v,
                           inverted ? 255 - v : v);
    }
  }
  Decoded d;
  if (const int status = decodePlanes(tif, l, d)) return status;
  std::vector<uint8_t> indexes(l.width);
  const int mask = count - 1;
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* src = d.row(0, y);
    for (uint32_t x = 0; x < l.width; ++x) {
      const uint64_t bit = uint64_t{x} * bits;
      indexes[x] = static_cast<uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
    sink.putIndexRow(static_cast<int>(y), indexes.data(), static_cast<int>(l.width));
  }
  return QOV_IMG_OK;
}

int loadDirect(TIFF* tif, const Layout& l, PictureSink& sink) {
  if (const int status = sink.begin(false)) return status;
  Decoded d;
  if (const int status = decodePlanes(tif, l, d)) return status;
  const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  const bool grey = greyPhotometric(l);
  const int colourSamples = grey ? 1 : 3;
  const bool hasAlpha = l.samples > colourSamples;
  const bool inverted = l.photometric == PHOTOMETRIC_MINISWHITE;
  const bool wide = l.bitsPerSample == 16;

  // Sample s of pixel x in row y, reduced to 8 bits. libtiff has already put
  // 16-bit samples into the machine's byte order.
  auto sample = [&](uint32_t x, uint32_t y, int s) -> unsigned {
    const uint8_t* row = separate ? d.row(s, y) : d.row(0, y);
    const uint64_t i = separate ? x : uint64_t{x} * l.samples + s;
    if (!wide) return row[i];
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return (v * 255u + 32767u) / 65535u;
  };
  std::vector<uint8_t> bgra(size_t{l.width} * 4);
  for (uint32_t y = 0; y < l.height; ++y) {
    for (uint32_t x = 0; x < l.width; ++x) {
      unsigned r, g, b;
      if (grey) {
        r = g = b = inverted ? 255 - sample(x, y, 0) : sample(x, y, 0);
      } else {
        r = sample(x, y, 0);
        g = sample(x, y, 1);
        b = sample(x, y, 2);
      }
      const unsigned a = hasAlpha ? sample(x, y, colourSamples) : 255;
      if (l.associatedAlpha && a != 0 && a != 255) {
        // Premultiplied colour back to straight colour.
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      uint8_t* p = &bgra[size_t{x} * 4];
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      p[3] = static_cast<uint8_t>(a);
    }
    sink.putBgraRow(static_cast<int>(y), bgra.data(), static_cast<int>(l.width));
  }
  return QOV_IMG_OK;
}

int loadThroughRgba(TIFF* tif, const Layout& l, PictureSink& sink) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return QOV_IMG_UNSUPPORTED;
  if (const int status = sink.begin(false)) return status;
  std::vector<uint32_t> raster(size_t{l.width} * l.height);
  if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1))
    return QOV_IMG_BADFORMAT;
  std::vector<uint8_t> bgra(size_t{l.width} * 4);
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint32_t* src = &raster[size_t{y} * l.width];
    for (uint32_t x = 0; x < l.width; ++x) {
      bgra[4 * x] = static_cast<uint8_t>(TIFFGetB(src[x]));
      bgra[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
      bgra[4 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]));
      bgra[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(src[x]));
    }
    sink.putBgraRow(static_cast<int>(y), bgra.data(), static_cast<int>(l.width));
  }
  return QOV_IMG_OK;
}

bool writeScanlines(TIFF* tif, const ImageDesc* image) {
  const int channels = image->Bits == 8 ? 1 : image->Bits / 8;
  std::vector<uint8_t> row(static_cast<size_t>(image->Width) * channels);
  for (int y = 0; y < image->Height; ++y) {
    const uint8_t* src = imageRowTop(image, y);
    if (channels == 1) {
      std::memcpy(row.data(), src, row.size());
    } else {
      for (int x = 0; x < image->Width; ++x) {
        uint8_t bgra[4];
        pixelBgra(image, src, x, bgra);
        uint8_t* p = &row[static_cast<size_t>(x) * channels];
        p[0] = bgra[2];
        p[1] = bgra[1];
        p[2] = bgra[0];
        if (channels == 4) p[3] = bgra[3];
      }
    }
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  return true;
}

}  // namespace

int tiffInfoMem(const uint8_t* data, size_t size, TiffInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!data || size < 8) return QOV_IMG_BADFORMAT;
  TiffStream stream{data, size};
  TiffFile file(stream, "rm");
  Layout l;
  if (!file.get() || !readLayout(file.get(), l)) return QOV_IMG_BADFORMAT;
  if (l.width > kMaxSide || l.height > kMaxSide) return QOV_IMG_UNSUPPORTED;
  if (l.bitsPerSample == 0 || l.bitsPerSample > kMaxBitsPerSample) return QOV_IMG_BADFORMAT;
  info->Width = static_cast<int32_t>(l.width);
  info->Height = static_cast<int32_t>(l.height);
  info->BitsPerSample = l.bitsPerSample;
  info->SamplesPerPixel = l.samples;
  info->BitsPerPixel = l.bitsPerSample * l.samples;
  info->Photometric = l.hasPhotometric ? l.photometric : -1;
  info->Compression = l.compression;
  return QOV_IMG_OK;
}

int tiffLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha) {
  if (!data || size < 8) return QOV_IMG_BADFORMAT;
  TiffStream stream{data, size};
  TiffFile file(stream, "rm");
  Layout l;
  if (!file.get() || !readLayout(file.get(), l)) return QOV_IMG_BADFORMAT;
  if (!decodableSize(l.width, l.height, 4)) return QOV_IMG_NOMEM;
  PictureSink sink(image, alpha);
  if (indexedLayout(l)) return loadIndexed(file.get(), l, sink);
  if (directLayout(l)) return loadDirect(file.get(), l, sink);
  return loadThroughRgba(file.get(), l, sink);
}

int tiffEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  out.clear();
  if (!writableImage(image)) return QOV_IMG_BADARG;
  TiffStream stream;
  stream.out = &out;
  TiffFile file(stream, "w");
  TIFF* tif = file.get();
  if (!tif) return QOV_IMG_WRITE;
  const uint16_t channels = image->Bits == 8 ? 1 : static_cast<uint16_t>(image->Bits / 8);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image->Width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image->Height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, option == 1 ? COMPRESSION_LZW : COMPRESSION_NONE);
  std::vector<uint16_t> colourMap;
  if (channels == 1) {
    colourMap.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
      colourMap[i] = static_cast<uint16_t>(image->Palette[i].Red * 257);
      colourMap[256 + i] = static_cast<uint16_t>(image->Palette[i].Green * 257);
      colourMap[512 + i] = static_cast<uint16_t>(image->Palette[i].Blue * 257);
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + 256,
                 colourMap.data() + 512);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (channels == 4) {
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (!writeScanlines(tif, image)) return QOV_IMG_WRITE;
  if (!file.close()) return QOV_IMG_WRITE;
  return QOV_IMG_OK;
}

}  // namespace qov::image

using namespace qov::image;

QOV_API int32_t tiffinfo(const char* name, TiffInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return withFileBytes(
      name, [&](const uint8_t* data, size_t size) { return tiffInfoMem(data, size, info); });
}

QOV_API int32_t loadtif(const char* name, ImageDesc* image) {
  return withFileBytes(name, [&](const uint8_t* data, size_t size) {
    return tiffLoadMem(data, size, image, nullptr);
  });
}

QOV_API int32_t loadtifwithalpha(const char* name, ImageDesc* image, ImageDesc* alpha) {
  if (!alpha) return QOV_IMG_BADARG;
  return withFileBytes(name, [&](const uint8_t* data, size_t size) {
    return tiffLoadMem(data, size, image, alpha);
  });
}

QOV_API int32_t savetif(const char* name, const ImageDesc* image, int32_t option) {
  return writeEncoded(name,
                      [&](std::vector<uint8_t>& out) { return tiffEncode(image, option, out); });
}
