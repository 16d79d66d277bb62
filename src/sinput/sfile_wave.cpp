// The WAV kind: a PCM WAV file, or a headerless ("raw") PCM file described by
// the raw format word.
#include <algorithm>

#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "sinput/source.h"
#include "sinput/wave_format.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

constexpr int32_t kFileBuffer = 16384;
constexpr uint32_t kBlockBytes = 16384;

// Kept (behind SFile::SourceState) for a WAV file cut short of the size its
// header announces; files that hold their sound whole keep nothing.
struct CutFile {
  uint64_t dataStop;  // the file position where the sound stops short
};

// Fixes the format and the sound's place in the file; false when the file is
// not a sound this kind reads.
bool readFormat(SFile& s, const OpenContext& ctx) {
  if (ctx.raw) {
    const RawFormat f = rawFormat(ctx.raw);
    setSourceFormat(s, f.rate, f.bits, f.channels);
    // A skip that is not smaller than the file takes its last byte.
    const uint64_t size = QOVFileSize(s.WaveFile);
    const uint64_t skip = size == 0 ? 0 : std::min(ctx.rawSkip, size - 1);
    s.DataStart = skip;
    s.Total = size - skip;
  } else {
    const std::optional<WaveHeader> h = readWaveHeader(s.WaveFile);
    if (!h) return false;
    setSourceFormat(s, h->rate, h->bits, h->channels);
    s.DataStart = h->dataStart;
    s.Total = h->dataBytes;
    if (h->cut) {
      auto* cut = static_cast<CutFile*>(utilmalloc(sizeof(CutFile)));
      if (!cut) return false;
      cut->dataStop = s.DataStart + s.Total;
      s.SourceState = cut;
    }
  }
  return formatSupported(s.SrcRate, s.SrcBits, s.SrcChannels);
}

void closeWave(SFile& s) {
  if (s.WaveFile) QOVFileClose(s.WaveFile);
  s.WaveFile = nullptr;
  utilfree(s.SourceState);
  s.SourceState = nullptr;
}

OpenResult openWave(SFile& s, OpenContext& ctx) {
  s.WaveFile = QOVFileOpen(kFileBuffer, ctx.name.c_str(), QOVFILE_READ);
  if (!s.WaveFile) return OpenResult::kDeclined;
  if (!readFormat(s, ctx)) {
    closeWave(s);
    return OpenResult::kDeclined;
  }
  s.Kind = SFILE_KIND_WAVE;
  copyText(s.TypeName, "Wave");
  s.BufferSize = kBlockBytes;
  const SoundTrim t = trimSound(s.Total, s.SrcFrameBytes, s.SrcRate,
                                startMilliseconds(ctx.start, 0), endMilliseconds(ctx.end, 0));
  s.DataStart += t.skip;
  s.Total = t.total;
  QOVFileSetPos(s.WaveFile, s.DataStart);
  return OpenResult::kOpened;
}

BlockRead readWave(SFile& s, uint8_t* at, uint32_t space) {
  const uint32_t got = QOVFileGet(s.WaveFile, at, space);
  // The open measured the sound against the file, so bytes that do not come
  // are a read error or a file cut under us: the sound ends there.
  if (got == 0 && space != 0) s.ReadError = 1;
  // A file cut before the size its header announced ends where the data
  // stop, short.
  if (const auto* cut = static_cast<const CutFile*>(s.SourceState))
    if (QOVFileGetPos(s.WaveFile) >= cut->dataStop) s.ReadError = 1;
  return {got, got == 0};
}

void rewindWave(SFile& s) {
  QOVFileSetPos(s.WaveFile, s.DataStart);
}

}  // namespace

extern const SFileSource kWaveSource{"wave",  ".wav",     openWave,  readWave,
                                     nullptr, rewindWave, closeWave, false};

}  // namespace qov::sinput
