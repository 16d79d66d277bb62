// TGA pictures: an 18-byte header, an identification field, an optional
// colour map, then pixels, plain or run-length coded (packets may run on from
// one line into the next). Colour-mapped (types 1/9), true colour (2/10) and
// grey (3/11) pictures; the descriptor byte holds the number of attribute
// (alpha) bits and the origin corner.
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

// Reads and writes TGA pictures. parse() checks the header against the file size and fills a
// TgaLayout, from which both the probe and the loader work. load() sets up a PictureSink, gives it
// a palette when the pixels are indexes, then pulls file rows from a PixelStream and hands them on
// in top-down, left-to-right terms. Saving goes the other way: encode() builds header, colour map
// and pixels in one byte vector, bottom row first. The exported functions at the end wrap these
// steps for named files.
constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopToBottom = 0x20;
// Interleaved rows, from an early version of the format that no writer in
// use produces.
constexpr uint8_t kInterleave = 0xC0;
constexpr size_t kMaxPacketPixels = 128;

// What a pixel value means, apart from how it is coded: types 2 and 10 are both kTrueColour and
// differ in TgaLayout::rle.
enum class Kind { kMapped, kTrueColour, kGrey };

struct TgaLayout {
  int type = 0;
  Kind kind = Kind::kTrueColour;
  bool rle = false;
  int width = 0;
  int height = 0;
  int depth = 0;  // bits per pixel in the file
  // Whole bytes per pixel, so 15-bit pixels take 2.
  int pixelBytes = 0;
  int alphaBits = 0;  // attribute bits that actually hold alpha
  bool topDown = false;
  bool rightToLeft = false;
  int mapFirst = 0;
  int mapLength = 0;
  int mapEntryBits = 0;
  // Both offsets count from the start of the file.
  uint64_t mapOffset = 0;
  uint64_t dataOffset = 0;
};

