// The Quintor kind: one sound track of a Quintor movie, read frame by frame.
// A movie inside a program file opens through the same steps (sfile_program.cpp).
#include "sinput/sfile_quintor.h"

#include <algorithm>

#include "quintor/quint.h"
#include "sinput/source.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

using quintor::Quint;

// The read buffer: two seconds of the track, and never less than this, nor
// more than the cap (a descriptor can claim a rate no sound has). A frame
// with more sound is handed out over several reads.
constexpr uint64_t kLeastBuffer = 64 * 1024;
constexpr uint64_t kMostBuffer = 16 * 1024 * 1024;

Quint* movieOf(const SFile& s) {
  return static_cast<Quint*>(s.QuintorHandle);
}

BlockRead readQuintor(SFile& s, uint8_t* at, uint32_t) {
  Quint* q = movieOf(s);
  // As much of the frame's sound as the buffer has room for; the rest comes
  // with the next reads.
  const auto room = static_cast<uint32_t>(s.Buffer + s.BufferSize - at);
  const uint32_t got = quintor::QuintGetMoreTrackData(q, s.QuintorTrackMask, at, room);
  const uint64_t following = quintor::QuintTrackDataLeft(q, s.QuintorTrackMask);
  if (q->ReadError || (got == 0 && following != 0)) {
    // The file ended early (or a block needs more room than the buffer
    // has): the sound ends with what came.
    s.ReadError = 1;
    return {got, true};
  }
  const bool last = q->CurrentFrame + 1 >= q->FrameCount;
  if (following == 0 && !last) quintor::QuintNextFrame(q);
  return {got, last, following};
}

void rewindQuintor(SFile& s) {
  quintor::QuintRewind(movieOf(s));
}

void closeQuintor(SFile& s) {
  quintor::QuintClose(movieOf(s));
  s.QuintorHandle = nullptr;
}

OpenResult openQuintor(SFile& s, OpenContext& ctx) {
  Quint* q = quintor::QuintOpen(ctx.name.c_str(), 0, 0);
  if (!q) return OpenResult::kDeclined;
  return takeQuintorMovie(s, ctx, q);
}

}  // namespace

OpenResult takeQuintorMovie(SFile& s, OpenContext& ctx, quintor::Quint* q) {
  // Track 0 is the first with sound, 1-7 name one, larger values the last.
  uint32_t index = 0;
  if (ctx.track == 0) {
    while (index < quintor::kQuintTracks && q->TrackDescriptors[index] == 0)
      ++index;
  } else {
    index = std::min(ctx.track, quintor::kQuintTracks) - 1;
  }
  if (index == quintor::kQuintTracks || q->TrackDescriptors[index] == 0) {
    reportFailure(ctx.callback, ctx.track == 0 ? "No sound found in the Quintor file."
                                               : "No sound found in the specified Quintor track.");
    quintor::QuintClose(q);
    return OpenResult::kFailedReported;
  }
  const uint32_t d = q->TrackDescriptors[index];
  setSourceFormat(s, d & quintor::kQuintTrackRateMask, d & quintor::kQuint16Bit ? 16 : 8,
                  d & quintor::kQuintStereo ? 2 : 1);
  if (!formatSupported(s.SrcRate, s.SrcBits, s.SrcChannels)) {
    quintor::QuintClose(q);
    return OpenResult::kDeclined;
  }
  s.QuintorHandle = q;
  s.QuintorTrackMask = quintor::kQuintTrackBit << index;
  s.Kind = SFILE_KIND_QUINTOR;
  copyText(s.TypeName, "Quintor");
  const uint64_t twoSeconds = 2 * uint64_t{s.SrcFrameBytes} * s.SrcRate;
  s.BufferSize = static_cast<uint32_t>(std::clamp(twoSeconds, kLeastBuffer, kMostBuffer));
  setMovieSoundLength(s, ctx, q->FrameCount, q->FramePeriod);
  return OpenResult::kOpened;
}

extern const SFileSource kQuintorSource{"Quintor", ".qnt",        openQuintor,  readQuintor,
                                        nullptr,   rewindQuintor, closeQuintor, true};

}  // namespace qov::sinput
