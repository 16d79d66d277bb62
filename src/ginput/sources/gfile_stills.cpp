// Still images as graphics sources: BMP, PCX, TGA, GIF, TIFF, JPEG and PNG
// through the image layer. Each kind's step asks the layer's probe about the
// file and applies the kind's acceptance rules; the read loads the picture
// again on every read, into an image one pixel wider than the source, and
// builds a 32-bit frame with its alpha plane when alpha is kept.
//
// The image layer is platform code: whatever it throws counts as a refusal
// during detection and as a failed load while reading.
#include <algorithm>
#include <cstring>
#include <optional>

#include "ginput/gfile_geometry.h"
#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "platform/image/image_probe.h"
#include "qovutil/image.h"
#include "qovutil/memory.h"
#include "util/file_names.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

// Largest still-image side any of the formats can hold.
constexpr int32_t kStillMaxSide = 65535;
// A JPEG file of this many bytes or more is left to the movie readers.
constexpr uint64_t kJpegMaxFileBytes = 1500000;

// What a probe found: enough to fill the handle.
struct StillImage {
  uint32_t kind = 0;
  const char* typeName = "";
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bits = 0;  // bits per pixel as the file stores them
  StillLoaderFn loader = nullptr;
  AlphaLoaderFn alphaLoader = nullptr;  // set when the image carries alpha
};

bool sideOk(int32_t side) {
  return side >= 1 && side <= kStillMaxSide;
}