// The format has no signature, so the header is checked strictly: a file of
// another format is refused from its first 18 bytes and its size.
int parse(std::span<const uint8_t> head, uint64_t size, TgaLayout& t) {
  // The size test must come first, because taking the first 18 bytes of a shorter span is
  // undefined.
  if (size < kHeaderBytes) return QOV_IMG_BADFORMAT;
  ByteReader r(head.first(kHeaderBytes));
  const uint8_t idLength = r.u8();
  const uint8_t mapType = r.u8();
  t.type = r.u8();
  t.mapFirst = r.le16();
  t.mapLength = r.le16();
  t.mapEntryBits = r.u8();
  r.skip(4);  // origin
  t.width = r.le16();
  t.height = r.le16();
  t.depth = r.u8();
  const uint8_t descriptor = r.u8();
  if (mapType > 1) return QOV_IMG_BADFORMAT;
  switch (t.type) {
    case 1:
    case 9:
      t.kind = Kind::kMapped;
      break;
    case 2:
    case 10:
      t.kind = Kind::kTrueColour;
      break;
    case 3:
    case 11:
      t.kind = Kind::kGrey;
      break;
    case 32:
    case 33:  // Huffman and delta coded
      return QOV_IMG_UNSUPPORTED;
    default:
      return QOV_IMG_BADFORMAT;
  }
  // Types 32 and 33 have already returned, so 9, 10 and 11 are what this catches.
  t.rle = t.type >= 9;
  if (t.width < 1 || t.height < 1) return QOV_IMG_BADFORMAT;
  t.topDown = descriptor & kTopToBottom;
  t.rightToLeft = descriptor & kRightToLeft;
  const int attributeBits = descriptor & 0x0F;
  switch (t.kind) {
    case Kind::kMapped:
      if (mapType != 1 || t.mapLength == 0) return QOV_IMG_BADFORMAT;
      if (t.mapEntryBits != 15 && t.mapEntryBits != 16 && t.mapEntryBits != 24 &&
          t.mapEntryBits != 32)
        return QOV_IMG_BADFORMAT;
      if (t.depth == 16) return QOV_IMG_UNSUPPORTED;  // 16-bit map indexes
      if (t.depth != 8) return QOV_IMG_BADFORMAT;
      break;
    case Kind::kTrueColour:
      // The descriptor can claim up to 15 attribute bits, hence the caps. With 0 claimed,
      // alphaBits stays 0 and load() makes the pixels opaque whatever their spare bits hold.
      if (t.depth == 32)
        t.alphaBits = std::min(attributeBits, 8);
      else if (t.depth == 16)
        t.alphaBits = std::min(attributeBits, 1);
      else if (t.depth != 15 && t.depth != 24)
        return QOV_IMG_BADFORMAT;
      break;
    case Kind::kGrey:
      if (t.depth == 16)
        t.alphaBits = std::min(attributeBits, 8);
      else if (t.depth != 8)
        return QOV_IMG_BADFORMAT;
      break;
  }
  t.pixelBytes = (t.depth + 7) / 8;
  t.mapOffset = kHeaderBytes + idLength;
  // The map is counted whatever the kind, since a true-colour or grey file may carry one that has
  // to be stepped over. With no identification field and 256 entries of 24 bits, the pixels start
  // at 18 + 768 = 786.
  const uint64_t mapBytes =
      mapType == 1 ? static_cast<uint64_t>(t.mapLength) * ((t.mapEntryBits + 7) / 8) : 0;
  t.dataOffset = t.mapOffset + mapBytes;
  if (t.dataOffset > size) return QOV_IMG_BADFORMAT;
  const uint64_t pixels =
      uint64_t{static_cast<uint32_t>(t.width)} * static_cast<uint32_t>(t.height);
  // A packet holds at most 128 pixels in a head byte and one or more pixel
  // values, so coded data can be no shorter than this.
  const uint64_t leastBytes = t.rle ? (pixels + kMaxPacketPixels - 1) / kMaxPacketPixels *
                                          (1 + static_cast<uint64_t>(t.pixelBytes))
                                    : pixels * t.pixelBytes;
  // The subtraction cannot wrap, as dataOffset was checked against size above. For example, 300
  // coded 24-bit pixels need at least 3 packets of 1 + 3 bytes, so 12 bytes.
  if (leastBytes > size - t.dataOffset) return QOV_IMG_BADFORMAT;
  // Tested last, so that a malformed header is reported as a bad format rather than as an
  // unsupported one.
  if (descriptor & kInterleave) return QOV_IMG_UNSUPPORTED;
  return QOV_IMG_OK;
}

