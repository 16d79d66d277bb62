/*
 * Saves each frame as a picture of its own, using one image buffer for the whole run.
 * createStillImage allocates the buffer, putStill converts a frame into it and saves it under the
 * name for NextFrame, and closeStills frees it. existingStills finds the pictures a run would
 * replace and builds names with the same stillFileName as the writing does, so the two agree.
 * OutputName, StemLength, NumberDigits and FrameCount have to be set before that search.
 */
#include "goutput/ogfile_stills.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "goutput/ogfile_messages.h"
#include "goutput/ogfile_naming.h"
#include "platform/profile.h"
#include "qovutil/gfile.h"
#include "qovutil/qovfile.h"
#include "util/text_field.h"

namespace qov::goutput {
namespace {

constexpr int32_t kDefaultJpegQuality = 100;

// Row `row` (0 = top) of the caller's frame; pitches may be negative.
const uint8_t* sourceRow(const OGFile* o, const void* pixels, uint32_t row,
                         uint32_t bytesPerPixel) {
  // SourcePitch counts pixels: 640 with 4 bytes each gives a step of 2560, so row 2 starts 5120
  // bytes in. The signed type lets a negative pitch step backwards.
  const ptrdiff_t step = static_cast<ptrdiff_t>(o->SourcePitch) * bytesPerPixel;
  return static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(row) * step;
}

uint8_t* imageRow(const OGFile* o, uint32_t row) {
  return o->ImageTop + static_cast<ptrdiff_t>(row) * o->ImagePitch;
}

// The first three bytes of a pixel keep their order, and the fourth is dropped.
void fillFrom32(OGFile* o, const void* pixels) {
  for (uint32_t y = 0; y < o->Height; ++y) {
    const uint8_t* s = sourceRow(o, pixels, y, 4);
    uint8_t* d = imageRow(o, y);
    for (uint32_t x = 0; x < o->Width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

// For 8-bit frames going to a kind that is written in true colour, which is TGA. Each index is
// looked up in the red, green, blue palette and stored in reverse order.
void fillFrom8As24(OGFile* o, const void* pixels) {
  for (uint32_t y = 0; y < o->Height; ++y) {
    const uint8_t* s = sourceRow(o, pixels, y, 1);
    uint8_t* d = imageRow(o, y);
    for (uint32_t x = 0; x < o->Width; ++x, d += 3) {
      const uint8_t* rgb = o->Palette + 3 * s[x];
      d[0] = rgb[2];
      d[1] = rgb[1];
      d[2] = rgb[0];
    }
  }
}

void fillFrom8(OGFile* o, const void* pixels) {
  for (uint32_t y = 0; y < o->Height; ++y)
    std::memcpy(imageRow(o, y), sourceRow(o, pixels, y, 1), o->Width);
  // Copied again for each frame, because any frame may bring a new palette.
  for (int i = 0; i < 256; ++i) {
    QOVRgbQuad& q = o->Image.Palette[i];
    q.Red = o->Palette[3 * i];
    q.Green = o->Palette[3 * i + 1];
    q.Blue = o->Palette[3 * i + 2];
  }
  o->Image.Colours = 256;
}

int32_t save(const OGFile* o, const char* file) {
  const ImageDesc* image = &o->Image;
  switch (o->Kind) {
    case OGFILE_KIND_BMP:
      return savebmp(file, image, 0);  // uncompressed
    case OGFILE_KIND_JPEG:
      return savejpg(file, image, static_cast<int32_t>(o->JPEGQuality));
    case OGFILE_KIND_TGA:
      return savetga(file, image, 1);  // run-length coded true colour
    case OGFILE_KIND_TIF:
      return savetif(file, image, 1);  // LZW
    case OGFILE_KIND_PCX:
      return savepcx(file, image);
    case OGFILE_KIND_GIF:
      return savegif(file, image);
    case OGFILE_KIND_PNG:
      return savepng(file, image, 0);
    default:
      // A kind without a still writer comes back as an error, which putStill records as a failed
      // write.
      return QOV_IMG_BADARG;
  }
}

void noteWritten(OGFile* o, const std::string& file) {
  o->BytesWritten += qovfilesize(file.c_str());
  const std::string shortName(fileNamePart(file));
  // The first name stays fixed while the end of the range moves with each frame, as in
  // "shot000.png to shot004.png".
  if (!o->FirstFile[0]) {
    copyText(o->FirstFile, shortName.c_str());
    copyText(o->Description, shortName.c_str());
  } else {
    // Two long names may not both fit: the latest is cut.
    copyText(o->Description, (std::string(o->FirstFile) + " to " + shortName).c_str());
  }
}

}  // namespace

uint32_t jpegQualityFromProfile() {
  const int32_t q = platform::profileInt("QOV Video Tools", "JPEGLevel", kDefaultJpegQuality);
  return static_cast<uint32_t>(std::clamp(q, 1, 100));
}

bool createStillImage(OGFile* o) {
  if (allocimage(&o->Image, static_cast<int32_t>(o->Width), static_cast<int32_t>(o->Height),
                 static_cast<int32_t>(o->BitsPerPixel)) != QOV_IMG_OK) {
    report(o, kOutOfMemory, kCodeError);
    return false;
  }
  // The image layer keeps the bottom row first; the picture is filled from
  // its top row downwards.
  o->ImagePitch = -o->Image.Pitch;
  // With 3 rows and a pitch of 12 the top row starts at byte 24, and the negative ImagePitch leads
  // on to 12 and 0.
  o->ImageTop = o->Image.Pixels + static_cast<ptrdiff_t>(o->Height - 1) * o->Image.Pitch;
  return true;
}

std::string stillFileName(const OGFile* o, uint32_t number) {
  return numberedName(o->OutputName, o->StemLength, o->NumberDigits, number);
}

// Reads the folder once instead of testing a name per expected frame. The result is in folder
// order, and a folder that cannot be opened gives an empty list.
std::vector<std::string> existingStills(const OGFile* o) {
  std::vector<std::string> found;
  const std::string_view name(o->OutputName);
  struct stat st {};
  // Without digits the run has one name, so a single test is enough.
  if (o->NumberDigits == 0) {
    if (::stat(o->OutputName, &st) == 0) found.emplace_back(name);
    return found;
  }
  // The number goes into the file-name part: the extension after it holds
  // no '/'.
  const size_t stem = std::min<size_t>(o->StemLength, name.size());
  const size_t slash = name.substr(0, stem).find_last_of('/');
  const size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string folder =
      slash == std::string_view::npos ? "." : std::string(name.substr(0, fileStart));
  const std::string_view head = name.substr(fileStart, stem - fileStart), tail = name.substr(stem);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    // The length test demands at least one character for the number and keeps head and tail from
    // overlapping: "a.png" is no match for "a" and ".png".
    if (entryName.size() <= head.size() + tail.size() || !entryName.starts_with(head) ||
        !entryName.ends_with(tail))
      continue;
    const std::string_view digits =
        entryName.substr(head.size(), entryName.size() - head.size() - tail.size());
    // Ten digits are enough for any 32-bit frame number and keep the conversion below from
    // overflowing.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    // With 100 frames the width is 3: "007" rebuilds to the same name and counts, while "7" and
    // "0007" do not.
    const uint64_t number = std::stoull(std::string(digits));
    // Only a name this output would write: the number in range and padded
    // as the output pads it.
    if (number >= o->FrameCount || stillFileName(o, static_cast<uint32_t>(number)) !=
                                       std::string(name.substr(0, fileStart)) + entry->d_name)
      continue;
    found.push_back(stillFileName(o, static_cast<uint32_t>(number)));
  }
  ::closedir(dir);
  return found;
}

void putStill(OGFile* o, const void* pixels, const uint8_t* palette) {
  // Numbers start at 0 and move on even when the save fails, so later pictures keep their places.
  const std::string file = stillFileName(o, o->NextFrame);
  ++o->NextFrame;

  // A frame without a palette is drawn with the last one given.
  if (!o->Output24 && palette) std::memcpy(o->Palette, palette, sizeof(o->Palette));
  // Output24 is tested first because BitsPerPixel is 24 for 32-bit frames as well as for 8-bit
  // frames going to TGA.
  if (o->Output24)
    fillFrom32(o, pixels);
  else if (o->BitsPerPixel == 24)
    fillFrom8As24(o, pixels);
  else
    fillFrom8(o, pixels);

  QOVVICInit();
  copyText(o->LatestFile, file.c_str());
  if (save(o, file.c_str()) != QOV_IMG_OK) noteWriteFailure(o, file.c_str());
  noteWritten(o, file);
}

// Called on release for every kind of handle. For FLIC and AVI the descriptor is still zeroed from
// creation.
void closeStills(OGFile* o) {
  freeimage(&o->Image);
}

}  // namespace qov::goutput
