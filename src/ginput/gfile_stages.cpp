#include "ginput/gfile_stages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ginput/dsp/frame_filters.h"
#include "ginput/dsp/resampler.h"
#include "qovutil/memory.h"

namespace qov::ginput {

const char kOutOfMemory[] = "Out of memory";

void sendMessage(const GFile& g, const char* text, int32_t code) {
  if (g.Callback) g.Callback(text, code);
}

FrameSettings frameSettings(uint32_t median, uint32_t soften, uint32_t contrast,
                            uint32_t brightness, float gamma, uint32_t threshold) {
  constexpr uint32_t kMaxContrast = 128;
  FrameSettings s;
  s.median = median;
  s.soften = soften;
  s.contrast = std::min(contrast, kMaxContrast);
  s.brightness = brightness;
  s.gamma = gamma;
  s.threshold = threshold;
  return s;
}

namespace {

// The pixel at (x, y) of `frame`; its start when that lies outside.
uint8_t* pixelOf(const FrameAtHand& frame, uint32_t x, uint32_t y) {
  if (!frame.start || x >= frame.width || y >= frame.height) return frame.start;
  // A 4-bit row holds two pixels a byte; an odd x lands on the high nibble
  // of the pixel's byte, which the converters take from CropX.
  const size_t column =
      frame.depth == 4 ? x / 2 : size_t{x} * bytesPerPixel(fetchKindOf(frame.depth));
  return frame.start + static_cast<ptrdiff_t>(frame.pitch) * y + column;
}

}  // namespace

void setFrameAtHand(GFile& g, const FrameAtHand& frame) {
  g.FrameStart = frame.start;
  g.FramePitch = frame.pitch;
  g.FrameDepth = frame.depth;
  g.FrameCrop = frame.visibleOnly ? frame.start : pixelOf(frame, g.CropX, g.CropY);
}

void clearFrameAtHand(GFile& g) {
  g.FrameStart = nullptr;
  g.FrameCrop = nullptr;
}

bool holdsNewPicture(const GFile& g) {
  return g.FrameStart && g.FrameStart != g.OutBuffer;
}

uint32_t workFrameBytes(const GFile& g) {
  const uint64_t scaled = uint64_t{g.ScaledWidth} * g.ScaledHeight * 4;
  const uint64_t unpacked = uint64_t{g.SourceWidth} * g.SourceHeight;
  const uint64_t bytes = std::max(scaled, unpacked) + 4;
  // utilmalloc refuses 0xFFFFFFFF itself.
  return bytes >= 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

namespace {

// Carries the frame at hand from stage to stage and hands out work frames.
class Stages {
 public:
  Stages(GFile& g, const FrameAtHand& frame) : g_(g), frame_(frame) {}

  const FrameAtHand& frame() const { return frame_; }
  uint32_t width() const { return frame_.width; }
  uint32_t height() const { return frame_.height; }
  FrameView view() const { return frame_.view(); }

  // The work frame not holding the frame at hand, allocated on first use.
  uint8_t* target() {
    const int slot = frame_.start == g_.WorkBuffer[0] ? 1 : 0;
    uint8_t*& buffer = g_.WorkBuffer[slot];
    if (!buffer) {
      const uint32_t bytes = workFrameBytes(g_);
      if (bytes) buffer = static_cast<uint8_t*>(utilmalloc(bytes));
    }
    return buffer;
  }

  // A stage that maps every pixel on its own may overwrite a 32-bit work
  // frame in place; frames owned by the source are never written.
  uint8_t* targetInPlace() {
    const bool inWorkFrame =
        frame_.start && (frame_.start == g_.WorkBuffer[0] || frame_.start == g_.WorkBuffer[1]);
    if (inWorkFrame && frame_.depth == 32) return frame_.start;
    return target();
  }

  // A stage's result becomes the frame at hand.
  void become(const FrameAtHand& frame) { frame_ = frame; }
  void become(uint8_t* frame, uint32_t width, uint32_t height) {
    become(FrameAtHand{frame, static_cast<int32_t>(width * 4), 32, width, height, frame_.palette});
  }

  // Runs fn(view, out) into a work frame of the same size; false when there
  // is no memory for it.
  template <typename Fn>
  bool apply(bool inPlace, Fn&& fn) {
    uint8_t* out = inPlace ? targetInPlace() : target();
    if (!out) return false;
    fn(view(), Frame32{out, static_cast<int32_t>(width() * 4)});
    become(out, width(), height());
    return true;
  }

 private:
  GFile& g_;
  FrameAtHand frame_;
};

Scaler* scalerAt(GFile& g, uint32_t slot) {
  if (!g.Scaler[slot]) g.Scaler[slot] = new (std::nothrow) Scaler;
  return static_cast<Scaler*>(g.Scaler[slot]);
}

bool resample(GFile& g, Stages& st, const ResamplePlan& plan) {
  for (uint32_t i = 0; i < plan.passCount; ++i) {
    const PassSize& size = plan.pass[i];
    Scaler* scaler = scalerAt(g, i);
    if (!scaler || scaler->prepare(size, g.FilterKind) == Scaler::Prepared::kFailed) return false;
    uint8_t* out = st.target();
    if (!out) return false;
    scaler->run(st.view(), Frame32{out, static_cast<int32_t>(size.dstWidth * 4)});
    st.become(out, size.dstWidth, size.dstHeight);
  }
  return true;
}

// Two pixels a byte, low nibble first, into one byte a pixel.
bool unpackNibbles(Stages& st) {
  uint8_t* out = st.target();
  if (!out) return false;
  const FrameView in = st.view();
  for (uint32_t y = 0; y < in.height; ++y) {
    const uint8_t* src = in.row(y);
    uint8_t* dst = out + size_t{y} * in.width;
    for (uint32_t x = 0; x < in.width; ++x)
      dst[x] = (x & 1) ? src[x >> 1] >> 4 : src[x >> 1] & 15;
  }
  st.become(
      FrameAtHand{out, static_cast<int32_t>(in.width), 8, in.width, in.height, in.palette768});
  return true;
}

bool preDitherWanted(const GFile& g, uint32_t depth) {
  if (g.PreDither == 1) return true;
  return !g.TrueColour && g.PreDither == 0 && depth > 8 && g.Frames >= 10;
}

bool runStages(GFile& g, Stages& st, const FrameSettings& s) {
  // The passes go from the source size to the scaled size.
  const ResamplePlan plan = planResample(g.SourceWidth, g.SourceHeight, g.ScaledWidth,
                                         g.ScaledHeight, s.soften, g.Deinterlace);
  const bool gamma = gammaActive(s.gamma);
  const bool brightness = s.brightness != 100;
  const bool filters = deinterlaceActive(g.Deinterlace, g.ScaledHeight) || gamma || s.threshold ||
                       s.contrast || brightness || s.median;

  if (st.frame().depth == 4 && (plan.passCount || filters || g.PreDither == 1)) {
    if (!unpackNibbles(st)) return false;
  }
  if (!resample(g, st, plan)) return false;

  if (deinterlaceActive(g.Deinterlace, st.height()) &&
      !st.apply(false, [&](const FrameView& in, const Frame32& out) {
        deinterlaceFrame(in, g.Deinterlace, out);
      })) {
    return false;
  }
  if (gamma && !st.apply(true, [&](const FrameView& in, const Frame32& out) {
        gammaFrame(in, s.gamma, out);
      })) {
    return false;
  }
  if (s.threshold && !st.apply(true, [&](const FrameView& in, const Frame32& out) {
        thresholdFrame(in, s.threshold, out);
      })) {
    return false;
  }
  if (s.contrast && !st.apply(true, [&](const FrameView& in, const Frame32& out) {
        contrastFrame(in, s.contrast, out);
      })) {
    return false;
  }
  if (brightness && !st.apply(true, [&](const FrameView& in, const Frame32& out) {
        brightnessFrame(in, s.brightness, out);
      })) {
    return false;
  }
  if (s.median &&
      !st.apply(false, [](const FrameView& in, const Frame32& out) { medianFrame(in, out); })) {
    return false;
  }

  // The pre-dither reads only the visible part and leaves a packed 24-bit
  // frame of that size; with nothing visible there is nothing to dither.
  if (preDitherWanted(g, st.frame().depth) && g.VisibleWidth && g.VisibleHeight) {
    uint8_t* out = st.target();
    if (!out) return false;
    const FrameAtHand& in = st.frame();
    const FrameView visible{pixelOf(in, g.CropX, g.CropY),
                            in.pitch,
                            g.VisibleWidth,
                            g.VisibleHeight,
                            in.depth,
                            in.palette};
    preDitherFrame(visible, out);
    FrameAtHand dithered{
        out,       static_cast<int32_t>(g.VisibleWidth * 3), 24, g.VisibleWidth, g.VisibleHeight,
        in.palette};
    dithered.visibleOnly = true;
    st.become(dithered);
  }
  return true;
}

}  // namespace

FrameAtHand processFrame(GFile& g, const FrameAtHand& frame, const FrameSettings& settings) {
  if (!frame.start) {
    clearFrameAtHand(g);
    return {};
  }
  Stages st(g, frame);
  if (!runStages(g, st, settings)) {
    // A frame that did not reach the scaled size cannot be cut to the window.
    clearFrameAtHand(g);
    sendMessage(g, kOutOfMemory, 2);
    return {};
  }
  setFrameAtHand(g, st.frame());
  return st.frame();
}

}  // namespace qov::ginput
