// SFileGet: the sample reader (source bytes block by block, one sample frame
// at a time as a pair of signed 16-bit values), the rate converter (box
// averaging down, linear interpolation in steps of 1/1024 up), and the
// channel and sample-size conversion, all in integer arithmetic.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qovutil/memory.h"
#include "sinput/source.h"

namespace qov::sinput {

namespace {

void reportProgress(const SFile& s) {
  if (!s.Callback) return;
  const uint64_t done = s.Total - std::min(s.Remaining, s.Total);
  // A handle without sound has nothing left to do.
  const auto percent =
      s.Total ? static_cast<int>(static_cast<unsigned __int128>(done) * 100 / s.Total) : 100;
  char text[64];
  std::snprintf(text, sizeof text, "Processing sound data (%i%%)...", percent);
  s.Callback(text, s.Buffer ? 0 : 1);
}

// Fills the read buffer until it holds a whole source frame. False when the
// source has no whole frame left (a part of a frame at its end is never
// delivered): AtEnd is then 1.
bool refill(SFile& s) {
  const uint32_t frameBytes = s.SrcFrameBytes;
  if (!s.Buffer) {
    s.Buffer = static_cast<uint8_t*>(utilmalloc(s.BufferSize));
    if (!s.Buffer) {
      s.AtEnd = 1;
      return false;
    }
    s.BufferPos = s.BufferEnd = s.Buffer + s.BufferSize;
  }
  auto held = [&] { return static_cast<uint32_t>(s.BufferEnd - s.BufferPos); };
  while (held() < frameBytes) {
    const uint32_t kept = held();
    std::memmove(s.Buffer, s.BufferPos, kept);
    s.BufferPos = s.Buffer;
    s.BufferEnd = s.Buffer + kept;
    const auto space = static_cast<uint32_t>(std::min<uint64_t>(s.BufferSize - kept, s.Remaining));
    BlockRead block = s.Source->read(s, s.BufferEnd, space);
    if (s.Source->dropsSkipOnRead) {
      // Bytes before the start are dropped as they come.
      while (s.PendingSkip > block.bytes && !block.last) {
        s.PendingSkip -= block.bytes;
        block = s.Source->read(s, s.BufferEnd, space);
      }
      const auto drop = static_cast<uint32_t>(std::min<uint64_t>(s.PendingSkip, block.bytes));
      s.PendingSkip -= drop;
      s.BufferPos += drop;
      s.BufferEnd += drop;
      block.bytes -= drop;
    }
    if (block.last) s.Remaining = block.bytes + block.following;
    const auto got = static_cast<uint32_t>(std::min<uint64_t>(block.bytes, s.Remaining));
    s.Remaining -= got;
    s.BufferEnd += got;
    if (s.Remaining == 0) break;
  }
  if (held() >= frameBytes) return true;
  s.AtEnd = 1;
  return false;
}

// The rate converter's position: ⌊OutRate × SrcFrames / SrcRate⌋, kept up as
// source frames are read.
class RatePosition {
 public:
  explicit RatePosition(const SFile& s)
      : rate_(s.SrcRate), wholeStep_(s.OutRate / s.SrcRate), partStep_(s.OutRate % s.SrcRate) {
    const unsigned __int128 product = static_cast<unsigned __int128>(s.OutRate) * s.SrcFrames;
    value_ = static_cast<uint64_t>(product / rate_);
    remainder_ = static_cast<uint64_t>(product % rate_);
  }
  void advance() {
    value_ += wholeStep_;
    remainder_ += partStep_;
    if (remainder_ >= rate_) {
      remainder_ -= rate_;
      ++value_;
    }
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t rate_, wholeStep_, partStep_;
  uint64_t value_ = 0, remainder_ = 0;
};

// The sample reader for one source format (SrcBits and SrcChannels as
// template arguments, so that decoding a frame is a few instructions). It
// works on local copies of the buffer position and counts, which go back to
// the record around each refill and at the end of a call.
template <uint32_t Bits, uint32_t Channels>
class Reader {
 public:
  static constexpr uint32_t kFrameBytes = Bits / 8 * Channels;

