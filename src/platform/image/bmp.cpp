// Device-independent bitmaps: the 12-byte core header, the 16/64-byte second
// core header, and the 40-byte header with its longer successors (52, 56,
// 108, 124 bytes). Pixels of 1-32 bits, run-length coded 4- and 8-bit
// pictures, bit-field masks, bottom-up and top-down row order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image/bmp_pcx_tga.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"

namespace qov::image {
namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kWindowsHeader = 40;
// Longest header accepted; anything longer is taken for garbage.
constexpr uint32_t kMaxHeader = 4096;

// One colour channel of a packed pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;  // bits from the lowest to the highest bit of the mask

  static Channel fromMask(uint32_t m) {
    Channel c;
    c.mask = m;
    if (m == 0) return c;
    c.shift = std::countr_zero(m);
    c.width = 32 - std::countl_zero(m) - c.shift;
    return c;
  }
  // The channel of pixel p widened to 8 bits by repeating its bit pattern
  // (5 bits abcde give abcdeabc), or narrowed to its top 8 bits; `absent`
  // when there is no mask.
  uint8_t get(uint32_t p, uint8_t absent) const {
    if (width == 0) return absent;
    const uint32_t v = (p & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    uint32_t out = 0;
    for (int at = 8 - width; at > -width; at -= width)
      out |= at >= 0 ? v << at : v >> -at;
    return static_cast<uint8_t>(out);
  }
};

struct BmpLayout {
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  int bits = 0;
  uint32_t compression = kRgb;
  Channel red, green, blue, alpha;
  // BI_RGB 32-bit pixels carry alpha in their fourth byte unless it is zero
  // throughout, as writers that ignore it leave it.
  bool rgb32 = false;
  size_t paletteOffset = 0;  // inside the head: headers and tables are short
  int paletteEntryBytes = 4;
  int paletteCount = 0;
  uint64_t dataOffset = 0;
};

uint64_t rowBytesOf(const BmpLayout& b) {
  return ((static_cast<uint64_t>(b.width) * b.bits + 31) / 32) * 4;
}

// Reads the headers from the file's head (every header and colour table
// ends inside it) and checks them against the file's size.
int parse(std::span<const uint8_t> head, uint64_t size, BmpLayout& b) {
  ByteReader r(head);
  if (size < kFileHeaderBytes + kCoreHeader || r.u8() != 'B' || r.u8() != 'M')
    return QOV_IMG_BADFORMAT;
  r.seek(10);
  const uint32_t offBits = r.le32();
  const uint32_t headerSize = r.le32();
  if (headerSize < kCoreHeader || headerSize > kMaxHeader || headerSize > size - kFileHeaderBytes)
    return QOV_IMG_BADFORMAT;

  bool secondCore = false;
  uint32_t clrUsed = 0;
  if (headerSize == kCoreHeader) {
    b.width = r.le16();
    b.height = r.le16();
    r.le16();  // planes
    b.bits = r.le16();
    b.paletteEntryBytes = 3;
  } else if (headerSize == 16 || headerSize == 64 || headerSize >= kWindowsHeader) {
    secondCore = headerSize == 16 || headerSize == 64;
    b.width = static_cast<int32_t>(r.le32());
    const int32_t h = static_cast<int32_t>(r.le32());
    if (h == INT32_MIN) return QOV_IMG_BADFORMAT;
    b.topDown = h < 0;
    b.height = h < 0 ? -int64_t{h} : h;
    r.le16();  // planes
    b.bits = r.le16();
    if (headerSize >= kWindowsHeader) {
      b.compression = r.le32();
      r.skip(12);  // image size, resolution
      clrUsed = r.le32();
    }
  } else {
    return QOV_IMG_BADFORMAT;
  }
  if (!r.ok() || b.width < 1 || b.height < 1) return QOV_IMG_BADFORMAT;
  switch (b.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return QOV_IMG_BADFORMAT;
  }

  size_t afterHeader = kFileHeaderBytes + headerSize;
  if (secondCore && b.compression > kRle4) return QOV_IMG_UNSUPPORTED;  // Huffman, RLE24
  switch (b.compression) {
    case kRgb:
      if (b.bits == 16) {
        b.red = Channel::fromMask(0x7C00);
        b.green = Channel::fromMask(0x03E0);
        b.blue = Channel::fromMask(0x001F);
      } else if (b.bits == 32) {
        b.rgb32 = true;
      }
      break;
    case kRle8:
      if (b.bits != 8) return QOV_IMG_BADFORMAT;
      break;
    case kRle4:
      if (b.bits != 4) return QOV_IMG_BADFORMAT;
      break;
    case kBitFields:
    case kAlphaBitFields: {
      if (b.bits != 16 && b.bits != 32) return QOV_IMG_BADFORMAT;
      // The masks follow the 40-byte header: inside the longer headers, or
      // between a plain 40-byte header and the colour table.
      const bool withAlpha = b.compression == kAlphaBitFields || headerSize >= 56;
      ByteReader m(head);
      m.seek(kFileHeaderBytes + kWindowsHeader);
      uint32_t masks[4] = {};
      for (int i = 0; i < (withAlpha ? 4 : 3); ++i)
        masks[i] = m.le32();
      if (!m.ok()) return QOV_IMG_BADFORMAT;
      afterHeader = std::max(afterHeader, m.pos());
      b.red = Channel::fromMask(masks[0]);
      b.green = Channel::fromMask(masks[1]);
      b.blue = Channel::fromMask(masks[2]);
      b.alpha = Channel::fromMask(masks[3]);
      break;
    }
    case 4:  // embedded JPEG
    case 5:  // embedded PNG
      return QOV_IMG_UNSUPPORTED;
    default:
      return QOV_IMG_BADFORMAT;
  }

  b.paletteOffset = afterHeader;
  if (b.bits <= 8) {
    const uint32_t full = 1u << b.bits;
    uint32_t count = clrUsed == 0 || clrUsed > full ? full : clrUsed;
    // A table that would run into the pixels is cut to what fits before them.
    if (offBits != 0) {
      if (offBits < afterHeader) return QOV_IMG_BADFORMAT;
      count = std::min<uint32_t>(count, (offBits - afterHeader) / b.paletteEntryBytes);
    }
    if (count == 0) return QOV_IMG_BADFORMAT;
    b.paletteCount = static_cast<int>(count);
  }
  const size_t paletteEnd = afterHeader + size_t{static_cast<uint32_t>(b.paletteCount)} *
                                              static_cast<size_t>(b.paletteEntryBytes);
  if (paletteEnd > size) return QOV_IMG_BADFORMAT;
  // The longest header with masks and a full table ends far inside the head.
  static_assert(kFileHeaderBytes + kMaxHeader + 16 + 256 * 4 <= kProbeHeadBytes);
  b.dataOffset = offBits != 0 ? offBits : paletteEnd;
  if (b.dataOffset < afterHeader || b.dataOffset > size) return QOV_IMG_BADFORMAT;

  if (b.compression != kRle8 && b.compression != kRle4) {
    // Every row must be in the file (a division: the product may not fit).
    const uint64_t rowBytes = rowBytesOf(b);
    if (static_cast<uint64_t>(b.height) > (size - b.dataOffset) / rowBytes)
      return QOV_IMG_BADFORMAT;
  } else if (b.dataOffset >= size) {
    return QOV_IMG_BADFORMAT;
  }
  return QOV_IMG_OK;
}

// Picture row (0 = top) of file row fileRow, and file row of a picture row:
// the mapping is its own inverse.
int64_t pictureRow(const BmpLayout& b, int64_t fileRow) {
  return b.topDown ? fileRow : b.height - 1 - fileRow;
}

void unpackIndexes(const uint8_t* src, int bits, int n, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, src, static_cast<size_t>(n));
    return;
  }
  const int perByte = 8 / bits;
  const int mask = (1 << bits) - 1;
  for (int x = 0; x < n; ++x) {
    const int shift = 8 - bits * (x % perByte + 1);
    out[x] = static_cast<uint8_t>((src[x / perByte] >> shift) & mask);
  }
}