// Asks the image layer's probe about the file's first bytes (it reads on
// only when the file is of its format) and describes the still it found as
// `kind`; a layer that throws refuses. `info` keeps what the probe said.
template <class Info>
std::optional<StillImage> describeAs(OpenContext& ctx, int (*probe)(FileProbe&, Info*), Info& info,
                                     uint32_t kind, const char* typeName, StillLoaderFn loader) {
  FileProbe* file = ctx.probe();
  if (!file) return std::nullopt;
  try {
    if (probe(*file, &info) != QOV_IMG_OK) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
  StillImage s;
  s.kind = kind;
  s.typeName = typeName;
  s.width = static_cast<uint32_t>(info.Width);
  s.height = static_cast<uint32_t>(info.Height);
  s.bits = info.BitsPerPixel;
  s.loader = loader;
  return s;
}

std::optional<StillImage> describeBmp(OpenContext& ctx) {
  BmpInfo info{};
  return describeAs(ctx, image::bmpProbe, info, GFILE_KIND_BMP, "BMP still image", loadbmp);
}

std::optional<StillImage> describePcx(OpenContext& ctx) {
  PcxInfo info{};
  return describeAs(ctx, image::pcxProbe, info, GFILE_KIND_PCX, "PCX still image", loadpcx);
}

std::optional<StillImage> describeTga(OpenContext& ctx) {
  TgaInfo info{};
  auto s = describeAs(ctx, image::tgaProbe, info, GFILE_KIND_TGA, "TGA still image", loadtga);
  if (s && info.ColourBits == 24 && info.AlphaBits == 8) s->alphaLoader = loadtgawithalpha;
  return s;
}

// Only a GIF of exactly one frame is a still image.
std::optional<StillImage> describeGif(OpenContext& ctx) {
  GifInfo info{};
  auto s = describeAs(ctx, image::gifProbe, info, GFILE_KIND_GIF, "GIF still image", loadgif);
  if (s && info.Frames != 1) return std::nullopt;
  return s;
}

// Bits per sample 2-15 only.
std::optional<StillImage> describeTif(OpenContext& ctx) {
  TiffInfo info{};
  auto s = describeAs(ctx, image::tiffProbe, info, GFILE_KIND_TIF, "TIF still image", loadtif);
  if (!s || info.BitsPerSample < 2 || info.BitsPerSample > 15) return std::nullopt;
  // Alpha comes with true colour only: RGB plus a fourth sample, or grey
  // (either polarity) plus a second sample.
  const bool trueColour = info.BitsPerPixel > 8;
  const bool rgba = info.SamplesPerPixel == 4 && info.Photometric == 2;
  const bool greyAlpha =
      info.SamplesPerPixel == 2 && (info.Photometric == 0 || info.Photometric == 1);
  if (trueColour && (rgba || greyAlpha)) s->alphaLoader = loadtifwithalpha;
  return s;
}

// Refused at kJpegMaxFileBytes or more, for an unusable coding type, and for
// names ending ".mov" or ".qt".
std::optional<StillImage> describeJpeg(OpenContext& ctx) {
  JpegInfo info{};
  auto s = describeAs(ctx, image::jpegProbe, info, GFILE_KIND_JPEG, "JPEG still image", loadjpg);
  if (!s || info.CodingType == -1) return std::nullopt;
  if (ctx.probe()->size() >= kJpegMaxFileBytes) return std::nullopt;
  if (extensionIs(ctx.name, ".mov") || extensionIs(ctx.name, ".qt")) return std::nullopt;
  return s;
}

std::optional<StillImage> describePng(OpenContext& ctx) {
  PngInfo info{};
  return describeAs(ctx, image::pngProbe, info, GFILE_KIND_PNG, "PNG still image", loadpng);
}

// Fills the handle from a probe result: kind, type name, size, loaders,
// alpha, and the results common to every still image (one frame at 15/1,
// source depth 8 for files of 8 bits or fewer, else 24).
template <std::optional<StillImage> (*Describe)(OpenContext&)>
OpenResult openStill(GFile& g, OpenContext& ctx) {
  const std::optional<StillImage> s = Describe(ctx);
  if (!s) return OpenResult::kDeclined;
  g.Kind = s->kind;
  qov::copyText(g.TypeName, s->typeName);
  g.SourceWidth = s->width;
  g.SourceHeight = s->height;
  g.StillLoader = s->loader;
  g.AlphaLoader = s->alphaLoader;
  g.HasAlpha = s->alphaLoader ? 1 : 0;
  g.Frames = 1;
  g.SourceRateNum = kStillRate.num;
  g.SourceRateDen = kStillRate.den;
  g.SourceDepth = s->bits <= 8 ? 8 : 24;
  return OpenResult::kOpened;
}

// ---- reading ------------------------------------------------------------------

uint8_t* topRow(const ImageDesc& image) {
  return image.Pixels + static_cast<ptrdiff_t>(image.Height - 1) * image.Pitch;
}

// Colour and alpha side by side in one 32-bit top-down frame.
void buildRgbaFrame(const GFile& g, const ImageDesc& image, const ImageDesc& alpha) {
  constexpr uint32_t kChunk = 256;
  const uint32_t w = g.SourceWidth;
  const FrameView colour{
      topRow(image),  -image.Pitch, w, g.SourceHeight, static_cast<uint32_t>(image.Bits),
      g.SourcePalette};
  uint32_t pixels[kChunk];
  for (uint32_t y = 0; y < g.SourceHeight; ++y) {
    uint8_t* dst = g.RgbaFrame + size_t{4} * w * y;
    const uint8_t* a = topRow(alpha) - static_cast<ptrdiff_t>(alpha.Pitch) * y;
    for (uint32_t x0 = 0; x0 < w; x0 += kChunk) {
      const uint32_t n = std::min(kChunk, w - x0);
      fetchRow(colour, y, x0, n, pixels);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i;
        store32(dst + 4 * size_t{x}, (pixels[i] & 0x00FFFFFFu) | (uint32_t{a[x]} << 24));
      }
    }
  }
}

