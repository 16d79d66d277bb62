// What a terminal shows of the windows, as text written to it: a heading line
// when a window appears, then its progress line rewritten in place (carriage
// return, the text, cleared to the end of the line). A status text "frame n
// of m" becomes a bar with the percentage, the frames per second and the
// time left; other texts show as they are.
//
// Messages and questions always begin on a fresh line: the open progress line
// is ended first (or wiped, when it only says the question again), and it is
// drawn again at the next change rather than repeated below the message.
//
// Time comes from the library's clock (util/clock.h), so that tests can drive
// the rate and the redraw interval. Not locked: the owner serialises calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ui/backend_text.h"
#include "ui/window_layer.h"

namespace qov::ui {

class TerminalScreen {
 public:
  using Writer = std::function<void(const std::string&)>;
  using Columns = std::function<size_t()>;

  // Progress lines are redrawn at most this often: a program that reports
  // every frame must not be slowed down by its terminal.
  static constexpr uint64_t kRedrawMs = 50;

  TerminalScreen(Writer write, Columns columns);

  // A window changed (main windows are not shown).
  void windowChanged(const WindowView& view, Change change);
  // Draws a progress line held back by the redraw interval, once it is due.
  void poll();
  // A message or question `text` is about to be shown: ends the open line.
  void beginBox(const std::string& text);
  // A line of its own (a message, or a prompt as a log shows it).
  void line(const std::string& text);
  void endBox();
  // The user typed a line while no question was open: its echoed newline
  // ended the progress line, and what was drawn since on the line below is
  // wiped.
  void lineTyped();

 private:
  // Frames per second of a run of "frame n of m" texts: from the first text
  // of the run to the latest. A new activity or total, or a step back, starts
  // a new run.
  struct Meter {
    bool running = false;
    std::string activity;
    uint64_t total = 0;
    uint64_t firstFrame = 0, firstMs = 0, lastFrame = 0;
    double update(const FrameProgress& p, uint64_t nowMs);
  };

  uint64_t nowMs() const;
  std::string statusText(const WindowView& view);
  void heading(const WindowView& view, bool replaceLine);
  void progress(const WindowView& view);
  void draw();
  void endLine();

  Writer write_;
  Columns columns_;
  std::map<Window, bool> visible_;
  Meter meter_;
  bool asking_ = false;
  bool lineOpen_ = false;
  bool dirty_ = false;
  bool drawn_ = false;   // lastDrawMs_ is set
  std::string pending_;  // progress text to draw
  std::string shown_;    // progress text on the open line
  uint64_t lastDrawMs_ = 0;
};

}  // namespace qov::ui