// Blue, green, red and alpha of a 15/16-bit pixel (alpha from the top bit
// when the file says it carries one).
void unpack16(const uint8_t* p, bool alphaBit, uint8_t* bgra) {
  const unsigned v = p[0] | (p[1] << 8);
  // Repeating the top three bits at the bottom stretches 0-31 over the full 0-255: 31 becomes 248
  // | 7 = 255, and 16 becomes 128 | 4 = 132.
  auto five = [](unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
  bgra[0] = five(v & 31);
  bgra[1] = five((v >> 5) & 31);
  bgra[2] = five((v >> 10) & 31);
  bgra[3] = alphaBit ? ((v & 0x8000) ? 255 : 0) : 255;
}

// Fills the sink's palette from the file's colour map, whose first entry belongs to index
// mapFirst. With mapFirst 250 and mapLength 20, six entries are read, for indexes 250-255; with
// mapFirst 256 or more, none are.
int setMap(const TgaLayout& t, FileProbe& file, PictureSink& sink) {
  const int entryBytes = (t.mapEntryBits + 7) / 8;
  // Only entries that 8-bit indexes reach are read.
  const int used = std::clamp(256 - t.mapFirst, 0, t.mapLength);
  std::vector<uint8_t> map(static_cast<size_t>(used) * entryBytes);
  if (!readExact(file, t.mapOffset, map.data(), map.size())) return QOV_IMG_BADFORMAT;
  for (int k = 0; k < used; ++k) {
    const int index = t.mapFirst + k;
    const uint8_t* e = map.data() + static_cast<size_t>(k) * entryBytes;
    uint8_t bgra[4];
    // Two bytes cover both 15-bit and 16-bit entries. Alpha in a map entry is dropped, also from
    // 32-bit ones.
    if (entryBytes == 2) {
      unpack16(e, false, bgra);
    } else {
      std::memcpy(bgra, e, 3);
    }
    sink.setPaletteEntry(index, bgra[2], bgra[1], bgra[0]);
  }
  return QOV_IMG_OK;
}

// Pixel stream reader: plain, or run-length packets whose state carries from
// one line to the next.
class PixelStream {
 public:
  // The stream is bounded by the end of the file, not of the pixels; load() stops asking after the
  // last row, so data behind the pixels is not decoded.
  PixelStream(FileProbe& file, const TgaLayout& t)
      : r_(file, t.dataOffset, file.size(), FileStream::kLoadBuffer),
        rle_(t.rle),
        bytes_(static_cast<size_t>(t.pixelBytes)) {}

  // Reads n pixels; false when the data runs out first.
  bool read(uint8_t* out, size_t n) {
    if (!rle_) return r_.read(out, n * bytes_);
    for (size_t i = 0; i < n;) {
      if (left_ == 0) {
        if (r_.left() == 0) return false;
        const uint8_t head = r_.u8();
        // The low seven bits hold the count less one and the top bit marks a run: 0x83 is a run of
        // 4 pixels, 0x03 is 4 raw pixels.
        left_ = (head & 0x7F) + 1;
        run_ = head & 0x80;
        // The repeated value is read once and kept, since the rest of the run may be wanted only
        // by a later call.
        if (run_ && !r_.read(runPixel_, bytes_)) return false;
      }
      // A packet may be longer than what is left to fill. If 4 pixels are wanted and the packet
      // holds 10, 4 are given now and left_ stays at 6 for the next line.
      const size_t k = std::min<size_t>(left_, n - i);
      if (run_) {
        for (size_t j = 0; j < k; ++j)
          std::memcpy(out + (i + j) * bytes_, runPixel_, bytes_);
      } else if (!r_.read(out + i * bytes_, k * bytes_)) {
        return false;
      }
      i += k;
      left_ -= static_cast<int>(k);
    }
    return true;
  }

 private:
  FileStream r_;
  bool rle_;
  size_t bytes_;
  int left_ = 0;
  bool run_ = false;
  // Four bytes are enough, as parse() accepts no depth above 32.
  uint8_t runPixel_[4] = {};
};

int load(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  TgaLayout t;
  int rc = parse(file.head(), file.size(), t);
  if (rc != QOV_IMG_OK) return rc;
  rc = pictureStatus(static_cast<uint64_t>(t.width), static_cast<uint64_t>(t.height));
  if (rc != QOV_IMG_OK) return rc;
  // 8-bit grey travels as indexes into a grey palette; 16-bit grey goes as colour rows, which have
  // room for its alpha.
  const bool indexed = t.kind == Kind::kMapped || (t.kind == Kind::kGrey && t.depth == 8);
  PictureSink sink(image, alpha);
  rc = sink.begin(indexed);
  if (rc != QOV_IMG_OK) return rc;
  if (t.kind == Kind::kMapped) {
    if ((rc = setMap(t, file, sink)) != QOV_IMG_OK) return rc;
  } else if (indexed) {
    setGreyPalette(sink);
  }

  const DecodeExtent ext = decodeExtent(image, alpha, t.width, t.height);
  const size_t w = static_cast<size_t>(t.width);
  std::vector<uint8_t> raw(w * t.pixelBytes);
  // Rows are built at full width even if fewer pixels are shown, because a right-to-left row must
  // be mirrored whole before it is cut to ext.width.
  std::vector<uint8_t> out(w * (indexed ? 1 : 4));
  PixelStream stream(file, t);
  for (int fileRow = 0; fileRow < t.height; ++fileRow) {
    if (!stream.read(raw.data(), w)) return QOV_IMG_BADFORMAT;
    // In a bottom-up picture of height 100, file row 0 is y 99 and file row 99 is y 0.
    const int y = t.topDown ? fileRow : t.height - 1 - fileRow;
    // This comes after the read because a hidden row must still be consumed to reach the next. It
    // cannot end the loop either: in a bottom-up file the hidden rows come first.
    if (y >= ext.height) continue;
    if (indexed) {
      std::memcpy(out.data(), raw.data(), w);
      if (t.rightToLeft) std::reverse(out.begin(), out.end());
      sink.putIndexRow(y, out.data(), ext.width);
      continue;
    }
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = raw.data() + x * t.pixelBytes;
      uint8_t* q = out.data() + 4 * x;
      if (t.kind == Kind::kGrey) {
        q[0] = q[1] = q[2] = p[0];
        // The second byte exists only at depth 16, the one grey depth for which parse() sets
        // alphaBits.
        q[3] = t.alphaBits ? p[1] : 255;
      } else if (t.pixelBytes == 2) {
        unpack16(p, t.alphaBits > 0, q);
      } else {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = t.pixelBytes == 4 && t.alphaBits ? p[3] : 255;
      }
    }
    // Swaps whole four-byte pixels, so the channels keep their order. Since parse() refuses a
    // width of 0, w - 1 cannot wrap.
    if (t.rightToLeft)
      for (size_t a = 0, b = w - 1; a < b; ++a, --b)
        std::swap_ranges(out.begin() + 4 * a, out.begin() + 4 * a + 4, out.begin() + 4 * b);
    sink.putBgraRow(y, out.data(), ext.width);
  }
  return QOV_IMG_OK;
}