  explicit Reader(SFile& s) : s_(s) { load(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next source frame into (l, r); a mono source gives r = l. False when
  // there is none (the end).
  bool read(int32_t& l, int32_t& r) {
    if (held() < kFrameBytes && !reload()) return false;
    l = sample(pos_);
    r = Channels == 2 ? sample(pos_ + Bits / 8) : l;
    pos_ += kFrameBytes;
    ++count_;
    // The last whole frame of the source raises AtEnd as it is taken.
    if (held() < kFrameBytes && lastBlock_) atEnd_ = true;
    return true;
  }
  bool atEnd() const { return atEnd_; }
  // Puts the position, the frames read and AtEnd back into the record.
  void store() {
    s_.BufferPos = pos_;
    s_.SrcCount += static_cast<uint32_t>(count_);
    s_.SrcFrames += count_;
    count_ = 0;
    if (atEnd_) s_.AtEnd = 1;
  }

 private:
  static int32_t sample(const uint8_t* p) {
    if constexpr (Bits == 16)
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    else
      return (int32_t{p[0]} - 128) * 256;
  }
  size_t held() const { return static_cast<size_t>(end_ - pos_); }
  void load() {
    pos_ = s_.BufferPos;
    end_ = s_.BufferEnd;
    lastBlock_ = s_.Remaining < kFrameBytes;
    atEnd_ = s_.AtEnd != 0;
  }
  bool reload() {
    store();
    const bool whole = refill(s_);
    load();
    return whole;
  }

  SFile& s_;
  uint8_t* pos_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t count_ = 0;
  bool lastBlock_ = false;  // the source has less than a frame left to read
  bool atEnd_ = false;
};

// One delivered format.
template <uint32_t Bits, uint32_t Channels>
struct Output {
  static constexpr uint32_t kFrameBytes = Bits / 8 * Channels;

  static void store(uint8_t* p, int32_t v) {
    if constexpr (Bits == 16) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    } else {
      // Truncating toward zero: -255 to 255 all give 128.
      p[0] = static_cast<uint8_t>(v / 256 + 128);
    }
  }
  static void write(uint8_t* p, int32_t l, int32_t r) {
    if constexpr (Channels == 1) {
      store(p, (l + r) / 2);  // l itself when l = r
    } else {
      store(p, l);
      store(p + Bits / 8, r);
    }
  }
};

// The interpolator's state (all x 1024 but the frame approached), kept in
// locals during a call.
struct Upsampler {
  int32_t nextLeft, nextRight, accLeft, accRight, stepLeft, stepRight;
  explicit Upsampler(const SFile& s)
      : nextLeft(s.NextLeft),
        nextRight(s.NextRight),
        accLeft(s.AccLeft),
        accRight(s.AccRight),
        stepLeft(s.StepLeft),
        stepRight(s.StepRight) {}
  void store(SFile& s) const {
    s.NextLeft = nextLeft;
    s.NextRight = nextRight;
    s.AccLeft = accLeft;
    s.AccRight = accRight;
    s.StepLeft = stepLeft;
    s.StepRight = stepRight;
  }
};

template <class In, class Out>
uint32_t convert(SFile& s, uint8_t* out, uint32_t frames) {
  const bool up = s.OutRate > s.SrcRate;
  const bool same = s.OutRate == s.SrcRate;
  Upsampler u(s);
  if (up && !s.Buffer) {
    // Priming: the first source frame becomes the one approached; this read
    // is not counted.
    In priming(s);
    if (priming.read(u.nextLeft, u.nextRight)) {
      priming.store();
      --s.SrcCount;
      --s.SrcFrames;
    } else {
      priming.store();
    }
  }
  RatePosition position(s);
  In in(s);
  uint64_t n = s.OutFrames;
  uint32_t done = 0;
  int32_t l = 0, r = 0;
  while (!in.atEnd() && done < frames) {
    // The frame is counted before it is made.
    ++n;
    bool made = true;
    if (same) {
      made = in.read(l, r);
    } else if (!up) {
      int64_t sumLeft = 0, sumRight = 0;
      uint32_t count = 0;
      int32_t a = 0, b = 0;
      do {
        if (!in.read(a, b)) break;
        sumLeft += a;
        sumRight += b;
        ++count;
        position.advance();
      } while (!in.atEnd() && position.value() < n);
      made = count > 0;
      if (made) {
        l = static_cast<int32_t>(sumLeft / count);
        r = static_cast<int32_t>(sumRight / count);
      }
    } else if (position.value() > n) {
      u.accLeft += u.stepLeft;
      u.accRight += u.stepRight;
      l = u.accLeft / 1024;
      r = u.accRight / 1024;
    } else {
      l = u.nextLeft;
      r = u.nextRight;
      u.accLeft = l * 1024;
      u.accRight = r * 1024;
      if (in.read(u.nextLeft, u.nextRight)) position.advance();
      if (const uint64_t d = position.value() - n) {
        // Differences of 16-bit values times 1024 fit 32 bits, and so does
        // any step count a sane rate gives: the narrower division is faster
        // and truncates the same.
        if (d <= INT32_MAX) {
          const auto steps = static_cast<int32_t>(d);
          u.stepLeft = (u.nextLeft - l) * 1024 / steps;
          u.stepRight = (u.nextRight - r) * 1024 / steps;
        } else {
          const auto steps = static_cast<int64_t>(d);
          u.stepLeft = static_cast<int32_t>(int64_t{u.nextLeft - l} * 1024 / steps);
          u.stepRight = static_cast<int32_t>(int64_t{u.nextRight - r} * 1024 / steps);
        }
      }
    }
    if (!made) {
      // The source ended without another frame: nothing is delivered for
      // this one.
      --n;
      break;
    }
    Out::write(out, l, r);
    out += Out::kFrameBytes;
    ++done;
  }
  in.store();
  u.store(s);
  s.OutCount += static_cast<uint32_t>(n - s.OutFrames);
  s.OutFrames = n;
  return done * Out::kFrameBytes;
}

using ConvertFn = uint32_t (*)(SFile&, uint8_t*, uint32_t);

template <class In>
ConvertFn pickOutput(uint32_t bits, uint32_t channels) {
  if (bits == 16) return channels == 2 ? convert<In, Output<16, 2>> : convert<In, Output<16, 1>>;
  return channels == 2 ? convert<In, Output<8, 2>> : convert<In, Output<8, 1>>;
}

ConvertFn pickConverter(const SFile& s) {
  const uint32_t ob = s.OutBits, oc = s.OutChannels;
  if (s.SrcBits == 16)
    return s.SrcChannels == 2 ? pickOutput<Reader<16, 2>>(ob, oc)
                              : pickOutput<Reader<16, 1>>(ob, oc);
  return s.SrcChannels == 2 ? pickOutput<Reader<8, 2>>(ob, oc) : pickOutput<Reader<8, 1>>(ob, oc);
}

}  // namespace

}  // namespace qov::sinput

using namespace qov::sinput;

extern "C" uint32_t SFileGet(SFile* s, void* buffer, uint32_t bytes) {
  if (!s || !s->Source) return 0;
  reportProgress(*s);
  bytes -= bytes % s->OutFrameBytes;
  if (s->AtEnd || bytes == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (s->Source->deliver) return s->Source->deliver(*s, out, bytes);
  return pickConverter(*s)(*s, out, bytes / s->OutFrameBytes);
}