// Whether a BI_RGB 32-bit file has a fourth byte other than zero anywhere.
bool rgb32HasAlpha(const BmpLayout& b, FileProbe& file, bool& found) {
  const uint64_t rowBytes = rowBytesOf(b);
  FileStream s(file, b.dataOffset, b.dataOffset + rowBytes * static_cast<uint64_t>(b.height),
               FileStream::kLoadBuffer);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  found = false;
  for (int64_t y = 0; y < b.height && !found; ++y) {
    if (!s.read(row.data(), row.size())) return false;
    for (int64_t x = 0; x < b.width && !found; ++x)
      found = row[4 * x + 3] != 0;
  }
  return true;
}

void colourRow(const BmpLayout& b, const uint8_t* src, int n, bool alphaBytes, uint8_t* bgra) {
  for (int x = 0; x < n; ++x, bgra += 4) {
    if (b.bits == 24 || b.rgb32) {
      const uint8_t* p = src + x * (b.bits / 8);
      bgra[0] = p[0];
      bgra[1] = p[1];
      bgra[2] = p[2];
      bgra[3] = b.rgb32 && alphaBytes ? p[3] : 255;
      continue;
    }
    uint32_t p;
    if (b.bits == 16) {
      p = static_cast<uint32_t>(src[2 * x] | (src[2 * x + 1] << 8));
    } else {
      const uint8_t* q = src + 4 * x;
      p = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
    }
    bgra[0] = b.blue.get(p, 0);
    bgra[1] = b.green.get(p, 0);
    bgra[2] = b.red.get(p, 0);
    bgra[3] = b.alpha.get(p, 255);
  }
}

