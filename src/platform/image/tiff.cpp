// TIFF through libtiff. Reading goes through positioned reads of the file's
// probe; writing encodes into memory.
//
// The first directory of a file is read. Palette and grey pictures of 1-8
// bits per sample become index rows; grey and RGB pictures of 8 or 16 bits
// per sample (with an optional alpha sample), and JPEG-coded YCbCr ones
// (which libjpeg turns into RGB), are unpacked here; everything else (CMYK,
// Lab, other YCbCr, odd depths) goes through libtiff's RGBA reader. Nothing
// holds the decoded picture: strip pictures are read a row at a time (one
// handle per plane when the samples lie in separate planes), tiled ones a
// tile at a time, the RGBA reader a band of rows at a time.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"

namespace qov::image {
namespace {

// No single libtiff allocation (directory array, raw strip) may exceed this
// plus the file's size: a small file cannot make libtiff allocate much,
// while a large one may hold a strip as large as itself.
constexpr tmsize_t kTiffWorkBytes = tmsize_t{64} << 20;
// Largest tile buffer (per plane) the loader allocates. Tiles in use are up
// to 1024 x 1024 pixels of 8 bytes.
constexpr uint64_t kMaxTileBytes = uint64_t{16} << 20;
// Largest band of 32-bit pixels the RGBA reader fills at a time.
constexpr uint64_t kMaxBandBytes = uint64_t{16} << 20;
// Samples beyond colour and one alpha are never looked at.
constexpr int kMaxPlanesUsed = 4;

// Wider samples exist in no real file (64-bit floating point is the widest).
constexpr uint16_t kMaxBitsPerSample = 64;

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Moves a libtiff file position as lseek would; -1 (and no move) for one
// that wraps or lies past 2^40.
toff_t movePosition(uint64_t& pos, uint64_t size, toff_t off, int whence) {
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = pos;
  if (whence == SEEK_END) base = size;
  const uint64_t to = base + off;
  if (to < base || to > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  pos = to;
  return to;
}

// libtiff's input: the file through its probe, at libtiff's own position.
struct TiffSource {
  FileProbe* file;
  uint64_t pos = 0;

  static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0) return 0;
    const size_t got = s->file->readAt(s->pos, buf, static_cast<size_t>(n));
    s->pos += got;
    return static_cast<tmsize_t>(got);
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    return movePosition(s->pos, s->file->size(), off, whence);
  }
  static toff_t sizeOf(thandle_t h) { return static_cast<TiffSource*>(h)->file->size(); }
};

// libtiff's output: a file in memory.
struct TiffSink {
  std::vector<uint8_t>* out;
  uint64_t pos = 0;

  static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    if (n <= 0 || s->pos >= s->out->size()) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), s->out->size() - s->pos);
    std::memcpy(buf, s->out->data() + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
  }
  static tmsize_t write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    if (n < 0) return -1;
    try {
      const uint64_t end = s->pos + static_cast<uint64_t>(n);
      if (end > s->out->size()) s->out->resize(end);
      std::memcpy(s->out->data() + s->pos, buf, static_cast<size_t>(n));
      s->pos = end;
    } catch (...) {
      return -1;
    }
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSink*>(h);
    return movePosition(s->pos, s->out->size(), off, whence);
  }
  static toff_t sizeOf(thandle_t h) { return static_cast<TiffSink*>(h)->out->size(); }
};

int noClose(thandle_t) {
  return 0;
}
int noMap(thandle_t, void**, toff_t*) {
  return 0;
}
void noUnmap(thandle_t, void*, toff_t) {}

