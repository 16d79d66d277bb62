// GIF: the probe walks the block structure itself (the frame count needs the
// whole file, so it goes through a small buffer, stepping over data
// blocks); the loader decodes the first image through giflib, reading the
// file as a stream, and delivers it placed on the logical screen, which is
// first filled with the background colour index. The writer encodes to
// memory through giflib.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"

namespace qov::image {
namespace {

constexpr uint8_t kImageRecord = 0x2C;
constexpr uint8_t kExtensionRecord = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr size_t kScreenBytes = 13;  // signature and logical screen descriptor
constexpr size_t kImageDescBytes = 9;
// Pixels have at most 8 bits, so a larger LZW minimum code size is corrupt
// (giflib refuses it).
constexpr int kMaxCodeSize = 8;

bool hasGifSignature(std::span<const uint8_t> head) {
  return head.size() >= 6 && std::memcmp(head.data(), "GIF", 3) == 0;
}

// giflib's input: the file as a stream.
struct GifSource {
  FileStream stream;

  static int read(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) return 0;
    return static_cast<int>(s->stream.readSome(out, static_cast<size_t>(n)));
  }
  bool atEnd() const { return stream.atEnd(); }
};

// An open giflib decoder, closed when it goes away.
class GifReader {
 public:
  explicit GifReader(GifSource& source) { gif_ = DGifOpen(&source, GifSource::read, &error_); }
  ~GifReader() {
    if (gif_) DGifCloseFile(gif_, &error_);
  }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  GifFileType* get() const { return gif_; }
  int openStatus() const {
    return error_ == D_GIF_ERR_NOT_ENOUGH_MEM ? QOV_IMG_NOMEM : QOV_IMG_BADFORMAT;
  }

 private:
  GifFileType* gif_ = nullptr;
  int error_ = 0;
};

bool skipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

enum class Step { kImage, kEnd, kError };

// Steps over extensions up to the next image descriptor (read into
// gif->Image) or the end of the file. A file that stops cleanly between
// records, without its trailer, ends there.
Step nextImage(GifFileType* gif, const GifSource& source) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR)
      return source.atEnd() ? Step::kEnd : Step::kError;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        return DGifGetImageDesc(gif) == GIF_ERROR ? Step::kError : Step::kImage;
      case EXTENSION_RECORD_TYPE:
        if (!skipExtension(gif)) return Step::kError;
        break;
      case TERMINATE_RECORD_TYPE:
        return Step::kEnd;
      default:
        return Step::kError;
    }
  }
}

// A screen of zero size (written by some encoders) takes the extent of the
// first image.
void screenSize(int screenWidth, int screenHeight, const GifImageDesc& first, int& width,
                int& height) {
  width = screenWidth;
  height = screenHeight;
  if (width <= 0 || height <= 0) {
    width = first.Left + first.Width;
    height = first.Top + first.Height;
  }
}

// Steps over a sequence of data sub-blocks up to its terminator.
bool skipSubBlocks(FileStream& s) {
  for (;;) {
    const uint8_t n = s.u8();
    if (!s.ok()) return false;
    if (n == 0) return true;
    s.skip(n);
    if (!s.ok()) return false;
  }
}

// Steps over a colour table of 2^(flags & 7 + 1) entries when the flags say
// there is one; its size in bits per entry, or 0 for none.
int skipColourTable(FileStream& s, uint8_t flags) {
  if (!(flags & 0x80)) return 0;
  const int bits = (flags & 7) + 1;
  s.skip(3u << bits);
  return bits;
}

// What the probe learns from the block walk.
struct GifOutline {
  int screenWidth = 0, screenHeight = 0;
  int frames = 0;
  GifImageDesc first{};
  int firstBits = 0;  // colour bits of the first image's table (1-8)
};

