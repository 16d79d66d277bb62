#include "ginput/sources/gfile_detect.h"
#include "platform/pe/pe_resources.h"

#include <cstring>

#include "ginput/sources/source.h"
#include "platform/picture_limit.h"
#include "util/file_names.h"

namespace qov::ginput {

FileProbe* OpenContext::probe(const std::string& file) {
  auto [it, added] = probes_.try_emplace(file);
  if (added) it->second = FileProbe::open(file.c_str());
  return it->second.get();
}

std::unique_ptr<FileProbe> OpenContext::takeProbe(const std::string& file) {
  probe(file);
  auto it = probes_.find(file);
  std::unique_ptr<FileProbe> taken = std::move(it->second);
  probes_.erase(it);
  return taken;
}

namespace {

// Runs one kind's step on the name (with the kind's default extension when
// the name has none). On kOpened the kind is installed on the handle.
OpenResult tryKind(GFile& g, OpenContext& ctx, const GFileSource* kind) {
  const WorkingName working = kind->defaultExtension
                                  ? withDefaultExtension(ctx.given, kind->defaultExtension)
                                  : WorkingName{ctx.given, false};
  if (!working.fits()) return OpenResult::kDeclined;
  ctx.name = working.name;
  ctx.opened = working.name;
  const OpenResult result = kind->open(g, ctx);
  if (result == OpenResult::kOpened) g.Source = kind;
  return result;
}

// True when the step ends the chain: the kind took the name or failed the
// open.
bool decided(OpenResult r) {
  return r == OpenResult::kOpened || r == OpenResult::kFailed || r == OpenResult::kFailedReported;
}

// True when the file with this name can be read.
bool readable(OpenContext& ctx, const std::string& name) {
  return ctx.probe(name) != nullptr;
}

// The movie loop, between GIF and PNG: DirectShow, AVI, TIFF, JPEG and
// QuickTime, in an order that depends on the extension. Returns the deciding
// result, or kDeclined to go on with PNG.
OpenResult runMovieLoop(GFile& g, OpenContext& ctx) {
  const SourceChain& chain = sourceChain();
  enum class Step { kMedia, kTif, kJpeg, kQuickTime, kPng };
  // A ".mov"/".qt" name tries QuickTime before DirectShow and AVI.
  bool moviesFirst = false;
  bool mediaTried = false;
  Step step = Step::kMedia;
  if (extensionIs(ctx.given, ".jpg") || extensionIs(ctx.given, ".jpeg")) {
    step = Step::kTif;
  } else if (extensionIs(ctx.given, ".qt") || extensionIs(ctx.given, ".mov")) {
    moviesFirst = true;
    step = Step::kTif;
  }

  while (step != Step::kPng) {
    OpenResult r = OpenResult::kDeclined;
    switch (step) {
      case Step::kMedia: {
        mediaTried = true;
        if (decided(r = tryKind(g, ctx, chain.directShow))) return r;
        const WorkingName avi = withDefaultExtension(ctx.given, ".avi");
        if (avi.extensionAdded && !readable(ctx, avi.name)) {
          step = Step::kQuickTime;
          break;
        }
        QOVAVIInit();
        r = tryKind(g, ctx, chain.avi);
        if (decided(r)) return r;
        if (r == OpenResult::kDeclinedNoDecoder) {
          step = Step::kQuickTime;
        } else {
          step = moviesFirst ? Step::kPng : Step::kTif;
        }
        break;
      }
      case Step::kTif:
        if (decided(r = tryKind(g, ctx, chain.tif))) return r;
        step = Step::kJpeg;
        break;
      case Step::kJpeg:
        if (decided(r = tryKind(g, ctx, chain.jpeg))) return r;
        step = Step::kQuickTime;
        break;
      case Step::kQuickTime: {
        const WorkingName mov = withDefaultExtension(ctx.given, ".mov");
        if (mov.extensionAdded && !readable(ctx, mov.name)) {
          step = Step::kPng;
          break;
        }
        if (decided(r = tryKind(g, ctx, chain.quickTime))) return r;
        // A ".mov"/".qt" name that QuickTime refused still gets DirectShow
        // and AVI.
        step = (moviesFirst && !mediaTried) ? Step::kMedia : Step::kPng;
        break;
      }
      case Step::kPng:
        break;
    }
  }
  return OpenResult::kDeclined;
}

// Everything between the wave test and the sound-only step.
OpenResult detectPictures(GFile& g, OpenContext& ctx) {
  const SourceChain& chain = sourceChain();
  for (const GFileSource* kind : {chain.flic, chain.quintor, chain.zelk}) {
    const OpenResult r = tryKind(g, ctx, kind);
    if (decided(r)) return r;
  }
  if (platform::HasProgramFileExtension(ctx.given.c_str())) {
    const OpenResult r = tryKind(g, ctx, chain.programFile);
    if (decided(r)) return r;
  }
  if (const OpenResult r = tryKind(g, ctx, chain.rla); decided(r)) return r;

  QOVVICInit();
  for (const GFileSource* kind : {chain.bmp, chain.pcx, chain.tga, chain.gif}) {
    const OpenResult r = tryKind(g, ctx, kind);
    if (decided(r)) return r;
  }
  if (const OpenResult r = runMovieLoop(g, ctx); decided(r)) return r;
  return tryKind(g, ctx, chain.png);
}

bool isWave(std::span<const uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

OpenResult runChain(GFile& g, OpenContext& ctx) {
  const SourceChain& chain = sourceChain();
  // Lists and numbered sequences.
  for (const GFileSource* kind : {chain.sequence, chain.listFile}) {
    const OpenResult r = tryKind(g, ctx, kind);
    if (decided(r)) return r;
  }

  // A name with an extension must exist; a name without one is tried with
  // each step's default extension.
  if (hasExtension(ctx.given) && !readable(ctx, ctx.given)) return OpenResult::kFailed;

  const WorkingName wave = withDefaultExtension(ctx.given, ".wav");
  const FileProbe* waveProbe = wave.fits() ? ctx.probe(wave.name) : nullptr;
  if (!waveProbe || !isWave(waveProbe->head())) {
    if (const OpenResult r = detectPictures(g, ctx); decided(r)) return r;
  }
  if (const OpenResult r = tryKind(g, ctx, chain.soundOnly); decided(r)) return r;
  const OpenResult r = tryKind(g, ctx, chain.raw);
  return r == OpenResult::kDeclined ? OpenResult::kFailed : r;
}

}  // namespace

std::string pictureLimitMessage(uint64_t width, uint64_t height, uint64_t limit) {
  return "The picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is more than the limit of " + std::to_string(limit) +
         " pixels (MaxPixels in section \"QOV Video Tools\" of qov.ini).";
}

DetectResult detectSource(GFile& g, const DetectRequest& request, std::string& opened) {
  OpenContext ctx;
  ctx.given = request.name;
  ctx.playRateNum = request.playRateNum;
  ctx.playRateDen = request.playRateDen;
  ctx.callback = request.callback;
  const OpenResult r = runChain(g, ctx);
  if (r == OpenResult::kFailedReported) return DetectResult::kFailedReported;
  if (r != OpenResult::kOpened) return DetectResult::kFailed;

  // A small file may declare a picture no machine can hold.
  const uint64_t limit = platform::maxPicturePixels();
  if (uint64_t{g.SourceWidth} * g.SourceHeight > limit) {
    if (request.callback)
      request.callback(pictureLimitMessage(g.SourceWidth, g.SourceHeight, limit).c_str(), 2);
    if (g.Source && g.Source->close) g.Source->close(g);
    g.Source = nullptr;
    return DetectResult::kFailedReported;
  }
  opened = ctx.opened;
  return DetectResult::kFound;
}

}  // namespace qov::ginput