// An open TIFF, closed when it goes away.
class TiffFile {
 public:
  // Reads through the source ("r" modes).
  TiffFile(TiffSource& source, const char* mode) {
    open(&source, mode, TiffSource::read, TiffSource::write, TiffSource::seek, TiffSource::sizeOf,
         kTiffWorkBytes +
             static_cast<tmsize_t>(std::min<uint64_t>(source.file->size(), uint64_t{1} << 40)));
  }
  // Writes into the sink.
  explicit TiffFile(TiffSink& sink) {
    open(&sink, "w", TiffSink::read, TiffSink::write, TiffSink::seek, TiffSink::sizeOf, 0);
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
  void open(thandle_t handle, const char* mode, TIFFReadWriteProc read, TIFFReadWriteProc write,
            TIFFSeekProc seek, TIFFSizeProc size, tmsize_t maxAlloc) {
    // Library-wide handlers stay silent too, for messages raised before a
    // handle exists.
    static std::once_flag silenced;
    std::call_once(silenced, [] {
      TIFFSetErrorHandler(nullptr);
      TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return;
    if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    tif_ = TIFFClientOpenExt("file", mode, handle, read, write, seek, noClose, size, noMap, noUnmap,
                             options);
    TIFFOpenOptionsFree(options);
  }

  TIFF* tif_ = nullptr;
};

bool hasTiffSignature(std::span<const uint8_t> head) {
  if (head.size() < 8) return false;
  const uint8_t* h = head.data();
  if (h[0] == 'I' && h[1] == 'I') return (h[2] == 42 || h[2] == 43) && h[3] == 0;
  if (h[0] == 'M' && h[1] == 'M') return h[2] == 0 && (h[3] == 42 || h[3] == 43);
  return false;
}

// The fields of the first directory that decide how it is read.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samples = 1, photometric = 0, compression = 1;
  uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  bool hasPhotometric = false;
  bool associatedAlpha = false;

  bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
  // Bits of one pixel in one plane.
  uint64_t pixelBits() const { return uint64_t{bitsPerSample} * (separate() ? 1 : samples); }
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

// JPEG-coded YCbCr pictures are decoded to RGB by libjpeg itself, as
// libtiff's RGBA reader would have them decoded.
void decodeJpegAsRgb(TIFF* tif, Layout& l) {
  if (l.hasPhotometric && l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG &&
      !l.separate() && l.samples == 3 &&
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    l.photometric = PHOTOMETRIC_RGB;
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

// A run of pixels of one row as the file stores them: one pointer per plane
// used (every sample of a pixel in plane 0 when they are contiguous), each
// at the run's first pixel, which starts on a byte.
struct PixelRun {
  uint32_t y = 0, x = 0, n = 0;
  std::array<const uint8_t*, kMaxPlanesUsed> planes{};
};

// Strip pictures, a row at a time. Samples in separate planes are read
// through one handle per plane, each going through its plane in order, so
// that no strip is decoded twice.
template <typename Put>
int readStripRows(TiffSource& source, TIFF* tif, const Layout& l, int planes, Put&& put) {
  const uint64_t rowBytes = (uint64_t{l.width} * l.pixelBits() + 7) / 8;
  std::array<TiffSource, kMaxPlanesUsed> sources{};
  std::array<std::unique_ptr<TiffFile>, kMaxPlanesUsed> extra{};
  std::array<TIFF*, kMaxPlanesUsed> handles{};
  std::array<std::vector<uint8_t>, kMaxPlanesUsed> rows{};
  for (int p = 0; p < planes; ++p) {
    handles[p] = tif;
    if (p > 0) {
      sources[p] = {source.file};
      extra[p] = std::make_unique<TiffFile>(sources[p], "rm");
      handles[p] = extra[p]->get();
      if (!handles[p]) return QOV_IMG_BADFORMAT;
    }
    // libtiff writes a whole scan line of its own size.
    if (static_cast<uint64_t>(TIFFScanlineSize64(handles[p])) != rowBytes) return QOV_IMG_BADFORMAT;
    rows[p].resize(static_cast<size_t>(rowBytes));
  }
  PixelRun run;
  run.n = l.width;
  for (uint32_t y = 0; y < l.height; ++y) {
    for (int p = 0; p < planes; ++p) {
      if (TIFFReadScanline(handles[p], rows[p].data(), y, static_cast<uint16_t>(p)) < 0)
        return QOV_IMG_BADFORMAT;
      run.planes[p] = rows[p].data();
    }
    run.y = y;
    put(run);
  }
  return QOV_IMG_OK;
}

uint32_t roundUp16(uint32_t v) {
  return static_cast<uint32_t>((uint64_t{v} + 15) / 16 * 16);
}

// Tiled pictures, a tile at a time (all planes of one tile together).
template <typename Put>
int readTiles(TIFF* tif, const Layout& l, int planes, Put&& put) {
  uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
  const uint64_t tileRowBytes = TIFFTileRowSize64(tif);
  const uint64_t tileBytes = TIFFTileSize64(tif);
  // A tile is at most the picture rounded up to the 16-pixel tile grid; its
  // columns start on a byte, for the runs below.
  if (tileWidth == 0 || tileHeight == 0 || tileWidth > roundUp16(l.width) ||
      tileHeight > roundUp16(l.height) || tileBytes == 0 || tileRowBytes * tileHeight > tileBytes ||
      (uint64_t{tileWidth} * l.pixelBits()) % 8 != 0)
    return QOV_IMG_BADFORMAT;
  if (tileBytes > kMaxTileBytes) return QOV_IMG_NOMEM;
  std::array<std::vector<uint8_t>, kMaxPlanesUsed> tiles{};
  for (int p = 0; p < planes; ++p)
    tiles[p].resize(static_cast<size_t>(tileBytes));
  for (uint32_t ty = 0; ty < l.height; ty += tileHeight) {
    for (uint32_t tx = 0; tx < l.width; tx += tileWidth) {
      for (int p = 0; p < planes; ++p) {
        const uint32_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<uint16_t>(p));
        if (TIFFReadEncodedTile(tif, index, tiles[p].data(), static_cast<tmsize_t>(tileBytes)) < 0)
          return QOV_IMG_BADFORMAT;
      }
      PixelRun run;
      run.x = tx;
      run.n = std::min(tileWidth, l.width - tx);
      const uint32_t rows = std::min(tileHeight, l.height - ty);
      for (uint32_t r = 0; r < rows; ++r) {
        run.y = ty + r;
        for (int p = 0; p < planes; ++p)
          run.planes[p] = tiles[p].data() + r * tileRowBytes;
        put(run);
      }
    }
  }
  return QOV_IMG_OK;
}

template <typename Put>
int readRuns(TiffSource& source, TIFF* tif, const Layout& l, int planes, Put&& put) {
  if (TIFFIsTiled(tif)) return readTiles(tif, l, planes, put);
  return readStripRows(source, tif, l, planes, put);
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

int loadIndexed(TiffSource& source, TIFF* tif, const Layout& l, PictureSink& sink) {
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
  std::vector<uint8_t> indexes(l.width);
  const int mask = count - 1;
  return readRuns(source, tif, l, 1, [&](const PixelRun& run) {
    const uint8_t* src = run.planes[0];
    for (uint32_t i = 0; i < run.n; ++i) {
      const uint64_t bit = uint64_t{i} * bits;
      indexes[i] = static_cast<uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
    sink.putIndexSpan(static_cast<int>(run.y), static_cast<int>(run.x), indexes.data(),
                      static_cast<int>(run.n));
  });
}

int loadDirect(TiffSource& source, TIFF* tif, const Layout& l, PictureSink& sink) {
  if (const int status = sink.begin(false)) return status;
  const bool separate = l.separate();
  const bool grey = greyPhotometric(l);
  const int colourSamples = grey ? 1 : 3;
  const bool hasAlpha = l.samples > colourSamples;
  const int planes = separate ? colourSamples + (hasAlpha ? 1 : 0) : 1;
  const bool inverted = l.photometric == PHOTOMETRIC_MINISWHITE;
  const bool wide = l.bitsPerSample == 16;
  std::vector<uint8_t> bgra(size_t{l.width} * 4);
  return readRuns(source, tif, l, planes, [&](const PixelRun& run) {
    // Sample s of pixel x of the run, reduced to 8 bits. libtiff has
    // already put 16-bit samples into the machine's byte order.
    auto sample = [&](uint32_t x, int s) -> unsigned {
      const uint8_t* row = run.planes[separate ? s : 0];
      const uint64_t i = separate ? x : uint64_t{x} * l.samples + s;
      if (!wide) return row[i];
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      return (v * 255u + 32767u) / 65535u;
    };
    for (uint32_t x = 0; x < run.n; ++x) {
      unsigned r, g, b;
      if (grey) {
        r = g = b = inverted ? 255 - sample(x, 0) : sample(x, 0);
      } else {
        r = sample(x, 0);
        g = sample(x, 1);
        b = sample(x, 2);
      }
      const unsigned a = hasAlpha ? sample(x, colourSamples) : 255;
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
    sink.putBgraSpan(static_cast<int>(run.y), static_cast<int>(run.x), bgra.data(),
                     static_cast<int>(run.n));
  });
}

// Pictures libtiff's RGBA reader converts, a band of rows at a time (a strip
// or a row of tiles, fewer rows when that would be large).
int loadThroughRgba(TIFF* tif, const Layout& l, PictureSink& sink) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return QOV_IMG_UNSUPPORTED;
  if (const int status = sink.begin(false)) return status;
  uint32_t band = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  const uint64_t rowBytes = uint64_t{l.width} * 4;
  band = static_cast<uint32_t>(
      std::clamp<uint64_t>(band, 1, std::max<uint64_t>(1, kMaxBandBytes / rowBytes)));
  band = std::min(band, l.height);

  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return QOV_IMG_BADFORMAT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  // The reader turns each band upside down itself for files stored from the
  // bottom; the bands then go from the bottom of the picture up.
  const bool bottomUp =
      img.orientation == ORIENTATION_BOTRIGHT || img.orientation == ORIENTATION_BOTLEFT ||
      img.orientation == ORIENTATION_RIGHTBOT || img.orientation == ORIENTATION_LEFTBOT;
  int status = QOV_IMG_OK;
  try {
    std::vector<uint32_t> raster(size_t{band} * l.width);
    std::vector<uint8_t> bgra(size_t{l.width} * 4);
    for (uint32_t first = 0; first < l.height && status == QOV_IMG_OK; first += band) {
      const uint32_t rows = std::min(band, l.height - first);
      img.row_offset = static_cast<int>(first);
      img.col_offset = 0;
      if (!TIFFRGBAImageGet(&img, raster.data(), l.width, rows)) {
        status = QOV_IMG_BADFORMAT;
        break;
      }
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t* src = &raster[size_t{r} * l.width];
        for (uint32_t x = 0; x < l.width; ++x) {
          bgra[4 * x] = static_cast<uint8_t>(TIFFGetB(src[x]));
          bgra[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
          bgra[4 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]));
          bgra[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(src[x]));
        }
        const uint32_t y = bottomUp ? l.height - first - rows + r : first + r;
        sink.putBgraRow(static_cast<int>(y), bgra.data(), static_cast<int>(l.width));
      }
    }
  } catch (const std::bad_alloc&) {
    status = QOV_IMG_NOMEM;
  }
  TIFFRGBAImageEnd(&img);
  return status;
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

int tiffProbe(FileProbe& file, TiffInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!hasTiffSignature(file.head())) return QOV_IMG_BADFORMAT;
  TiffSource source{&file};
  TiffFile tiff(source, "rm");
  Layout l;
  if (!tiff.get() || !readLayout(tiff.get(), l)) return QOV_IMG_BADFORMAT;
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

int tiffInfoMem(const uint8_t* data, size_t size, TiffInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return tiffProbe(f, info); });
}

int tiffLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  if (!hasTiffSignature(file.head())) return QOV_IMG_BADFORMAT;
  TiffSource source{&file};
  TiffFile tiff(source, "rm");
  Layout l;
  if (!tiff.get() || !readLayout(tiff.get(), l)) return QOV_IMG_BADFORMAT;
  if (l.width < 1 || l.height < 1) return QOV_IMG_BADFORMAT;
  // As the information call: rows are converted whole, so a forged width
  // would otherwise cost its row buffers.
  if (l.width > kMaxSide || l.height > kMaxSide) return QOV_IMG_UNSUPPORTED;
  if (const int status = pictureStatus(l.width, l.height)) return status;
  decodeJpegAsRgb(tiff.get(), l);
  PictureSink sink(image, alpha);
  if (indexedLayout(l)) return loadIndexed(source, tiff.get(), l, sink);
  if (directLayout(l)) return loadDirect(source, tiff.get(), l, sink);
  return loadThroughRgba(tiff.get(), l, sink);
}

int tiffLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha) {
  return withBytes(data, size, [&](FileProbe& f) { return tiffLoad(f, image, alpha); });
}

int tiffEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  out.clear();
  if (!writableImage(image)) return QOV_IMG_BADARG;
  TiffSink sink{&out};
  TiffFile file(sink);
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
  return withFile(name, [&](qov::FileProbe& f) { return tiffProbe(f, info); });
}

QOV_API int32_t loadtif(const char* name, ImageDesc* image) {
  return withFile(name, [&](qov::FileProbe& f) { return tiffLoad(f, image, nullptr); });
}

QOV_API int32_t loadtifwithalpha(const char* name, ImageDesc* image, ImageDesc* alpha) {
  if (!alpha) return QOV_IMG_BADARG;
  return withFile(name, [&](qov::FileProbe& f) { return tiffLoad(f, image, alpha); });
}

QOV_API int32_t savetif(const char* name, const ImageDesc* image, int32_t option) {
  return writeEncoded(name,
                      [&](std::vector<uint8_t>& out) { return tiffEncode(image, option, out); });
}