// Walks the file's blocks as giflib does when it reads them one by one: the
// same records are refused, and a file that stops cleanly between records,
// without its trailer, ends there.
int walkBlocks(FileProbe& file, GifOutline& o) {
  FileStream s(file, 0, file.size(), FileStream::kProbeBuffer);
  uint8_t screen[kScreenBytes];
  if (!s.read(screen, sizeof screen)) return QOV_IMG_BADFORMAT;
  o.screenWidth = loadLe16(screen + 6);
  o.screenHeight = loadLe16(screen + 8);
  const int resolution = ((screen[10] >> 4) & 7) + 1;
  const int globalBits = skipColourTable(s, screen[10]);
  if (!s.ok()) return QOV_IMG_BADFORMAT;
  while (!s.atEnd()) {
    const uint8_t record = s.u8();
    if (record == kTrailer) break;
    if (record == kExtensionRecord) {
      s.u8();  // label
      if (!s.ok() || !skipSubBlocks(s)) return QOV_IMG_BADFORMAT;
      continue;
    }
    // An unknown last byte reads as a clean end, as in giflib.
    if (record != kImageRecord) return s.atEnd() ? QOV_IMG_OK : QOV_IMG_BADFORMAT;
    uint8_t d[kImageDescBytes];
    if (!s.read(d, sizeof d)) return QOV_IMG_BADFORMAT;
    const int localBits = skipColourTable(s, d[8]);
    const uint8_t codeSize = s.u8();
    if (!s.ok() || codeSize > kMaxCodeSize) return QOV_IMG_BADFORMAT;
    if (o.frames++ == 0) {
      o.first.Left = loadLe16(d);
      o.first.Top = loadLe16(d + 2);
      o.first.Width = loadLe16(d + 4);
      o.first.Height = loadLe16(d + 6);
      o.firstBits = globalBits ? globalBits : localBits ? localBits : resolution;
    }
    if (!skipSubBlocks(s)) return QOV_IMG_BADFORMAT;
  }
  return QOV_IMG_OK;
}

int decodeFirstImage(GifFileType* gif, const GifSource& source, ImageDesc* image) {
  PictureSink sink(image, nullptr);
  if (const int status = sink.begin(true)) return status;
  if (nextImage(gif, source) != Step::kImage) return QOV_IMG_BADFORMAT;
  const GifImageDesc desc = gif->Image;
  int width = 0, height = 0;
  screenSize(gif->SWidth, gif->SHeight, desc, width, height);
  // The descriptor's fields are 16-bit words, so only zero sizes are wrong
  // there; a screen taken from the image may reach past 65535. The image,
  // which may reach past the screen, is decoded whole, so it counts against
  // the picture limit too.
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 || width <= 0 ||
      height <= 0 || width > static_cast<int>(kMaxSide) || height > static_cast<int>(kMaxSide))
    return QOV_IMG_BADFORMAT;
  if (const int status = pictureStatus(static_cast<uint64_t>(width), static_cast<uint64_t>(height)))
    return status;
  if (pictureStatus(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height)) !=
      QOV_IMG_OK)
    return QOV_IMG_BADFORMAT;

  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (map && map->Colors) {
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
      sink.setPaletteEntry(i, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
  } else {
    // No colour table at all: a grey ramp stands in.
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      sink.setPaletteEntry(i, v, v, v);
    }
  }

  const auto background = static_cast<uint8_t>(gif->SBackGroundColor);
  std::vector<uint8_t> row(static_cast<size_t>(width), background);
  for (int y = 0; y < height; ++y)
    if (y < desc.Top || y >= desc.Top + desc.Height) sink.putIndexRow(y, row.data(), width);

  // Interlaced images store rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ...
  // then the odd rows.
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
  const int visible = std::clamp(width - desc.Left, 0, desc.Width);
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (int r = start; r < desc.Height; r += step) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return QOV_IMG_BADFORMAT;
      const int y = desc.Top + r;
      if (y >= height) continue;
      std::fill(row.begin(), row.end(), background);
      std::copy_n(line.begin(), visible, row.begin() + std::min(desc.Left, width));
      sink.putIndexRow(y, row.data(), width);
    }
  }
  return QOV_IMG_OK;
}

