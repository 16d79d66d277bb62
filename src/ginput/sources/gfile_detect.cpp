#include "ginput/sources/gfile_detect.h"

#include <cstring>

#include "ginput/gfile_geometry.h"
#include "ginput/sources/gfile_names.h"
#include "ginput/sources/gfile_raw.h"
#include "ginput/sources/gfile_sources.h"
#include "ginput/sources/gfile_stills.h"
#include "qovutil/qovfile.h"
#include "rla/rla_reader.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

constexpr uint32_t kWaveReadBuffer = 1024;

// Runs one detection step; an exception thrown by a reader or platform layer
// counts as a failed step and the chain goes on.
template <class Step>
auto guarded(Step&& step, decltype(step()) onFault) noexcept -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    return onFault;
  }
}

// Runs `step` on the name with `extension` appended when it had none. On
// success `opened` takes the working name.
template <class Step>
bool tryWithDefault(const std::string& given, const char* extension, std::string& opened,
                    Step&& step) {
  const WorkingName working = withDefaultExtension(given, extension);
  if (!working.fits()) return false;
  if (!guarded([&] { return step(working.name); }, false)) return false;
  opened = working.name;
  return true;
}

bool tryStill(GFile& g, const std::string& given, const char* extension, std::string& opened,
              std::optional<StillImage> (*probe)(const char*)) {
  return tryWithDefault(given, extension, opened, [&](const std::string& name) {
    const std::optional<StillImage> still = probe(name.c_str());
    if (!still) return false;
    applyStillImage(g, *still);
    return true;
  });
}

bool openRla(GFile& g, const std::string& name) {
  RlaReader* reader = RlaOpen(name.c_str());
  if (!reader) return false;
  g.Rla = reader;
  g.Kind = GFILE_KIND_RLA;
  qov::copyText(g.TypeName, "RLA still image");
  g.Frames = 1;
  g.SourceRateNum = kStillRate.num;
  g.SourceRateDen = kStillRate.den;
  g.SourceWidth = reader->totalWidth;
  g.SourceHeight = reader->height;
  g.SourceDepth = 32;
  g.HasAlpha = 1;
  g.HasSound = 0;
  // Frames are 32-bit, so a row is four bytes per pixel.
  g.FramePitch = static_cast<int32_t>(reader->totalWidth * 4);
  return true;
}

// The movie loop, between GIF and PNG: DirectShow, AVI, TIFF, JPEG and
// QuickTime, in an order that depends on the extension. Returns true when a
// kind was found; false goes on to PNG.
bool runMovieLoop(GFile& g, const DetectRequest& request, const std::string& given,
                  std::string& opened) {
  // kPng leaves the loop; the chain goes on with PNG.
  enum class Step { kMedia, kTif, kJpeg, kQuickTime, kPng };
  // A ".mov"/".qt" name tries QuickTime before DirectShow and AVI.
  bool moviesFirst = false;
  bool mediaTried = false;
  Step step = Step::kMedia;
  if (extensionIs(given, ".jpg") || extensionIs(given, ".jpeg")) {
    step = Step::kTif;
  } else if (extensionIs(given, ".qt") || extensionIs(given, ".mov")) {
    moviesFirst = true;
    step = Step::kTif;
  }

  while (step != Step::kPng) {
    switch (step) {
      case Step::kMedia: {
        mediaTried = true;
        if (tryWithDefault(given, ".wmv", opened,
                           [&](const std::string& name) { return openDirectShowSource(g, name); }))
          return true;
        const WorkingName avi = withDefaultExtension(given, ".avi");
        if (avi.extensionAdded && !fileReadable(avi.name)) {
          step = Step::kQuickTime;
          break;
        }
        AviOutcome outcome = AviOutcome::kNoVideoStream;
        if (avi.fits()) {
          QOVAVIInit();
          outcome = guarded([&] { return openAviSource(g, avi.name); }, AviOutcome::kNoVideoStream);
        }
        if (outcome == AviOutcome::kOpened) {
          opened = avi.name;
          return true;
        }
        if (outcome == AviOutcome::kNoDecompressor) {
          step = Step::kQuickTime;
        } else {
          step = moviesFirst ? Step::kPng : Step::kTif;
        }
        break;
      }
      case Step::kTif:
        if (tryStill(g, given, ".tif", opened, probeTif)) return true;
        step = Step::kJpeg;
        break;
      case Step::kJpeg:
        if (tryStill(g, given, ".jpg", opened, probeJpeg)) return true;
        step = Step::kQuickTime;
        break;
      case Step::kQuickTime: {
        const WorkingName mov = withDefaultExtension(given, ".mov");
        if (mov.extensionAdded && !fileReadable(mov.name)) {
          step = Step::kPng;
          break;
        }
        if (tryWithDefault(given, ".mov", opened, [&](const std::string& name) {
              return openQuickTimeSource(g, name, request.playRateNum, request.playRateDen,
                                         request.callback);
            }))
          return true;
        // A ".mov"/".qt" name that QuickTime refused still gets DirectShow
        // and AVI.
        step = (moviesFirst && !mediaTried) ? Step::kMedia : Step::kPng;
        break;
      }
      case Step::kPng:
        break;
    }
  }
  return false;
}

