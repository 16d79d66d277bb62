// PCX pictures: a 128-byte header, run-length coded scan lines (each line
// holds every plane in turn), and for 256-colour pictures a colour table
// after the pixels, introduced by the byte 0x0C.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image/bmp_pcx_tga.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"

namespace qov::image {
namespace {

constexpr size_t kHeaderBytes = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr size_t kTrailingPaletteBytes = 1 + 768;
constexpr int kHeaderPaletteOffset = 16;
constexpr int kMaxRun = 63;

struct PcxLayout {
  int64_t width = 0;
  int64_t height = 0;
  int bits = 0;    // bits per pixel of one plane
  int planes = 0;  // 1-4
  int bytesPerLine = 0;
  bool encoded = true;
  // 256-colour table after the pixels, which then end before it.
  bool trailingPalette = false;
  uint64_t dataEnd = 0;
};

bool indexed(const PcxLayout& p) {
  return p.bits < 8 || p.planes == 1;
}

// Reads the header from the file's head; the only other byte read is the
// one that may introduce a colour table at the end.
int parse(FileProbe& file, PcxLayout& p) {
  const uint64_t size = file.size();
  if (size < kHeaderBytes) return QOV_IMG_BADFORMAT;
  ByteReader r(file.head().first(kHeaderBytes));
  const uint8_t manufacturer = r.u8();
  const uint8_t version = r.u8();
  const uint8_t encoding = r.u8();
  p.bits = r.u8();
  const int xmin = r.le16();
  const int ymin = r.le16();
  const int xmax = r.le16();
  const int ymax = r.le16();
  r.seek(65);
  p.planes = r.u8();
  p.bytesPerLine = r.le16();
  if (manufacturer != kManufacturer || version > 5 || version == 1 || encoding > 1)
    return QOV_IMG_BADFORMAT;
  if (xmax < xmin || ymax < ymin || p.bytesPerLine == 0) return QOV_IMG_BADFORMAT;
  p.width = xmax - xmin + 1;
  p.height = ymax - ymin + 1;
  p.encoded = encoding == 1;
  const bool known = p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8;
  if (!known || p.planes < 1 || p.planes > 4) return QOV_IMG_BADFORMAT;
  // Planar 1-bit (up to 16 colours), packed 2/4/8-bit, and 8-bit colour
  // planes are the layouts in use.
  const bool handled = p.bits == 1 || p.planes == 1 || (p.bits == 8 && p.planes >= 3);
  if (!handled) return QOV_IMG_UNSUPPORTED;
  if (int64_t{p.bytesPerLine} * 8 < p.width * p.bits) return QOV_IMG_BADFORMAT;

  p.dataEnd = size;
  uint8_t marker = 0;
  if (p.bits == 8 && p.planes == 1 && size >= kHeaderBytes + kTrailingPaletteBytes &&
      readExact(file, size - kTrailingPaletteBytes, &marker, 1) && marker == kPaletteMarker) {
    p.trailingPalette = true;
    p.dataEnd = size - kTrailingPaletteBytes;
  }
  if (p.dataEnd <= kHeaderBytes) return QOV_IMG_BADFORMAT;
  const uint64_t lineBytes = static_cast<uint64_t>(p.bytesPerLine) * p.planes * p.height;
  const uint64_t dataBytes = p.dataEnd - kHeaderBytes;
  // A coded pair gives at most kMaxRun bytes, so the data can be no shorter
  // than this: a small file cannot claim a large picture.
  if (lineBytes > (p.encoded ? dataBytes / 2 * kMaxRun + kMaxRun : dataBytes))
    return QOV_IMG_BADFORMAT;
  return QOV_IMG_OK;
}

// Scan-line decoder. A run may carry over from one line into the next, as
// some writers let it.
class LineDecoder {
 public:
  LineDecoder(FileProbe& file, const PcxLayout& p)
      : r_(file, kHeaderBytes, p.dataEnd, FileStream::kLoadBuffer), encoded_(p.encoded) {}

  uint64_t pos() const { return r_.pos(); }