struct GifSink {
  std::vector<uint8_t>* out;
  static int write(GifFileType* gif, const GifByteType* data, int n) {
    auto* s = static_cast<GifSink*>(gif->UserData);
    if (n <= 0) return 0;
    try {
      s->out->insert(s->out->end(), data, data + n);
    } catch (...) {
      return 0;
    }
    return n;
  }
};

}  // namespace

int gifProbe(FileProbe& file, GifInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!hasGifSignature(file.head())) return QOV_IMG_BADFORMAT;
  GifOutline o;
  if (const int status = walkBlocks(file, o)) return status;
  if (o.frames == 0) return QOV_IMG_BADFORMAT;
  GifInfo found{};
  found.Frames = o.frames;
  found.BitsPerPixel = std::clamp(o.firstBits, 1, 8);
  screenSize(o.screenWidth, o.screenHeight, o.first, found.Width, found.Height);
  if (found.Width < 1 || found.Height < 1 || found.Width > static_cast<int>(kMaxSide) ||
      found.Height > static_cast<int>(kMaxSide))
    return QOV_IMG_BADFORMAT;
  *info = found;
  return QOV_IMG_OK;
}

int gifInfoMem(const uint8_t* data, size_t size, GifInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return gifProbe(f, info); });
}

int gifLoad(FileProbe& file, ImageDesc* image) {
  if (!hasGifSignature(file.head())) return QOV_IMG_BADFORMAT;
  GifSource source{FileStream(file, 0, file.size(), FileStream::kLoadBuffer)};
  GifReader reader(source);
  if (!reader.get()) return reader.openStatus();
  return decodeFirstImage(reader.get(), source, image);
}

int gifLoadMem(const uint8_t* data, size_t size, ImageDesc* image) {
  return withBytes(data, size, [&](FileProbe& f) { return gifLoad(f, image); });
}

int gifEncode(const ImageDesc* image, std::vector<uint8_t>& out) {
  out.clear();
  if (!writableImage(image)) return QOV_IMG_BADARG;
  if (image->Bits != 8) return QOV_IMG_BADARG;
  const int width = image->Width;
  const int height = image->Height;

  // The colour table is a power of two long and covers every index in use.
  int maxIndex = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = imageRowTop(image, y);
    maxIndex = std::max<int>(maxIndex, *std::max_element(row, row + width));
  }
  const int needed = std::clamp(std::max(image->Colours, maxIndex + 1), 2, 256);
  int bits = 1;
  while ((1 << bits) < needed)
    ++bits;
  GifColorType colours[256];
  for (int i = 0; i < (1 << bits); ++i)
    colours[i] = {image->Palette[i].Red, image->Palette[i].Green, image->Palette[i].Blue};
  ColorMapObject* map = GifMakeMapObject(1 << bits, colours);
  if (!map) return QOV_IMG_NOMEM;

  GifSink sink{&out};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, GifSink::write, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return QOV_IMG_WRITE;
  }
  // EGifPutScreenDesc keeps a copy of the map.
  bool ok = EGifPutScreenDesc(gif, width, height, bits, 0, map) != GIF_ERROR;
  GifFreeMapObject(map);
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int y = 0; ok && y < height; ++y) {
    std::memcpy(line.data(), imageRowTop(image, y), line.size());
    ok = EGifPutLine(gif, line.data(), width) != GIF_ERROR;
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  return ok ? QOV_IMG_OK : QOV_IMG_WRITE;
}

}  // namespace qov::image

using namespace qov::image;

QOV_API int32_t gifinfo(const char* name, GifInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return withFile(name, [&](qov::FileProbe& f) { return gifProbe(f, info); });
}

QOV_API int32_t loadgif(const char* name, ImageDesc* image) {
  return withFile(name, [&](qov::FileProbe& f) { return gifLoad(f, image); });
}

QOV_API int32_t savegif(const char* name, const ImageDesc* image) {
  return writeEncoded(name, [&](std::vector<uint8_t>& out) { return gifEncode(image, out); });
}
