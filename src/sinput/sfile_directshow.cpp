// Sound from anything the media framework plays (the sound of movies, MP3,
// FLAC, Vorbis, Opus, WAV forms the WAV step declines): the DirectShow sound
// reader's PCM, padded with silence to the length it announced.
#include <cstdint>

#include "ginput/platform/directshow_reader.h"
#include "ginput/platform/movie_sniff.h"
#include "platform/avi/avi_stream.h"
#include "sinput/source.h"
#include "util/file_probe.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

using dshow::DSSFile;

constexpr uint32_t kDirectShowBufferSize = 16384;

DSSFile* readerOf(const SFile& s) {
  return static_cast<DSSFile*>(s.DirectShow);
}

// The frame period of the file's pictures in 1/100 ms, for start and end
// times given as frame numbers; 15 frames a second without pictures.
uint32_t picturePeriod(const char* name) {
  uint64_t rate = 15, scale = 1;
  dshow::DSFile* f = dshow::DSFileOpen(name);
  if (f != nullptr && f->RateNum != 0) {
    rate = f->RateNum;
    scale = f->RateDen;
  }
  dshow::DSFileClose(f);
  return static_cast<uint32_t>(std::min<uint64_t>(100000 * scale / rate, UINT32_MAX));
}

// An AVI file whose first sound stream is PCM is left to the AVI sound
// reader (the next step), which reads it in whole samples from the file's
// index and chooses among its tracks (this reader takes the first); AVI
// sound in other codings comes here.
bool leftToAviReader(const std::string& name, std::span<const uint8_t> head) {
  if (!movie::isRiffAvi(head)) return false;
  const std::unique_ptr<avi::AviStream> sound =
      avi::AviStream::openFromFile(name.c_str(), avi::kStreamAudio, 0);
  if (!sound) return false;
  const std::vector<uint8_t> f = sound->readFormat(sound->start());
  const auto tag = [&](size_t at) { return f.size() >= at + 2 ? f[at] | f[at + 1] << 8 : -1; };
  // Plain PCM, or the extensible format naming PCM.
  return tag(0) == 1 || (tag(0) == 0xFFFE && tag(24) == 1);
}

OpenResult openDirectShow(SFile& s, OpenContext& ctx) {
  {
    const std::unique_ptr<FileProbe> probe = FileProbe::open(ctx.name.c_str());
    if (!probe || !movie::looksLikeMovie(probe->head())) return OpenResult::kDeclined;
    if (leftToAviReader(ctx.name, probe->head())) return OpenResult::kDeclined;
  }
  DSSFile* f = dshow::DSSFileOpen(ctx.name.c_str());
  if (f == nullptr) return OpenResult::kDeclined;
  // A stream without a length (a WAV file without its data, a stream that
  // gives no duration) would open as silence of no length: not a sound.
  if (!formatSupported(f->Rate, f->Bits, f->Channels) || f->TotalBytes == 0) {
    dshow::DSSFileClose(f);
    return OpenResult::kDeclined;
  }
  setSourceFormat(s, f->Rate, f->Bits, f->Channels);
  s.BufferSize = kDirectShowBufferSize;
  // In whole sample frames: the reader's length comes from the duration.
  s.Total = f->TotalBytes - f->TotalBytes % s.SrcFrameBytes;
  const uint32_t period =
      ctx.start < 0 || ctx.end < 0 ? picturePeriod(ctx.name.c_str()) : uint32_t{0};
  const SoundTrim t =
      trimSound(s.Total, s.SrcFrameBytes, s.SrcRate, startMilliseconds(ctx.start, period),
                endMilliseconds(ctx.end, period));
  s.PendingSkip = s.InitialSkip = t.skip;
  s.Total = t.total;
  s.Kind = SFILE_KIND_DIRECTSHOW;
  copyText(s.TypeName, "DirectShow");
  s.DirectShow = f;
  return OpenResult::kOpened;
}

BlockRead readDirectShow(SFile& s, uint8_t* at, uint32_t space) {
  uint32_t got = 0;
  try {
    got = dshow::DSSFileGet(readerOf(s), at, space);
  } catch (...) {
    return {0, true};  // a failure ends the sound
  }
  // Nothing delivered although there was room: the sound ends here.
  if (got == 0 && space != 0) return {0, true};
  return {got, false};
}

void rewindDirectShow(SFile& s) {
  try {
    dshow::DSSFileReset(readerOf(s));
  } catch (...) {
    // The next read fails and ends the sound.
  }
}

void closeDirectShow(SFile& s) {
  dshow::DSSFileClose(readerOf(s));
  s.DirectShow = nullptr;
}

}  // namespace

extern const SFileSource kDirectShowSource{"DirectShow",    ".avi",  openDirectShow,
                                           readDirectShow,  nullptr, rewindDirectShow,
                                           closeDirectShow, true};

}  // namespace qov::sinput
