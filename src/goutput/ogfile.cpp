// The graphics output handle: creation (kind, names, overwrite question) and
// the exported entry points, which hand each frame to the kind's writer.
#include <cstring>
#include <string>

#include "goutput/ogfile_avi.h"
#include "goutput/ogfile_flic.h"
#include "goutput/ogfile_kind.h"
#include "goutput/ogfile_messages.h"
#include "goutput/ogfile_naming.h"
#include "goutput/ogfile_stills.h"
#include "qovutil/memory.h"
#include "qovutil/ogfile.h"
#include "qovutil/strings.h"
#include "util/text_field.h"

namespace qov::goutput {
namespace {

// File-name buffers of the name helpers hold QOV_NAME_BYTES.
constexpr size_t kNameBuffer = QOV_NAME_BYTES;

bool fitsOutputName(const std::string& name) {
  return name.size() < sizeof(OGFile::OutputName);
}

bool createStills(OGFile* o, const char* name, uint32_t kind, const std::string& extension,
                  uint32_t flags) {
  const bool eightBit = !o->Output24;
  o->Kind = kind;
  o->BitsPerPixel = stillBits(kind, eightBit);
  if (kind == OGFILE_KIND_JPEG) o->JPEGQuality = jpegQualityFromProfile();

  copyText(o->OutputName, name);
  o->StemLength = static_cast<uint32_t>(stemLength(name, extension));
  o->NumberDigits = numberDigits(o->FrameCount);
  // The numbered names of every expected frame must fit the name field, as
  // the output name itself does.
  const uint32_t last = o->FrameCount ? o->FrameCount - 1 : 0;
  if (!fitsOutputName(stillFileName(o, last))) {
    report(o, kNameTooLong, kCodeError);
    return false;
  }

  if (!createStillImage(o)) return false;
  // Nothing is written before the first frame; every numbered name the
  // frames will take is one an existing picture could be lost to.
  return mayReplaceAll(o, existingStills(o), flags);
}

bool create(OGFile* o, QOVWindow owner, const char* name, uint32_t flags) {
  const bool quietUnsupported = (flags & OGFILE_DIALOG) != 0;
  if (!name || !name[0]) {
    if (!quietUnsupported) report(o, kUnsupported, kCodeError);
    return false;
  }
  if (!fitsOutputName(name)) {
    report(o, kNameTooLong, kCodeError);
    return false;
  }

  char extension[kNameBuffer];
  copyText(extension, name);
  GetFilePieces(extension, 0, 0, 0, 1);
  const std::optional<uint32_t> kind = chooseKind(extension, !o->Output24);
  if (!kind) {
    if (!quietUnsupported) report(o, kUnsupported, kCodeError);
    return false;
  }

  switch (*kind) {
    case OGFILE_KIND_FLIC:
      o->Kind = OGFILE_KIND_FLIC;
      if (!fitsOutputName(flicFileName(name))) {
        report(o, kNameTooLong, kCodeError);
        return false;
      }
      // Asked about the file the writer really makes (it adds ".flc" to a
      // name without an extension).
      if (!mayReplace(o, flicFileName(name).c_str(), flags)) return false;
      if (!createFlic(o, name)) return false;
      copyText(o->Description, name);
      break;
    case OGFILE_KIND_AVI:
      o->Kind = OGFILE_KIND_AVI;
      if (!createAvi(o, owner, name, flags)) return false;
      break;
    default:
      return createStills(o, name, *kind, extension, flags);
  }
  copyText(o->OutputName, name);
  return true;
}

// Frees everything the handle owns, then the handle.
void release(OGFile* o) {
  if (o->Flic) closeFlic(o);
  utilfree(o->FlicFrame);
  closeStills(o);
  releaseAvi(o);
  std::memset(o, 0, sizeof(*o));
  utilfree(o);
}

}  // namespace
}  // namespace qov::goutput

using namespace qov::goutput;

QOV_API OGFile* OGFileCreate(QOVWindow owner, const char* name, uint32_t frameCount,
                             uint32_t rateNum, uint32_t rateDen, uint32_t width, uint32_t height,
                             int32_t sourcePitch, MessageCallback callback, uint32_t flags,
                             uint32_t pixelFormat) {
  auto* o = static_cast<OGFile*>(utilmalloc(sizeof(OGFile)));
  if (!o) {
    if (callback) callback(kOutOfMemory, kCodeError);
    return nullptr;
  }
  std::memset(o, 0, sizeof(*o));
  o->Width = width;
  o->Height = height;
  o->FrameCount = frameCount;
  o->RateNum = rateNum;
  o->RateDen = rateDen;
  o->SourcePitch = sourcePitch;
  o->Callback = callback;
  // Only whether the format bits are 0 matters: 32-bit frames or palettised.
  const bool eightBit = (pixelFormat & 7) != 0;
  o->Output24 = eightBit ? 0 : 1;
  o->BitsPerPixel = eightBit ? 8 : 24;

  if (!create(o, owner, name, flags)) {
    release(o);
    return nullptr;
  }
  return o;
}

QOV_API void OGFilePut(OGFile* o, const void* pixels, const uint8_t* palette) {
  if (!o) return;
  if (!pixels) {
    o->Error = 1;
    return;
  }
  switch (o->Kind) {
    case OGFILE_KIND_FLIC:
      putFlic(o, static_cast<const uint8_t*>(pixels), palette);
      break;
    case OGFILE_KIND_AVI:
      putAvi(o, pixels, palette);
      break;
    default:
      putStill(o, pixels, palette);
      break;
  }
}

QOV_API uint32_t OGFilePutSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (!o || o->Kind != OGFILE_KIND_AVI) return 0;
  return aviSoundAmount(o, rate, bits, channels);
}

QOV_API void OGFilePutSound(OGFile* o, const void* data, uint32_t bytes) {
  if (!o || o->Kind != OGFILE_KIND_AVI) return;
  putAviSound(o, data, bytes);
}

QOV_API uint8_t OGFilePresetCompression(const char* compressor, int32_t quality) {
  if (!compressor) {
    presetAviChoice(std::nullopt);
    return 1;
  }
  const qov::avi::CompressorInfo* info = qov::avi::findCompressor(compressor);
  if (!info) return 0;
  presetAviChoice(AviChoice{info->kind, quality});
  return 1;
}

QOV_API uint64_t OGFileClose(OGFile* o) {
  if (!o) return 0;
  uint64_t bytes = 0;
  switch (o->Kind) {
    case OGFILE_KIND_FLIC:
      bytes = closeFlic(o);
      break;
    case OGFILE_KIND_AVI:
      bytes = closeAvi(o);
      break;
    default:
      bytes = o->BytesWritten;
      break;
  }
  reportWriteFailure(o);
  release(o);
  return bytes;
}