// Codes one line of pixels: runs of 2-128 equal pixels become run packets,
// everything between them raw packets of up to 128 pixels.
void encodeLine(const uint8_t* px, size_t n, size_t bytes, std::vector<uint8_t>& out) {
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(px + a * bytes, px + b * bytes, bytes) == 0;
  };
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run))
      ++run;
    if (run >= 2) {
      // A run of 5 gives the head byte 0x84 followed by a single pixel value.
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), px + i * bytes, px + (i + 1) * bytes);
      i += run;
      continue;
    }
    size_t j = i + 1;
    // The raw packet stops before a pixel that equals its successor, leaving that pair to start a
    // run. Pixels A B C C C become head 0x01 with A B, then head 0x82 with C.
    while (j < n && j - i < 128 && !(j + 1 < n && same(j, j + 1)))
      ++j;
    out.push_back(static_cast<uint8_t>(j - i - 1));
    out.insert(out.end(), px + i * bytes, px + j * bytes);
    i = j;
  }
}

int encode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  if (!writableImage(image) || (option != 0 && option != 1)) return QOV_IMG_BADARG;
  // The header stores each side in 16 bits.
  if (image->Width > 65535 || image->Height > 65535) return QOV_IMG_BADARG;
  const bool rle = option == 1;
  const bool mapped = image->Bits == 8;
  const int colours = mapped ? paletteEntriesInUse(image) : 0;
  const size_t bytes = static_cast<size_t>(image->Bits / 8);

  out.assign(kHeaderBytes, 0);
  // This pointer holds only until the vector grows, so every header field must be set before the
  // first push_back below.
  uint8_t* h = out.data();
  h[1] = mapped ? 1 : 0;
  // Adding 8 turns plain types 1 and 2 into their run-length forms 9 and 10.
  h[2] = static_cast<uint8_t>((mapped ? 1 : 2) + (rle ? 8 : 0));
  // Two little-endian bytes, because a full map of 256 entries does not fit in one: it is stored
  // as 0, 1.
  h[5] = static_cast<uint8_t>(colours);
  h[6] = static_cast<uint8_t>(colours >> 8);
  h[7] = mapped ? 24 : 0;
  h[12] = static_cast<uint8_t>(image->Width);
  h[13] = static_cast<uint8_t>(image->Width >> 8);
  h[14] = static_cast<uint8_t>(image->Height);
  h[15] = static_cast<uint8_t>(image->Height >> 8);
  h[16] = static_cast<uint8_t>(image->Bits);
  h[17] = image->Bits == 32 ? 8 : 0;  // bottom-left origin
  for (int i = 0; i < colours; ++i) {
    out.push_back(image->Palette[i].Blue);
    out.push_back(image->Palette[i].Green);
    out.push_back(image->Palette[i].Red);
  }
  const size_t lineBytes = static_cast<size_t>(image->Width) * bytes;
  // Rows go out bottom first to match the descriptor, whose top-to-bottom bit is left clear. Each
  // line is coded on its own, so no packet written here crosses a line end.
  for (int y = image->Height - 1; y >= 0; --y) {
    const uint8_t* row = imageRowTop(image, y);
    if (rle)
      encodeLine(row, static_cast<size_t>(image->Width), bytes, out);
    else
      out.insert(out.end(), row, row + lineBytes);
  }
  return QOV_IMG_OK;
}

}  // namespace