  // Fills a whole scan line; false when the data runs out first.
  bool line(uint8_t* out, size_t n) {
    size_t got = 0;
    if (!encoded_) return r_.read(out, n);
    while (got < n) {
      if (runLeft_ == 0) {
        if (r_.left() == 0) return false;
        const uint8_t b = r_.u8();
        if ((b & 0xC0) == 0xC0) {
          runLeft_ = b & 0x3F;
          if (r_.left() == 0) return false;
          runValue_ = r_.u8();
        } else {
          runLeft_ = 1;
          runValue_ = b;
        }
        continue;
      }
      const size_t k = std::min<size_t>(runLeft_, n - got);
      std::memset(out + got, runValue_, k);
      got += k;
      runLeft_ -= static_cast<int>(k);
    }
    return true;
  }

 private:
  FileStream r_;
  bool encoded_;
  int runLeft_ = 0;
  uint8_t runValue_ = 0;
};

int setPalette(const PcxLayout& p, FileProbe& file, PictureSink& sink) {
  if (p.bits == 8 && p.planes == 1) {
    if (p.trailingPalette) {
      uint8_t rgb[768];
      if (!readExact(file, file.size() - sizeof rgb, rgb, sizeof rgb)) return QOV_IMG_BADFORMAT;
      sink.setPaletteRgb(rgb, 256);
    } else {
      setGreyPalette(sink);
    }
    return QOV_IMG_OK;
  }
  const int colours = 1 << (p.bits * p.planes);
  const uint8_t* pal = file.head().data() + kHeaderPaletteOffset;
  // A two-colour picture whose header table gives both entries the same
  // colour (often all zero) is black on white.
  if (colours == 2 && std::memcmp(pal, pal + 3, 3) == 0) {
    sink.setPaletteEntry(0, 0, 0, 0);
    sink.setPaletteEntry(1, 255, 255, 255);
    return QOV_IMG_OK;
  }
  sink.setPaletteRgb(pal, colours);
  return QOV_IMG_OK;
}

int load(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  PcxLayout p;
  int rc = parse(file, p);
  if (rc != QOV_IMG_OK) return rc;
  rc = pictureStatus(static_cast<uint64_t>(p.width), static_cast<uint64_t>(p.height));
  if (rc != QOV_IMG_OK) return rc;
  PictureSink sink(image, alpha);
  rc = sink.begin(indexed(p));
  if (rc != QOV_IMG_OK) return rc;
  if (indexed(p) && (rc = setPalette(p, file, sink)) != QOV_IMG_OK) return rc;

  const DecodeExtent ext = decodeExtent(image, alpha, p.width, p.height);
  const size_t bpl = static_cast<size_t>(p.bytesPerLine);
  std::vector<uint8_t> line(bpl * static_cast<size_t>(p.planes));
  std::vector<uint8_t> out(static_cast<size_t>(ext.width) * (indexed(p) ? 1 : 4));
  LineDecoder decoder(file, p);
  for (int64_t y = 0; y < p.height; ++y) {
    if (!decoder.line(line.data(), line.size())) return QOV_IMG_BADFORMAT;
    if (y >= ext.height) continue;
    const int row = static_cast<int>(y);
    if (p.planes == 1) {
      const int perByte = 8 / p.bits;
      const int mask = (1 << p.bits) - 1;
      for (int x = 0; x < ext.width; ++x)
        out[x] =
            static_cast<uint8_t>((line[x / perByte] >> (8 - p.bits * (x % perByte + 1))) & mask);
      sink.putIndexRow(row, out.data(), ext.width);
    } else if (p.bits == 1) {
      for (int x = 0; x < ext.width; ++x) {
        int index = 0;
        for (int plane = 0; plane < p.planes; ++plane)
          index |= ((line[plane * bpl + x / 8] >> (7 - x % 8)) & 1) << plane;
        out[x] = static_cast<uint8_t>(index);
      }
      sink.putIndexRow(row, out.data(), ext.width);
    } else {
      for (int x = 0; x < ext.width; ++x) {
        out[4 * x] = line[2 * bpl + x];
        out[4 * x + 1] = line[bpl + x];
        out[4 * x + 2] = line[x];
        out[4 * x + 3] = p.planes == 4 ? line[3 * bpl + x] : 255;
      }
      sink.putBgraRow(row, out.data(), ext.width);
    }
  }
  // A table marker right after the pixels without a whole table behind it
  // is a cut file, not a grey picture.
  if (p.bits == 8 && p.planes == 1 && !p.trailingPalette) {
    uint8_t next = 0;
    if (readExact(file, decoder.pos(), &next, 1) && next == kPaletteMarker)
      return QOV_IMG_BADFORMAT;
  }
  return QOV_IMG_OK;
}

void put16(uint8_t* at, int v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Codes one plane line: runs of up to 63 equal bytes, and single bytes with
// both top bits set, become a count byte and a value.
void encodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n;) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < n && run < kMaxRun && line[i + run] == v)
      ++run;
    if (run > 1 || (v & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(v);
    i += run;
  }
}

int encode(const ImageDesc* image, std::vector<uint8_t>& out) {
  if (!writableImage(image)) return QOV_IMG_BADARG;
  const bool paletted = image->Bits == 8;
  const int planes = paletted ? 1 : 3;
  // Scan lines are an even number of bytes.
  const int bpl = (image->Width + 1) & ~1;
  if (image->Width > 65536 || image->Height > 65536 || bpl > 65535) return QOV_IMG_BADARG;

  out.assign(kHeaderBytes, 0);
  uint8_t* h = out.data();
  h[0] = kManufacturer;
  h[1] = 5;
  h[2] = 1;
  h[3] = 8;
  put16(h + 8, image->Width - 1);
  put16(h + 10, image->Height - 1);
  put16(h + 12, 72);
  put16(h + 14, 72);
  if (paletted) {
    for (int i = 0; i < 16; ++i) {
      h[kHeaderPaletteOffset + 3 * i] = image->Palette[i].Red;
      h[kHeaderPaletteOffset + 3 * i + 1] = image->Palette[i].Green;
      h[kHeaderPaletteOffset + 3 * i + 2] = image->Palette[i].Blue;
    }
  }
  h[65] = static_cast<uint8_t>(planes);
  put16(h + 66, bpl);
  put16(h + 68, 1);  // colour

  std::vector<uint8_t> line(static_cast<size_t>(bpl), 0);
  for (int y = 0; y < image->Height; ++y) {
    const uint8_t* row = imageRowTop(image, y);
    for (int plane = 0; plane < planes; ++plane) {
      if (paletted) {
        std::memcpy(line.data(), row, static_cast<size_t>(image->Width));
      } else {
        uint8_t px[4];
        for (int x = 0; x < image->Width; ++x) {
          pixelBgra(image, row, x, px);
          line[x] = px[2 - plane];
        }
      }
      encodeLine(line.data(), line.size(), out);
    }
  }
  if (paletted) {
    out.push_back(kPaletteMarker);
    for (int i = 0; i < 256; ++i) {
      out.push_back(image->Palette[i].Red);
      out.push_back(image->Palette[i].Green);
      out.push_back(image->Palette[i].Blue);
    }
  }
  return QOV_IMG_OK;
}

}  // namespace