// Plain rows: parse() has checked that they are all in the file, so only
// the rows the destination shows are read, each at its offset.
int decodePlain(const BmpLayout& b, FileProbe& file, const DecodeExtent& ext, PictureSink& sink) {
  const uint64_t rowBytes = rowBytesOf(b);
  const bool indexed = b.bits <= 8;
  bool alphaBytes = false;
  if (b.rgb32 && !rgb32HasAlpha(b, file, alphaBytes)) return QOV_IMG_BADFORMAT;
  const size_t usedBytes = (static_cast<size_t>(ext.width) * b.bits + 7) / 8;
  std::vector<uint8_t> src(usedBytes);
  std::vector<uint8_t> row(static_cast<size_t>(ext.width) * (indexed ? 1 : 4));
  for (int y = 0; y < ext.height; ++y) {
    const int64_t fileRow = pictureRow(b, y);
    if (!readExact(file, b.dataOffset + static_cast<uint64_t>(fileRow) * rowBytes, src.data(),
                   usedBytes))
      return QOV_IMG_BADFORMAT;
    if (indexed) {
      unpackIndexes(src.data(), b.bits, ext.width, row.data());
      sink.putIndexRow(y, row.data(), ext.width);
    } else {
      colourRow(b, src.data(), ext.width, alphaBytes, row.data());
      sink.putBgraRow(y, row.data(), ext.width);
    }
  }
  return QOV_IMG_OK;
}

// Run-length coded 4- and 8-bit pictures. Pixels the stream skips (deltas,
// early line or picture ends) are index 0.
int decodeRle(const BmpLayout& b, FileProbe& file, const DecodeExtent& ext, PictureSink& sink) {
  const bool rle4 = b.compression == kRle4;
  std::vector<uint8_t> pixels(static_cast<size_t>(ext.width) * static_cast<size_t>(ext.height));
  FileStream r(file, b.dataOffset, file.size(), FileStream::kLoadBuffer);
  int64_t x = 0;
  int64_t fileRow = 0;
  auto put = [&](uint8_t index) {
    if (x < ext.width) {
      const int64_t y = pictureRow(b, fileRow);
      if (y >= 0 && y < ext.height) pixels[static_cast<size_t>(y) * ext.width + x] = index;
    }
    // x never grows past the width, so long runs cannot overflow it.
    if (x < b.width) ++x;
  };
  uint8_t run[255];
  bool ended = false;
  while (!ended && fileRow < b.height) {
    if (r.left() < 2) return QOV_IMG_BADFORMAT;
    const uint8_t n = r.u8();
    const uint8_t c = r.u8();
    if (n > 0) {
      for (int i = 0; i < n; ++i)
        put(rle4 ? static_cast<uint8_t>(i & 1 ? c & 15 : c >> 4) : c);
    } else if (c == 0) {
      x = 0;
      ++fileRow;
    } else if (c == 1) {
      ended = true;
    } else if (c == 2) {
      const uint8_t dx = r.u8();
      const uint8_t dy = r.u8();
      if (!r.ok()) return QOV_IMG_BADFORMAT;
      x = std::min<int64_t>(x + dx, b.width);
      fileRow += dy;
    } else {
      const size_t bytes = rle4 ? (c + 1u) / 2 : c;
      if (!r.read(run, bytes)) return QOV_IMG_BADFORMAT;
      for (int i = 0; i < c; ++i)
        put(rle4 ? static_cast<uint8_t>(i & 1 ? run[i / 2] & 15 : run[i / 2] >> 4) : run[i]);
      // Absolute runs are padded to a 16-bit boundary; a missing final pad
      // byte is tolerated.
      if ((bytes & 1) && r.left() > 0) r.skip(1);
    }
  }
  if (!r.ok()) return QOV_IMG_BADFORMAT;
  for (int y = 0; y < ext.height; ++y)
    sink.putIndexRow(y, pixels.data() + static_cast<size_t>(y) * ext.width, ext.width);
  return QOV_IMG_OK;
}