// Judges the file by its header and size alone, so a success does not mean the pixels will decode.
// On failure info is left untouched.
int tgaProbe(FileProbe& file, TgaInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  TgaLayout t;
  const int rc = parse(file.head(), file.size(), t);
  if (rc != QOV_IMG_OK) return rc;
  info->Width = t.width;
  info->Height = t.height;
  info->BitsPerPixel = t.depth;
  switch (t.kind) {
    case Kind::kMapped:
      info->ColourBits = t.depth;
      break;
    case Kind::kTrueColour:
      // Leaves the alpha or spare bits out: 32 bits per pixel give 24 and 16 give 15, while 15 and
      // 24 stand as they are.
      info->ColourBits = t.depth == 32 ? 24 : t.depth == 16 ? 15 : t.depth;
      break;
    case Kind::kGrey:
      info->ColourBits = 8;
      break;
  }
  info->AlphaBits = t.alphaBits;
  info->ImageType = t.type;
  return QOV_IMG_OK;
}

int tgaInfoMem(const uint8_t* data, size_t size, TgaInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return tgaProbe(f, info); });
}

int tgaLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha) {
  return load(file, image, alpha);
}

int tgaLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha) {
  return withBytes(data, size, [&](FileProbe& f) { return load(f, image, alpha); });
}

// Turns a failed allocation into a status code; out may then hold a partly built file.
int tgaEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out) {
  try {
    return encode(image, option, out);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

}  // namespace qov::image

QOV_API int32_t tgainfo(const char* name, TgaInfo* info) {
  // Refuses a null info before the file is looked at; tgaProbe() repeats the test for callers that
  // reach it directly.
  if (!info) return QOV_IMG_BADARG;
  return qov::image::withFile(name,
                              [&](qov::FileProbe& f) { return qov::image::tgaProbe(f, info); });
}

QOV_API int32_t loadtga(const char* name, ImageDesc* image) {
  return qov::image::withFile(
      name, [&](qov::FileProbe& f) { return qov::image::tgaLoad(f, image, nullptr); });
}

QOV_API int32_t loadtgawithalpha(const char* name, ImageDesc* image, ImageDesc* alpha) {
  // A caller who wants no alpha picture uses loadtga(), which passes null in its place.
  if (!alpha) return QOV_IMG_BADARG;
  return qov::image::withFile(
      name, [&](qov::FileProbe& f) { return qov::image::tgaLoad(f, image, alpha); });
}

// Option 0 writes plain pixels and 1 run-length packets; encode() refuses other values.
QOV_API int32_t savetga(const char* name, const ImageDesc* image, int32_t option) {
  return qov::image::writeEncoded(
      name, [&](std::vector<uint8_t>& out) { return qov::image::tgaEncode(image, option, out); });
}
