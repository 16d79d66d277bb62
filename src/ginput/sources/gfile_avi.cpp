// AVI files as a graphics source: the first video stream, decompressed
// frame by frame through the codec registry into bottom-up bitmaps.
#include <algorithm>
#include <cstring>

#include "ginput/sources/source.h"
#include "platform/avi/avi_stream.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

using avi::AviFile;
using avi::AviStream;
using avi::FrameGetter;

AviStream* streamOf(const GFile& g) {
  return static_cast<AviStream*>(g.AviStream);
}
FrameGetter* getterOf(const GFile& g) {
  return static_cast<FrameGetter*>(g.AviGetFrame);
}

void closeAvi(GFile& g) {
  delete getterOf(g);
  g.AviGetFrame = nullptr;
  g.AviFrame = nullptr;
  delete streamOf(g);
  g.AviStream = nullptr;
}

// The sound bytes that belong to one video frame, when the file's first
// sound stream is plain PCM (a 16-byte format block).
uint32_t soundBytesPerFrame(const std::shared_ptr<const AviFile>& file, uint64_t frames) {
  auto sound = AviStream::open(file, avi::kStreamAudio, 0);
  if (!sound || frames == 0) return 0;
  const std::vector<uint8_t> format = sound->readFormat(sound->start());
  if (format.size() != 16) return 0;
  const uint32_t channels = uint32_t(format[2] | format[3] << 8);
  const uint32_t bits = uint32_t(format[14] | format[15] << 8);
  return uint32_t(std::min<uint64_t>(sound->length() * bits * channels / 8 / frames, UINT32_MAX));
}

// Takes the colour table of an 8-bit bitmap (blue, green, red, 0) into the
// source palette (red, green, blue); true when it changed.
bool takeColours(GFile& g, const avi::Decompressor& d) {
  const uint8_t* table = d.dib() + avi::kBitmapHeaderSize;
  uint8_t palette[768];
  for (size_t i = 0; i < 256; ++i) {
    palette[i * 3] = table[i * 4 + 2];
    palette[i * 3 + 1] = table[i * 4 + 1];
    palette[i * 3 + 2] = table[i * 4];
  }
  if (std::memcmp(palette, g.SourcePalette, sizeof palette) == 0) return false;
  std::memcpy(g.SourcePalette, palette, sizeof palette);
  return true;
}

OpenResult openAvi(GFile& g, OpenContext& ctx) {
  std::shared_ptr<const AviFile> file = AviFile::open(ctx.name.c_str());
  if (!file) return OpenResult::kDeclined;
  std::unique_ptr<AviStream> video = AviStream::open(file, avi::kStreamVideo, 0);
  if (!video || video->length() == 0) return OpenResult::kDeclined;
  std::unique_ptr<FrameGetter> getter = FrameGetter::open(*video);
  // The first frame gives the picture's final size and depth.
  if (!getter || !getter->getFrame(0)) return OpenResult::kDeclinedNoDecoder;
  const avi::StreamInfo info = video->info();
  const uint32_t frames = uint32_t(std::min<uint64_t>(info.length, UINT32_MAX));
  g.AviFirst = uint32_t(std::min<uint64_t>(info.start, UINT32_MAX));
  g.HasSound = file->findStream(avi::kStreamAudio, 0) >= 0 ? 1 : 0;
  g.AviSoundBytes = soundBytesPerFrame(file, frames);
  const avi::Decompressor& d = getter->decompressor();
  g.AviFrame = const_cast<uint8_t*>(d.dib());
  if (d.bitCount() == 8) takeColours(g, d);
  describePictures(g, {GFILE_KIND_AVI, "AVI", frames, uint32_t(d.width()), uint32_t(d.height()),
                       Rate{info.rate, info.scale}, d.bitCount(), -int32_t(d.pitch())});
  g.AviStream = video.release();
  g.AviGetFrame = getter.release();
  return OpenResult::kOpened;
}

ReadResult readAvi(GFile& g, const FrameSettings&) {
  AviStream* stream = streamOf(g);
  FrameGetter* getter = getterOf(g);
  const uint64_t frame = uint64_t{g.Skip} + g.FramesRead;
  uint64_t stored = 0;
  stream->read(frame, 1, nullptr, 0, &stored, nullptr);
  g.FrameBytes = uint32_t(std::min<uint64_t>(stored + g.AviSoundBytes, UINT32_MAX));
  const uint8_t* dib = getter->getFrame(frame);
  if (!dib) return failed(CrashSite::kAvi);
  const avi::Decompressor& d = getter->decompressor();
  g.AviFrame = const_cast<uint8_t*>(dib);
  const uint8_t changed = d.bitCount() == 8 && (takeColours(g, d) || !g.Started) ? 1 : 0;
  // Bottom-up: the top row is the last one stored.
  uint8_t* top = const_cast<uint8_t*>(d.pixels()) + size_t(d.pitch()) * size_t(d.height() - 1);
  return picture({top, -int32_t(d.pitch()), d.bitCount(), uint32_t(d.width()), uint32_t(d.height()),
                  g.SourcePalette},
                 changed);
}

}  // namespace

extern const GFileSource kAviSource{"AVI", ".avi", openAvi, readAvi, nullptr, closeAvi};

}  // namespace qov::ginput
