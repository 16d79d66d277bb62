// QuickTime-family movies (and single pictures the media framework decodes
// that no still-image step took) as a graphics source: the QTFile reader's
// 32-bit top-down frames.
#include "ginput/platform/qt_reader.h"
#include "ginput/sources/source.h"
#include "qovutil/quicktime.h"

namespace qov::ginput {

namespace {

QTFile* readerOf(const GFile& g) {
  return static_cast<QTFile*>(g.QuickTime);
}

OpenResult openQuickTime(GFile& g, OpenContext& ctx) {
  // The reader runs only on files whose first bytes it can take, so that an
  // unrecognised file costs no more than the probe already read.
  FileProbe* probe = ctx.probe();
  if (probe == nullptr ||
      !(qt::looksLikeMovieFile(probe->head()) || qt::looksLikePicture(ctx.name, probe->head())))
    return OpenResult::kDeclined;
  QTFile* q = QTFileOpen(ctx.name.c_str(), ctx.playRateNum, ctx.playRateDen, ctx.callback);
  if (q == nullptr) return OpenResult::kDeclined;
  g.QuickTime = q;
  g.HasSound = q->HasSound;
  g.HasAlpha = q->HasAlpha;
  describePictures(g, {GFILE_KIND_QUICKTIME, "QuickTime", q->Frames, q->Width, q->Height,
                       Rate{q->RateNum, q->RateDen}, q->Depth, int32_t(q->Pitch)});
  return OpenResult::kOpened;
}

ReadResult readQuickTime(GFile& g, const FrameSettings&) {
  QTFile* q = readerOf(g);
  // The first read after open or reset starts at Skip; the reader follows
  // any frame the handle asks for.
  const uint32_t frame = g.Skip + g.FramesRead;
  if (!g.Started || q->NextFrame != frame) QTFileGoto(q, frame);
  QTFileGet(q);
  g.FrameBytes = q->FrameBytes;
  if (qt::lastGetFailed(*q)) return failed(CrashSite::kQuickTime);
  return picture({q->Pixels, int32_t(q->Pitch), q->Depth, q->Width, q->Height, g.SourcePalette});
}

void closeQuickTime(GFile& g) {
  QTFileClose(readerOf(g));
  g.QuickTime = nullptr;
}

}  // namespace

extern const GFileSource kQuickTimeSource{"QuickTime",   ".mov",  openQuickTime,
                                          readQuickTime, nullptr, closeQuickTime};

}  // namespace qov::ginput
