// The Zelk kind: one sound track of a Zelk movie, read frame by frame with
// the movie's video decoding switched off. A movie inside a program file
// opens through the same steps (sfile_program.cpp).
#include "sinput/sfile_zelk.h"

#include <algorithm>

#include "sinput/source.h"
#include "util/text_field.h"
#include "zelk/zelk.h"

namespace qov::sinput {

namespace {

using zelk::ZelkMovie;
using zelk::ZelkTrack;

ZelkMovie* movieOf(const SFile& s) {
  return static_cast<ZelkMovie*>(s.ZelkHandle);
}

// One frame's sound, whatever the room asked for: the buffer holds the
// track's largest frame behind the part of a sample frame a read can leave.
BlockRead readZelk(SFile& s, uint8_t* at, uint32_t) {
  ZelkMovie* h = movieOf(s);
  if (h->ReadError || h->FrameError) {
    // The file ended early or the frame is damaged: the sound ends here.
    s.ReadError = 1;
    return {0, true};
  }
  const uint32_t got = zelk::ZelkGetTrackData(static_cast<ZelkTrack*>(s.ZelkTrack), at);
  const bool last = h->CurrentFrame >= h->FrameCount;
  if (!last) zelk::ZelkNextFrame(h);
  return {got, last};
}

void rewindZelk(SFile& s) {
  zelk::ZelkGoto(movieOf(s), 1, 1);
}

void closeZelk(SFile& s) {
  zelk::ZelkCloseTrack(static_cast<ZelkTrack*>(s.ZelkTrack));
  s.ZelkTrack = nullptr;
  zelk::ZelkClose(movieOf(s));
  s.ZelkHandle = nullptr;
}

OpenResult openZelk(SFile& s, OpenContext& ctx) {
  ZelkMovie* h = zelk::ZelkOpen(ctx.name.c_str(), zelk::kZelkSoundByName | zelk::kZelkSoundOnly);
  if (!h) return OpenResult::kDeclined;
  return takeZelkMovie(s, ctx, h);
}

}  // namespace

OpenResult takeZelkMovie(SFile& s, OpenContext& ctx, ZelkMovie* h) {
  h->VideoDecodingOn = 0;
  ZelkTrack* t = zelk::ZelkOpenTrack(h, ctx.track);
  if (!t || !formatSupported(t->Rate, t->Bits, t->Channels)) {
    zelk::ZelkCloseTrack(t);
    zelk::ZelkClose(h);
    reportFailure(ctx.callback, "No sound found in the Zelk file.");
    return OpenResult::kFailedReported;
  }
  s.ZelkHandle = h;
  s.ZelkTrack = t;
  setSourceFormat(s, t->Rate, t->Bits, t->Channels);
  // A frame's sound is read whole; a frame whose sound is not a whole number
  // of sample frames leaves part of one in the buffer before the next.
  s.BufferSize = t->LargestBytes + s.SrcFrameBytes;
  s.Kind = SFILE_KIND_ZELK;
  copyText(s.TypeName, "Zelk");
  // The frame period in 1/100 ms.
  const uint32_t period =
      h->RateNumerator ? static_cast<uint32_t>(std::min<uint64_t>(
                             uint64_t{100000} * h->RateDenominator / h->RateNumerator, UINT32_MAX))
                       : 0;
  setMovieSoundLength(s, ctx, h->FrameCount, period);
  return OpenResult::kOpened;
}

extern const SFileSource kZelkSource{"Zelk",  ".zlk",     openZelk,  readZelk,
                                     nullptr, rewindZelk, closeZelk, true};

}  // namespace qov::sinput
