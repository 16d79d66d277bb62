// The sound track of a QuickTime-family movie through the QTSFile reader,
// which moves by time: start trimming is a position handed to it.
#include <algorithm>

#include "qovutil/quicktime.h"
#include "sinput/source.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

constexpr uint32_t kQuickTimeBufferSize = 16384;

QTSFile* readerOf(const SFile& s) {
  return static_cast<QTSFile*>(s.QuickTime);
}

// Never marks a block as the last, even when the reader gives 0 bytes.
BlockRead readQuickTime(SFile& s, uint8_t* at, uint32_t space) {
  return {QTSFileGet(readerOf(s), at, space), false};
}

void rewindQuickTime(SFile& s) {
  // The clamp keeps a negative start from turning into a huge unsigned position.
  QTSFileGoto(readerOf(s), uint32_t(std::max(s.QuickTimeStart, 0)));
}

void closeQuickTime(SFile& s) {
  QTSFileClose(readerOf(s));
  s.QuickTime = nullptr;
}

OpenResult openQuickTime(SFile& s, OpenContext& ctx) {
  QTSFile* q = QTSFileOpen(ctx.name.c_str(), ctx.track, ctx.callback);
  if (q == nullptr) return OpenResult::kDeclined;
  // q must be closed here: a declined open installs no Source, so releaseSource would not reach
  // it.
  if (!formatSupported(q->Rate, q->Bits, q->Channels)) {
    QTSFileClose(q);
    return OpenResult::kDeclined;
  }
  setSourceFormat(s, q->Rate, q->Bits, q->Channels);
  s.BufferSize = kQuickTimeBufferSize;
  s.Total = q->TotalBytes;
  // Negative times count video frames: the frame period in 1/100 ms.
  uint32_t period = 0;
  // A VideoDuration of 100 over a VideoTime of 2500 gives 4000, so a start of -3 becomes 80 ms.
  // With VideoTime 0 the period stays 0 and negative times count as plain milliseconds.
  if (q->VideoTime != 0)
    period = uint32_t(std::min<unsigned __int128>(
        static_cast<unsigned __int128>(100000) * q->VideoDuration / q->VideoTime, UINT32_MAX));
  const uint32_t startMs = startMilliseconds(ctx.start, period);
  const SoundTrim t =
      trimSamples(s.Total, s.SrcFrameBytes, s.SrcRate, startMs, endMilliseconds(ctx.end, period));
  // Only the length is taken from t; putting t.skip in PendingSkip as well would cut the start
  // twice.
  s.Total = t.total;
  s.QuickTimeStart = int32_t(std::min<uint32_t>(startMs, INT32_MAX));
  s.QuickTime = q;
  s.Kind = SFILE_KIND_QUICKTIME;
  copyText(s.TypeName, "QuickTime");
  // Needs QuickTime and QuickTimeStart set first, as it reads both.
  rewindQuickTime(s);
  return OpenResult::kOpened;
}

}  // namespace

extern const SFileSource kQuickTimeSource{"QuickTime",    ".mov",  openQuickTime,
                                          readQuickTime,  nullptr, rewindQuickTime,
                                          closeQuickTime, false};

}  // namespace qov::sinput
