// SFileOpen, SFileReset, SFileClose: the search for a reader that takes the
// name, the delivered format, and rewinding and releasing a handle.
#include <algorithm>
#include <cstring>

#include "platform/pe/pe_resources.h"
#include "qovutil/memory.h"
#include "sinput/sound_list.h"
#include "sinput/source.h"
#include "util/file_names.h"
#include "util/list_lines.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

constexpr const char* kOpenFailedMessage = "Error opening the audio input file.";

// Runs one kind's step on the name (with the kind's default extension when
// the name has none). On kOpened the kind is installed on the handle and the
// name it opened is the handle's Name.
OpenResult tryKind(SFile& s, OpenContext& ctx, const SFileSource* kind) {
  const WorkingName working = withDefaultExtension(ctx.given, kind->defaultExtension);
  if (!working.fits()) return OpenResult::kDeclined;
  ctx.name = working.name;
  const OpenResult result = kind->open(s, ctx);
  if (result == OpenResult::kOpened) {
    s.Source = kind;
    copyText(s.Name, working.name.c_str());
  }
  return result;
}

bool decided(OpenResult r) {
  return r != OpenResult::kDeclined;
}

// The platform readers in the order the extension asks for: QuickTime first
// for QuickTime-family names.
OpenResult tryPlatformReaders(SFile& s, OpenContext& ctx) {
  const SourceChain& chain = sourceChain();
  const bool quickTimeFirst = extensionIs(ctx.given, ".qt") || extensionIs(ctx.given, ".mov");
  const SFileSource* const order[3] = {
      quickTimeFirst ? chain.quickTime : chain.directShow,
      quickTimeFirst ? chain.directShow : chain.avi,
      quickTimeFirst ? chain.avi : chain.quickTime,
  };
  for (const SFileSource* kind : order)
    if (const OpenResult r = tryKind(s, ctx, kind); decided(r)) return r;
  return OpenResult::kDeclined;
}

OpenResult searchReaders(SFile& s, OpenContext& ctx) {
  const SourceChain& chain = sourceChain();
  for (const SFileSource* kind : {chain.wave, chain.quintor, chain.zelk})
    if (const OpenResult r = tryKind(s, ctx, kind); decided(r)) return r;
  if (platform::HasProgramFileExtension(ctx.given.c_str()))
    if (const OpenResult r = tryKind(s, ctx, chain.programFile); decided(r)) return r;
  return tryPlatformReaders(s, ctx);
}

OpenResult runSearch(SFile& s, OpenContext& ctx, uint32_t rate, uint32_t bits, uint32_t channels) {
  // A raw word says how to read the file, whatever it holds: one that cannot
  // be played (a rate of 0) fails the open instead of leaving the file to
  // another kind.
  if (ctx.raw) {
    const RawFormat f = rawFormat(ctx.raw);
    if (!formatSupported(f.rate, f.bits, f.channels)) return OpenResult::kDeclined;
  }
  // A name without an extension is taken as a WAV file's (the name itself,
  // not switches after a pattern); a longer name than the record holds is
  // never opened, and the caller hears why.
  if (!nameFits(ctx.given.c_str())) {
    reportFailure(ctx.callback, kOpenFailedMessage);
    reportFailure(ctx.callback, nameTooLongText(ctx.given.c_str()).c_str());
    return OpenResult::kFailedReported;
  }
  const WorkingName named = withDefaultListExtension(ctx.given, ".wav");
  if (!named.fits()) return OpenResult::kDeclined;
  copyText(s.Name, named.name.c_str());

  ListFormat format{rate, bits, channels};
  // A name with '?' places is a numbered sequence of sound files.
  if (ListEntry first = nextListEntry(s); first.fromPattern)
    return openSoundList(s, ctx, format, &first);
  if (extensionIs(s.Name, ".LST")) {
    s.ListFile = QOVFileOpen(kListFileBuffer, s.Name, QOVFILE_READ);
    if (!s.ListFile) return OpenResult::kFailedReported;  // refused without a message
    return openSoundList(s, ctx, format, nullptr);
  }
  // The next-entry step above only looked at the name.
  s.RepeatCount = 0;
  return searchReaders(s, ctx);
}

void releaseSource(SFile& s) {
  if (s.Source && s.Source->close) s.Source->close(s);
  utilfree(s.Buffer);
}

}  // namespace

void reportFailure(MessageCallback callback, const char* text) {
  if (callback) callback(text, 2);
}

void setSourceFormat(SFile& s, uint32_t rate, uint32_t bits, uint32_t channels) {
  s.SrcRate = rate;
  s.SrcBits = bits;
  s.SrcChannels = channels;
  s.SrcFrameBytes = channels * bits / 8;
}