// Everything between the wave test and the sound-only step.
bool detectPictures(GFile& g, const DetectRequest& request, const std::string& given,
                    std::string& opened) {
  if (guarded([&] { return openFlicSource(g, given, opened); }, false)) return true;
  if (tryWithDefault(given, ".qnt", opened,
                     [&](const std::string& name) { return openQuintorSource(g, name); }))
    return true;
  if (tryWithDefault(given, ".zlk", opened,
                     [&](const std::string& name) { return openZelkSource(g, name); }))
    return true;
  if ((extensionIs(given, ".EXE") || extensionIs(given, ".SCR")) &&
      guarded([&] { return openProgramFileSource(g, given, opened); }, false))
    return true;
  if (tryWithDefault(given, ".rla", opened,
                     [&](const std::string& name) { return openRla(g, name); }))
    return true;

  QOVVICInit();
  if (tryStill(g, given, ".bmp", opened, probeBmp)) return true;
  if (tryStill(g, given, ".pcx", opened, probePcx)) return true;
  if (tryStill(g, given, ".tga", opened, probeTga)) return true;
  if (tryStill(g, given, ".gif", opened, probeGif)) return true;
  if (runMovieLoop(g, request, given, opened)) return true;
  return tryStill(g, given, ".png", opened, probePng);
}

DetectResult fromListOutcome(ListOutcome outcome) {
  switch (outcome) {
    case ListOutcome::kOpened:
      return DetectResult::kFound;
    case ListOutcome::kFailedReported:
      return DetectResult::kFailedReported;
    default:
      return DetectResult::kFailed;
  }
}

}  // namespace

bool isWaveFile(const std::string& name) {
  QOVFile* f = QOVFileOpen(kWaveReadBuffer, name.c_str(), QOVFILE_READ);
  if (!f) return false;
  uint8_t head[12];
  const uint32_t got = QOVFileGetNB(f, head, sizeof head);
  QOVFileClose(f);
  return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

DetectResult detectSource(GFile& g, const DetectRequest& request, std::string& opened) {
  const std::string given = request.name;

  // Lists and numbered sequences.
  ListOutcome list = openSequenceSource(g, given, request.callback);
  if (list == ListOutcome::kNotList) list = openListFileSource(g, given, request.callback);
  if (list != ListOutcome::kNotList) {
    if (list == ListOutcome::kOpened) opened = given;
    return fromListOutcome(list);
  }

  // A name with an extension must exist; a name without one is tried with
  // each step's default extension.
  if (hasExtension(given) && !fileReadable(given)) return DetectResult::kFailed;

  const WorkingName wave = withDefaultExtension(given, ".wav");
  const bool isWave = wave.fits() && isWaveFile(wave.name);
  if (!isWave && detectPictures(g, request, given, opened)) return DetectResult::kFound;

  if (guarded([&] { return openSoundOnlySource(g, given, opened); }, false))
    return DetectResult::kFound;

  const WorkingName raw = withDefaultExtension(given, ".raw");
  if (raw.fits() && openRawFile(g, raw.name.c_str())) {
    opened = raw.name;
    return DetectResult::kFound;
  }
  return DetectResult::kFailed;
}

}  // namespace qov::ginput
