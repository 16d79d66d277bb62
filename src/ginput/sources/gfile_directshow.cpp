// Anything the media framework plays, as a graphics source: the DirectShow
// picture reader's frames, 32 bits per pixel, top row first.
#include <algorithm>
#include <cstring>

#include "ginput/platform/directshow_reader.h"
#include "ginput/platform/movie_sniff.h"
#include "ginput/sources/source.h"
#include "platform/avi/avi_stream.h"

namespace qov::ginput {

namespace {

using dshow::DSFile;

DSFile* readerOf(const GFile& g) {
  return static_cast<DSFile*>(g.DirectShow);
}

void closeDirectShow(GFile& g) {
  dshow::DSFileClose(readerOf(g));
  g.DirectShow = nullptr;
  releaseBuffer(g.FrameBuffer);
}

// An AVI file whose video the library's own AVI reader decodes is left to
// it (the next step of the loop): it keeps 8-bit colour tables, palette
// changes and the file's index exactly, where the framework would hand over
// 32-bit pixels. AVI files in other codecs come here.
bool leftToAviReader(const std::string& name, std::span<const uint8_t> head) {
  if (!movie::isRiffAvi(head)) return false;
  const std::unique_ptr<avi::AviStream> video =
      avi::AviStream::openFromFile(name.c_str(), avi::kStreamVideo, 0);
  return video && video->length() != 0 && avi::FrameGetter::open(*video) != nullptr;
}

OpenResult openDirectShow(GFile& g, OpenContext& ctx) {
  // Only files that start like a movie reach the framework, whose
  // type-finding would read far into anything else.
  const FileProbe* probe = ctx.probe();
  if (probe == nullptr || !movie::looksLikeMovie(probe->head()) ||
      movie::isRiffWave(probe->head())) {
    return OpenResult::kDeclined;
  }
  if (leftToAviReader(ctx.name, probe->head())) return OpenResult::kDeclined;
  DSFile* f = dshow::DSFileOpen(ctx.name.c_str());
  if (f == nullptr) return OpenResult::kDeclined;
  g.HasSound = f->HasSound;
  g.HasAlpha = f->HasAlpha;
  describePictures(g, {GFILE_KIND_DIRECTSHOW, "DirectShow", static_cast<uint32_t>(f->Frames),
                       static_cast<uint32_t>(f->Width), static_cast<uint32_t>(f->Height),
                       Rate{f->RateNum, f->RateDen}, static_cast<uint32_t>(f->Bits), f->Pitch});
  g.DirectShow = f;
  return OpenResult::kOpened;
}

// A frame whose size changed in the stream, fitted into the size fixed at
// open (cut, or padded with black) in the handle's frame buffer.
uint8_t* fitted(GFile& g, const uint8_t* pixels, const dshow::HeldFormat& held) {
  const size_t pitch = size_t{g.SourceWidth} * 4;
  if (g.FrameBuffer == nullptr) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(pitch * g.SourceHeight));
    if (g.FrameBuffer == nullptr) return nullptr;
  }
  std::memset(g.FrameBuffer, 0, pitch * g.SourceHeight);
  const size_t rowBytes = std::min<size_t>(pitch, size_t(std::max(held.width, 0)) * 4);
  const size_t rows = std::min<size_t>(g.SourceHeight, size_t(std::max(held.height, 0)));
  for (size_t y = 0; y < rows; ++y) {
    std::memcpy(g.FrameBuffer + pitch * y, pixels + size_t(held.pitch) * y, rowBytes);
  }
  return g.FrameBuffer;
}

ReadResult readDirectShow(GFile& g, const FrameSettings&) {
  DSFile* f = readerOf(g);
  // The first read after open or reset starts at the first frame of the
  // range; a step back makes the reader reposition.
  if (!g.Started) f->FrameIndex = static_cast<int32_t>(std::min<uint32_t>(g.Skip, INT32_MAX));
  try {
    dshow::DSFileGet(f);
  } catch (...) {
    return failed(CrashSite::kDirectShow);
  }
  g.FrameBytes = f->FrameBytes;
  uint8_t* pixels = f->Pixels;
  int32_t pitch = f->Pitch;
  const dshow::HeldFormat held = dshow::DSFileHeldFormat(f);
  if (held.width != f->Width || held.height != f->Height || held.bits != 32) {
    pixels = fitted(g, f->Pixels, held);
    if (pixels == nullptr) return outOfMemory();
    pitch = static_cast<int32_t>(g.SourceWidth) * 4;
  }
  return picture({pixels, pitch, 32, g.SourceWidth, g.SourceHeight, g.SourcePalette});
}

}  // namespace

extern const GFileSource kDirectShowSource{"DirectShow",   ".wmv",  openDirectShow,
                                           readDirectShow, nullptr, closeDirectShow};

}  // namespace qov::ginput
