#include "ginput/sources/gfile_stills.h"

#include <cstring>

#include "ginput/gfile_geometry.h"
#include "ginput/sources/gfile_names.h"
#include "qovutil/image.h"
#include "qovutil/qovfile.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

// Runs a probe; an exception out of the image layer counts as a refusal.
template <class Probe>
std::optional<StillImage> guarded(Probe&& probe) noexcept {
  try {
    return probe();
  } catch (...) {
    return std::nullopt;
  }
}

bool sideOk(int32_t side) {
  return side >= 1 && side <= kStillMaxSide;
}

StillImage still(uint32_t kind, const char* typeName, int32_t width, int32_t height, int32_t bits,
                 StillLoaderFn loader) {
  StillImage s;
  s.kind = kind;
  s.typeName = typeName;
  s.width = static_cast<uint32_t>(width);
  s.height = static_cast<uint32_t>(height);
  s.bits = bits;
  s.loader = loader;
  return s;
}

}  // namespace

std::optional<StillImage> probeBmp(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    BmpInfo info{};
    if (bmpinfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    return still(GFILE_KIND_BMP, "BMP still image", info.Width, info.Height, info.BitsPerPixel,
                 loadbmp);
  });
}

std::optional<StillImage> probePcx(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    PcxInfo info{};
    if (pcxinfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    return still(GFILE_KIND_PCX, "PCX still image", info.Width, info.Height, info.BitsPerPixel,
                 loadpcx);
  });
}

std::optional<StillImage> probeTga(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    TgaInfo info{};
    if (tgainfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    StillImage s = still(GFILE_KIND_TGA, "TGA still image", info.Width, info.Height,
                         info.BitsPerPixel, loadtga);
    if (info.ColourBits == 24 && info.AlphaBits == 8) s.alphaLoader = loadtgawithalpha;
    return s;
  });
}

std::optional<StillImage> probeGif(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    GifInfo info{};
    if (gifinfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (info.Frames != 1) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    return still(GFILE_KIND_GIF, "GIF still image", info.Width, info.Height, info.BitsPerPixel,
                 loadgif);
  });
}

std::optional<StillImage> probeTif(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    TiffInfo info{};
    if (tiffinfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (info.BitsPerSample < 2 || info.BitsPerSample > 15) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    StillImage s = still(GFILE_KIND_TIF, "TIF still image", info.Width, info.Height,
                         info.BitsPerPixel, loadtif);
    // Alpha comes with true colour only: RGB plus a fourth sample, or grey
    // (either polarity) plus a second sample.
    const bool trueColour = info.BitsPerPixel > 8;
    const bool rgba = info.SamplesPerPixel == 4 && info.Photometric == 2;
    const bool greyAlpha =
        info.SamplesPerPixel == 2 && (info.Photometric == 0 || info.Photometric == 1);
    if (trueColour && (rgba || greyAlpha)) s.alphaLoader = loadtifwithalpha;
    return s;
  });
}

std::optional<StillImage> probeJpeg(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    JpegInfo info{};
    if (jpeginfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    if (info.CodingType == -1) return std::nullopt;
    if (qovfilesize(name) >= kJpegMaxFileBytes) return std::nullopt;
    if (extensionIs(name, ".mov") || extensionIs(name, ".qt")) return std::nullopt;
    return still(GFILE_KIND_JPEG, "JPEG still image", info.Width, info.Height, info.BitsPerPixel,
                 loadjpg);
  });
}

std::optional<StillImage> probePng(const char* name) {
  return guarded([&]() -> std::optional<StillImage> {
    PngInfo info{};
    if (pnginfo(name, &info) != QOV_IMG_OK) return std::nullopt;
    if (!sideOk(info.Width) || !sideOk(info.Height)) return std::nullopt;
    return still(GFILE_KIND_PNG, "PNG still image", info.Width, info.Height, info.BitsPerPixel,
                 loadpng);
  });
}

void applyStillImage(GFile& g, const StillImage& s) {
  g.Kind = s.kind;
  qov::copyText(g.TypeName, s.typeName);
  g.SourceWidth = s.width;
  g.SourceHeight = s.height;
  g.StillLoader = s.loader;
  g.AlphaLoader = s.alphaLoader;
  g.HasAlpha = s.alphaLoader ? 1 : 0;
  g.Frames = 1;
  g.SourceRateNum = kStillRate.num;
  g.SourceRateDen = kStillRate.den;
  g.SourceDepth = s.bits <= 8 ? 8 : 24;
}

}  // namespace qov::ginput