int pcxProbe(FileProbe& file, PcxInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  PcxLayout p;
  const int rc = parse(file, p);
  if (rc != QOV_IMG_OK) return rc;
  info->Width = static_cast<int32_t>(p.width);
  info->Height = static_cast<int32_t>(p.height);
  info->BitsPerPixel = p.bits * p.planes;
  info->Planes = p.planes;
  return QOV_IMG_OK;
}

int pcxInfoMem(const uint8_t* data, size_t size, PcxInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return pcxProbe(f, info); });
}

int pcxLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  return load(file, image, alpha);
}

int pcxLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha) {
  return withBytes(data, size, [&](FileProbe& f) { return load(f, image, alpha); });
}

int pcxEncode(const ImageDesc* image, std::vector<uint8_t>& out) {
  try {
    return encode(image, out);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

}  // namespace qov::image

QOV_API int32_t pcxinfo(const char* name, PcxInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return qov::image::withFile(name,
                              [&](qov::FileProbe& f) { return qov::image::pcxProbe(f, info); });
}

QOV_API int32_t loadpcx(const char* name, ImageDesc* image) {
  return qov::image::withFile(
      name, [&](qov::FileProbe& f) { return qov::image::pcxLoad(f, image, nullptr); });
}

QOV_API int32_t savepcx(const char* name, const ImageDesc* image) {
  return qov::image::writeEncoded(
      name, [&](std::vector<uint8_t>& out) { return qov::image::pcxEncode(image, out); });
}