bool formatSupported(uint32_t rate, uint32_t bits, uint32_t channels) {
  return rate > 0 && (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
}

RawFormat rawFormat(uint32_t word) {
  return {word >> 3, word & SFILE_RAW_16BIT ? 16u : 8u, word & SFILE_RAW_STEREO ? 2u : 1u};
}

uint32_t startMilliseconds(int32_t start, uint32_t period) {
  if (start >= 0 || period == 0) return static_cast<uint32_t>(start < 0 ? -int64_t{start} : start);
  // -n: the beginning of frame n, frame 1 being time 0.
  const uint64_t n = static_cast<uint64_t>(-int64_t{start});
  return static_cast<uint32_t>((n - 1) * period / 100);
}

uint32_t endMilliseconds(int32_t end, uint32_t period) {
  if (end >= 0 || period == 0) return static_cast<uint32_t>(end < 0 ? -int64_t{end} : end);
  // -n: the end of frame n.
  const uint64_t n = static_cast<uint64_t>(-int64_t{end});
  return static_cast<uint32_t>(n * period / 100);
}

SoundTrim trimSound(uint64_t total, uint32_t frameBytes, uint32_t rate, uint32_t startMs,
                    uint32_t endMs) {
  SoundTrim t{0, total};
  if (uint64_t{startMs} + endMs == 0) return t;
  // Byte counts in whole sample frames; the products can pass 64 bits for a
  // file that declares an absurd rate.
  const auto bytesFor = [&](uint64_t ms) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(frameBytes) * rate * ms / 1000;
    const uint64_t clamped = bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
    return clamped & ~uint64_t{frameBytes - 1};
  };
  const uint64_t skip = bytesFor(startMs);
  if (skip >= total) return t;  // a start past the end: neither start nor end applies
  t.skip = skip;
  t.total = total - skip;
  if (endMs >= startMs) {
    const uint64_t length = bytesFor(endMs - startMs);
    if (length < t.total) t.total = length;
  }
  return t;
}

SoundTrim trimSamples(uint64_t total, uint32_t frameBytes, uint32_t rate, uint32_t startMs,
                      uint32_t endMs) {
  SoundTrim t{0, total};
  if (uint64_t{startMs} + endMs == 0) return t;
  // The skip is a sample count with the bits below the frame size cleared,
  // as the byte skip of trimSound is.
  const uint64_t skip = (uint64_t{rate} * startMs / 1000) & ~uint64_t{frameBytes - 1};
  if (static_cast<unsigned __int128>(frameBytes) * skip >= total) return t;
  t.skip = skip;
  t.total = total - frameBytes * skip;
  if (endMs >= startMs) {
    const unsigned __int128 length =
        static_cast<unsigned __int128>(frameBytes) * rate * (endMs - startMs) / 1000;
    const uint64_t whole =
        uint64_t(std::min<unsigned __int128>(length, UINT64_MAX)) & ~uint64_t{frameBytes - 1};
    if (whole < t.total) t.total = whole;
  }
  return t;
}

void setMovieSoundLength(SFile& s, const OpenContext& ctx, uint32_t frameCount, uint32_t period) {
  const unsigned __int128 total =
      static_cast<unsigned __int128>(s.SrcFrameBytes) * s.SrcRate * frameCount * period / 100000;
  s.Total = static_cast<uint64_t>(std::min<unsigned __int128>(total, UINT64_MAX)) & ~uint64_t{3};
  const SoundTrim t =
      trimSound(s.Total, s.SrcFrameBytes, s.SrcRate, startMilliseconds(ctx.start, period),
                endMilliseconds(ctx.end, period));
  s.PendingSkip = s.InitialSkip = t.skip;
  s.Total = t.total;
}

}  // namespace qov::sinput

using namespace qov::sinput;

extern "C" {

SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start,
                 int32_t end, uint32_t track, uint32_t raw, uint32_t rawSkipLow,
                 uint32_t rawSkipHigh, MessageCallback callback) {
  auto* s = static_cast<SFile*>(utilmalloc(sizeof(SFile)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->ExeHandle = -1;

  OpenContext ctx;
  ctx.given = name ? name : "";
  ctx.start = start;
  ctx.end = end;
  ctx.track = track;
  ctx.raw = raw;
  ctx.rawSkip = (uint64_t{rawSkipHigh} << 32) | rawSkipLow;
  ctx.callback = callback;
  const OpenResult r = runSearch(*s, ctx, rate, bits, channels);
  if (r != OpenResult::kOpened) {
    if (r == OpenResult::kDeclined) reportFailure(callback, kOpenFailedMessage);
    releaseSource(*s);
    utilfree(s);
    return nullptr;
  }

  s->Callback = callback;
  s->Remaining = s->Total;
  s->AtEnd = s->Total == 0;
  s->OutRate = rate ? rate : s->SrcRate;
  s->OutBits = bits == 8 || bits == 16 ? bits : s->SrcBits;
  s->OutChannels = channels == 1 || channels == 2 ? channels : s->SrcChannels;
  s->OutFrameBytes = s->OutChannels * s->OutBits / 8;
  return s;
}

void SFileReset(SFile* s) {
  if (!s) return;
  s->BufferPos = s->BufferEnd = s->Buffer;
  if (s->Source && s->Source->reset) s->Source->reset(*s);
  s->Remaining = s->Total;
  s->PendingSkip = s->InitialSkip;
  s->AtEnd = s->Total == 0;
}

void SFileClose(SFile* s) {
  if (!s) return;
  releaseSource(*s);
  std::memset(s, 0, sizeof *s);
  utilfree(s);
}

}  // extern "C"