int load(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  BmpLayout b;
  int rc = parse(file.head(), file.size(), b);
  if (rc != QOV_IMG_OK) return rc;
  rc = pictureStatus(static_cast<uint64_t>(b.width), static_cast<uint64_t>(b.height));
  if (rc != QOV_IMG_OK) return rc;
  PictureSink sink(image, alpha);
  const bool indexed = b.bits <= 8;
  rc = sink.begin(indexed);
  if (rc != QOV_IMG_OK) return rc;
  if (indexed) {
    const uint8_t* pal = file.head().data() + b.paletteOffset;
    for (int i = 0; i < b.paletteCount; ++i) {
      const uint8_t* e = pal + i * b.paletteEntryBytes;
      sink.setPaletteEntry(i, e[2], e[1], e[0]);
    }
  }
  const DecodeExtent ext = decodeExtent(image, alpha, b.width, b.height);
  if (b.compression == kRle8 || b.compression == kRle4) return decodeRle(b, file, ext, sink);
  return decodePlain(b, file, ext, sink);
}

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

int encode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  if (!writableImage(image) || option != 0) return QOV_IMG_BADARG;
  const int bits = image->Bits;
  const uint32_t colours = bits == 8 ? static_cast<uint32_t>(paletteEntriesInUse(image)) : 0;
  const uint64_t rowBytes = ((static_cast<uint64_t>(image->Width) * bits + 31) / 32) * 4;
  const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(image->Height);
  const uint64_t offBits = kFileHeaderBytes + kWindowsHeader + 4 * colours;
  if (offBits + pixelBytes > 0xFFFFFFFFu) return QOV_IMG_BADARG;

  out.clear();
  out.reserve(static_cast<size_t>(offBits + pixelBytes));
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<uint32_t>(offBits + pixelBytes));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(offBits));
  put32(out, kWindowsHeader);
  put32(out, static_cast<uint32_t>(image->Width));
  put32(out, static_cast<uint32_t>(image->Height));  // positive: bottom-up
  put16(out, 1);
  put16(out, static_cast<uint32_t>(bits));
  put32(out, kRgb);
  put32(out, static_cast<uint32_t>(pixelBytes));
  put32(out, 2835);  // 72 dots per inch
  put32(out, 2835);
  put32(out, colours);
  put32(out, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    const QOVRgbQuad& c = image->Palette[i];
    out.push_back(c.Blue);
    out.push_back(c.Green);
    out.push_back(c.Red);
    out.push_back(0);
  }
  const size_t used = static_cast<size_t>(image->Width) * static_cast<size_t>(bits / 8);
  for (int y = image->Height - 1; y >= 0; --y) {
    const uint8_t* row = imageRowTop(image, y);
    out.insert(out.end(), row, row + used);
    out.resize(out.size() + static_cast<size_t>(rowBytes - used), 0);
  }
  return QOV_IMG_OK;
}

}  // namespace

int bmpProbe(FileProbe& file, BmpInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  BmpLayout b;
  const int rc = parse(file.head(), file.size(), b);
  if (rc != QOV_IMG_OK) return rc;
  if (b.width > INT32_MAX || b.height > INT32_MAX) return QOV_IMG_BADFORMAT;
  info->Width = static_cast<int32_t>(b.width);
  info->Height = static_cast<int32_t>(b.height);
  info->BitsPerPixel = b.bits;
  info->Compression = b.compression;
  info->Colours = b.paletteCount;
  return QOV_IMG_OK;
}

int bmpInfoMem(const uint8_t* data, size_t size, BmpInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return bmpProbe(f, info); });
}

int bmpLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  return load(file, image, alpha);
}

int bmpLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha) {
  return withBytes(data, size, [&](FileProbe& f) { return load(f, image, alpha); });
}

int bmpEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  try {
    return encode(image, option, out);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

}  // namespace qov::image

QOV_API int32_t bmpinfo(const char* name, BmpInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return qov::image::withFile(name,
                              [&](qov::FileProbe& f) { return qov::image::bmpProbe(f, info); });
}

QOV_API int32_t loadbmp(const char* name, ImageDesc* image) {
  return qov::image::withFile(
      name, [&](qov::FileProbe& f) { return qov::image::bmpLoad(f, image, nullptr); });
}

QOV_API int32_t savebmp(const char* name, const ImageDesc* image, int32_t option) {
  return qov::image::writeEncoded(
      name, [&](std::vector<uint8_t>& out) { return qov::image::bmpEncode(image, option, out); });
}