ReadResult readStill(GFile& g, const FrameSettings&) {
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  const bool withAlpha = g.KeepAlpha && g.AlphaLoader;
  const uint64_t rgbaBytes = uint64_t{w} * h * 4;

  // The picture is loaded into new images; the previous ones (which may hold
  // the frame at hand) are released only once the load has worked.
  ImageDesc image{};
  ImageDesc alpha{};
  bool ok = w && h &&
            allocimage(&image, static_cast<int32_t>(w + 1), static_cast<int32_t>(h),
                       static_cast<int32_t>(g.NativeDepth)) == QOV_IMG_OK;
  if (ok && withAlpha) {
    ok = allocimage(&alpha, static_cast<int32_t>(w), static_cast<int32_t>(h), 8) == QOV_IMG_OK;
    if (ok && !g.RgbaFrame && rgbaBytes < 0xFFFFFFFFu)
      g.RgbaFrame = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(rgbaBytes)));
    ok = ok && g.RgbaFrame;
  }
  if (!ok) {
    freeimage(&image);
    freeimage(&alpha);
    return outOfMemory();
  }

  int32_t status = QOV_IMG_BADARG;
  try {
    if (withAlpha) {
      status = g.AlphaLoader(g.Name, &image, &alpha);
    } else if (g.StillLoader) {
      status = g.StillLoader(g.Name, &image);
    }
  } catch (...) {
    status = QOV_IMG_BADFORMAT;
  }
  // A loader that gives up on the file (it went missing, or is damaged past
  // reading) is treated like one that crashed on it.
  if (status != QOV_IMG_OK) {
    freeimage(&image);
    freeimage(&alpha);
    return failed(CrashSite::kStill);
  }

  freeimage(&g.ImageDesc);
  freeimage(&g.AlphaImageDesc);
  g.ImageDesc = image;
  g.AlphaImageDesc = alpha;

  uint8_t changed = 0;
  if (image.Bits <= 8 && image.Palette) {
    uint8_t palette[768];
    for (uint32_t i = 0; i < 256; ++i) {
      palette[3 * i] = image.Palette[i].Red;
      palette[3 * i + 1] = image.Palette[i].Green;
      palette[3 * i + 2] = image.Palette[i].Blue;
    }
    changed = takeSourcePalette(g, palette);
  }
  g.FrameBytes = g.AllFrames ? static_cast<uint32_t>(g.FileSize / g.AllFrames) : 0;

  if (withAlpha) {
    buildRgbaFrame(g, g.ImageDesc, g.AlphaImageDesc);
    return picture({g.RgbaFrame, static_cast<int32_t>(w * 4), 32, w, h, g.SourcePalette}, changed);
  }
  return picture({topRow(g.ImageDesc), -g.ImageDesc.Pitch, static_cast<uint32_t>(g.ImageDesc.Bits),
                  w, h, g.SourcePalette},
                 changed);
}

void closeStill(GFile& g) {
  if (g.ImageDesc.Pixels) freeimage(&g.ImageDesc);
  if (g.AlphaImageDesc.Pixels) freeimage(&g.AlphaImageDesc);
  releaseBuffer(g.RgbaFrame);
}

}  // namespace

#define QOV_STILL_SOURCE(var, label, extension, describe)                 \
  extern const GFileSource var {                                          \
    label, extension, openStill<describe>, readStill, nullptr, closeStill \
  }

QOV_STILL_SOURCE(kBmpSource, "BMP", ".bmp", describeBmp);
QOV_STILL_SOURCE(kPcxSource, "PCX", ".pcx", describePcx);
QOV_STILL_SOURCE(kTgaSource, "TGA", ".tga", describeTga);
QOV_STILL_SOURCE(kGifSource, "GIF", ".gif", describeGif);
QOV_STILL_SOURCE(kTifSource, "TIFF", ".tif", describeTif);
QOV_STILL_SOURCE(kJpegSource, "JPEG", ".jpg", describeJpeg);
QOV_STILL_SOURCE(kPngSource, "PNG", ".png", describePng);

#undef QOV_STILL_SOURCE

}  // namespace qov::ginput
