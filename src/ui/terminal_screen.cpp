/*
 * Turns window changes into terminal output through a single open progress line. Changes to a
 * visible window reach heading() or progress(), which store the text in pending_ and set dirty_;
 * draw() writes it and remembers it in shown_. Text held back by the redraw interval waits for a
 * later change or for poll(), so the owner has to keep calling poll(). Between beginBox() and
 * endBox() asking_ blocks drawing, and new text only collects in pending_.
 */
#include "ui/terminal_screen.h"

#include <utility>

#include "util/clock.h"

namespace qov::ui {

// Averages over the whole run. If a run starts at frame 100 at 2000 ms, frame 150 at 4000 ms gives
// 50 * 1000 / 2000 = 25. The result is 0 until both the frame and the clock have moved on, which
// also avoids a division by zero.
double TerminalScreen::Meter::update(const FrameProgress& p, uint64_t nowMs) {
  if (!running || p.activity != activity || p.total != total || p.current < lastFrame) {
    running = true;
    activity = p.activity;
    total = p.total;
    firstFrame = p.current;
    firstMs = nowMs;
  }
  lastFrame = p.current;
  if (p.current <= firstFrame || nowMs <= firstMs) return 0;
  return static_cast<double>(p.current - firstFrame) * 1000.0 /
         static_cast<double>(nowMs - firstMs);
}

TerminalScreen::TerminalScreen(Writer write, Columns columns)
    : write_(std::move(write)), columns_(std::move(columns)) {}

uint64_t TerminalScreen::nowMs() const {
  util::Clock& clock = util::currentClock();
  const uint64_t frequency = clock.counterFrequency();
  if (frequency == 0) return clock.systemTime();
  const uint64_t counts = clock.counter();
  // Whole seconds and the remainder are scaled apart, because counts * 1000 could overflow. At
  // 10,000,000 counts per second, 25,000,000 counts give 2000 + 500 = 2500 ms.
  return counts / frequency * 1000 + counts % frequency * 1000 / frequency;
}

void TerminalScreen::windowChanged(const WindowView& view, Change change) {
  if (view.kind == WindowKind::Main) return;
  const auto known = visible_.find(view.window);
  const bool wasVisible = known != visible_.end() && known->second;
  if (change == Change::Destroyed) {
    visible_.erase(view.window);
    // Text still held back is written before the line ends, so the last status stays on screen.
    if (dirty_) draw();
    endLine();
    pending_.clear();
    return;
  }
  visible_[view.window] = view.visible;
  if (!view.visible) return;
  switch (change) {
    case Change::Created:
      heading(view, false);
      break;
    case Change::Shown:
      if (!wasVisible) heading(view, false);
      break;
    case Change::Title:
      heading(view, true);
      break;
    case Change::ItemText:
      progress(view);
      break;
    default:
      break;
  }
}

void TerminalScreen::poll() {
  if (dirty_ && (!drawn_ || nowMs() - lastDrawMs_ >= kRedrawMs)) draw();
}

void TerminalScreen::beginBox(const std::string& text) {
  // The status window shows its question as the status line; the prompt says
  // it again, so such a line is wiped rather than kept.
  if (lineOpen_ && shown_ == text) {
    write_("\r\x1b[K");
    lineOpen_ = false;
  }
  endLine();
  asking_ = true;
  dirty_ = false;
}

void TerminalScreen::line(const std::string& text) {
  endLine();
  write_(text + '\n');
}

void TerminalScreen::endBox() {
  // Text that arrived during the box left dirty_ set, so the next poll() can draw it.
  asking_ = false;
}

void TerminalScreen::lineTyped() {
  write_("\r\x1b[K");
  lineOpen_ = false;
  dirty_ = false;
}

std::string TerminalScreen::statusText(const WindowView& view) {
  std::string text = progressText(view);
  const std::optional<FrameProgress> frames = parseFrameProgress(text);
  if (!frames) return text;
  return progressBar(*frames, meter_.update(*frames, nowMs()), columns_());
}

// Prints the window's heading above its progress line. A new title of the
// window already on screen takes the place of its progress line, which is
// drawn again below it.
void TerminalScreen::heading(const WindowView& view, bool replaceLine) {
  pending_ = statusText(view);
  dirty_ = true;
  if (asking_) return;
  std::string text = fitColumns(windowHeading(view), columns_()) + "\x1b[K\n";
  if (replaceLine && lineOpen_) {
    text = "\r" + text;
    lineOpen_ = false;
  }
  endLine();
  write_(text);
  draw();
}

void TerminalScreen::progress(const WindowView& view) {
  pending_ = statusText(view);
  dirty_ = true;
  if (!asking_) poll();
}

void TerminalScreen::draw() {
  if (asking_) return;
  shown_ = pending_;
  write_("\r" + fitColumns(shown_, columns_()) + "\x1b[K");
  lineOpen_ = true;
  dirty_ = false;
  drawn_ = true;
  lastDrawMs_ = nowMs();
}

void TerminalScreen::endLine() {
  if (!lineOpen_) return;
  write_("\n");
  lineOpen_ = false;
}

}  // namespace qov::ui
