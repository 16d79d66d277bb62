// GIF through giflib, decoded from and encoded to memory. The loader delivers
// the first image of a file, placed on the logical screen, which is first
// filled with the background colour index.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"

namespace qov::image {
namespace {

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  static int read(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) return 0;
    const size_t take = std::min(static_cast<size_t>(n), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
  }
  bool atEnd() const { return pos >= size; }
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

bool skipImageData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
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
void screenSize(const GifFileType* gif, const GifImageDesc& first, int& width, int& height) {
  width = gif->SWidth;
  height = gif->SHeight;
  if (width <= 0 || height <= 0) {
    width = first.Left + first.Width;
    height = first.Top + first.Height;
  }
}

int colourBits(const GifFileType* gif, const GifImageDesc& first) {
  int bits = gif->SColorResolution;
  if (gif->SColorMap)
    bits = gif->SColorMap->BitsPerPixel;
  else if (first.ColorMap)
    bits = first.ColorMap->BitsPerPixel;
  return std::clamp(bits, 1, 8);
}

int decodeFirstImage(GifFileType* gif, const GifSource& source, ImageDesc* image) {
  PictureSink sink(image, nullptr);
  if (const int status = sink.begin(true)) return status;
  if (nextImage(gif, source) != Step::kImage) return QOV_IMG_BADFORMAT;
  const GifImageDesc desc = gif->Image;
  int width = 0, height = 0;
  screenSize(gif, desc, width, height);
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
      !decodableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4) ||
      !decodableSize(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height), 1))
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

int gifInfoMem(const uint8_t* data, size_t size, GifInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!data || size < 6) return QOV_IMG_BADFORMAT;
  GifSource source{data, size};
  GifReader reader(source);
  GifFileType* gif = reader.get();
  if (!gif) return reader.openStatus();
  GifInfo found{};
  GifImageDesc first{};
  for (;;) {
    const Step step = nextImage(gif, source);
    if (step == Step::kError) return QOV_IMG_BADFORMAT;
    if (step == Step::kEnd) break;
    if (found.Frames++ == 0) {
      // The first image's colour map is only alive until the next descriptor.
      first = gif->Image;
      found.BitsPerPixel = colourBits(gif, first);
      first.ColorMap = nullptr;
    }
    if (!skipImageData(gif)) return QOV_IMG_BADFORMAT;
  }
  if (found.Frames == 0) return QOV_IMG_BADFORMAT;
  screenSize(gif, first, found.Width, found.Height);
  if (found.Width < 1 || found.Height < 1 || found.Width > static_cast<int>(kMaxSide) ||
      found.Height > static_cast<int>(kMaxSide))
    return QOV_IMG_BADFORMAT;
  *info = found;
  return QOV_IMG_OK;
}

int gifLoadMem(const uint8_t* data, size_t size, ImageDesc* image) {
  if (!data || size < 6) return QOV_IMG_BADFORMAT;
  GifSource source{data, size};
  GifReader reader(source);
  if (!reader.get()) return reader.openStatus();
  return decodeFirstImage(reader.get(), source, image);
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
  return withFileBytes(
      name, [&](const uint8_t* data, size_t size) { return gifInfoMem(data, size, info); });
}

QOV_API int32_t loadgif(const char* name, ImageDesc* image) {
  return withFileBytes(
      name, [&](const uint8_t* data, size_t size) { return gifLoadMem(data, size, image); });
}

QOV_API int32_t savegif(const char* name, const ImageDesc* image) {
  return writeEncoded(name, [&](std::vector<uint8_t>& out) { return gifEncode(image, out); });
}
