// The terminal back end: the newest status window or dialog is a progress
// line on standard error, rewritten in place; questions are asked on the
// controlling terminal with the default taken on Enter; Enter while a window
// works presses its button, and Ctrl-C presses its Cancel button.
//
// Ctrl-C is caught only while a status window or dialog exists. The handler
// just raises an atomic flag; the next pump (or the question being asked)
// reads it. The previous handler is put back when the last window goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "ui/backend_text.h"
#include "ui/window_layer.h"

namespace qov::ui {
namespace {

using Clock = std::chrono::steady_clock;

// Progress lines are redrawn at most this often; a program that reports every
// frame must not be slowed down by its terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void onInterrupt(int) {
  gInterrupted.store(true);
}

class TerminalBackend : public Backend {
 public:
  TerminalBackend() : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
  ~TerminalBackend() override {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    if (tty_ >= 0) ::close(tty_);
  }

  void windowChanged(const WindowView& view, Change change, int32_t) override {
    if (view.kind == WindowKind::Main) return;
    std::lock_guard lock(mu_);
    const bool wasVisible = views_.count(view.window) && views_[view.window].visible;
    switch (change) {
      case Change::Created:
        if (++live_ == 1) catchInterrupts();
        views_[view.window] = view;
        if (view.visible) heading(view, false);
        break;
      case Change::Destroyed:
        views_.erase(view.window);
        if (dirty_) draw();
        endLine();
        pending_.clear();
        if (--live_ == 0) releaseInterrupts();
        break;
      case Change::Shown:
        views_[view.window] = view;
        if (view.visible && !wasVisible) heading(view, false);
        break;
      case Change::Title:
        views_[view.window] = view;
        if (view.visible) heading(view, true);
        break;
      case Change::ItemText:
        views_[view.window] = view;
        if (view.visible) progress(view);
        break;
      default:
        views_[view.window] = view;
        break;
    }
  }

  int ask(const Box& box) override {
    // One question at a time on the terminal; the layer lock is not held here,
    // so windows keep changing (and are drawn again afterwards).
    std::lock_guard askLock(askMu_);
    {
      std::lock_guard lock(mu_);
      // The status window shows its question as the status line; the prompt
      // says it again, so such a line is wiped rather than kept.
      if (lineOpen_ && shown_ == box.text) {
        writeAll(STDERR_FILENO, "\r\x1b[K");
        lineOpen_ = false;
      }
      endLine();
      asking_ = true;
    }
    const int answer = askOnTerminal(box);
    std::lock_guard lock(mu_);
    asking_ = false;
    if (!pending_.empty()) draw();
    return answer;
  }

  std::optional<Input> poll(const std::vector<WindowView>& windows, bool) override {
    std::lock_guard lock(mu_);
    if (dirty_ && Clock::now() - lastDraw_ >= kRedrawInterval) draw();
    if (asking_) return std::nullopt;
    const WindowView* target = nullptr;
    for (auto it = windows.rbegin(); it != windows.rend() && !target; ++it) {
      if (it->kind != WindowKind::Main && it->defaultButton()) target = &*it;
    }
    if (!target) return std::nullopt;
    if (gInterrupted.exchange(false)) {
      const Item* cancel = target->item(kIdCancel);
      const int32_t id = cancel && cancel->button ? cancel->id : target->defaultButton()->id;
      return Input{target->window, InputKind::Button, id};
    }
    if (readableLine()) return Input{target->window, InputKind::Enter, 0};
    return std::nullopt;
  }

 private:
  void catchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a question waiting on the terminal wakes up at once.
    sa.sa_flags = 0;
    gInterrupted.store(false);
    installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
  }

  void releaseInterrupts() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    installed_ = false;
    gInterrupted.store(false);
  }

  // Consumes a line typed while no question is open. A terminal that hung up
  // is not read again.
  bool readableLine() {
    if (tty_ < 0 || ttyGone_) return false;
    pollfd p{tty_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      ttyGone_ = true;
      return false;
    }
    char buf[256];
    const ssize_t n = ::read(tty_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || errno != EINTR) ttyGone_ = true;
      return false;
    }
    // The echoed newline ended the progress line; whatever was drawn since on
    // the line below is wiped, and the next change draws there afresh.
    writeAll(STDERR_FILENO, "\r\x1b[K");
    lineOpen_ = false;
    dirty_ = false;
    return true;
  }

  size_t columns() const {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return 79;
  }

  // Prints the window's heading above its progress line. A new title of the
  // window already on screen takes the place of its progress line, which is
  // drawn again below it.
  void heading(const WindowView& view, bool replaceLine) {
    pending_ = progressText(view);
    dirty_ = true;
    if (asking_) return;
    std::string text = fitColumns(windowHeading(view), columns()) + "\x1b[K\n";
    if (replaceLine && lineOpen_) {
      text = "\r" + text;
      lineOpen_ = false;
    }
    endLine();
    writeAll(STDERR_FILENO, text);
    draw();
  }

  void progress(const WindowView& view) {
    pending_ = progressText(view);
    dirty_ = true;
    if (!asking_ && Clock::now() - lastDraw_ >= kRedrawInterval) draw();
  }

  void draw() {
    if (asking_) return;
    shown_ = pending_;
    writeAll(STDERR_FILENO, "\r" + fitColumns(shown_, columns()) + "\x1b[K");
    lineOpen_ = true;
    dirty_ = false;
    lastDraw_ = Clock::now();
  }

  void endLine() {
    if (!lineOpen_) return;
    writeAll(STDERR_FILENO, "\n");
    lineOpen_ = false;
  }

  // Reads one line from the terminal. Returns false at end of input or
  // when Ctrl-C was pressed (interrupted is then set).
  bool readLine(std::string& line, bool& interrupted) {
    line.clear();
    interrupted = false;
    for (;;) {
      if (gInterrupted.exchange(false)) {
        interrupted = true;
        return false;
      }
      pollfd p{tty_, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(tty_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      line.append(buf, static_cast<size_t>(n));
      const size_t nl = line.find('\n');
      if (nl != std::string::npos) {
        line.resize(nl);
        return true;
      }
    }
  }

  int askOnTerminal(const Box& box) {
    if (box.informational()) {
      writeAll(STDERR_FILENO, boxLine(box) + '\n');
      return 0;
    }
    if (tty_ < 0) return box.defaultIndex;
    for (;;) {
      writeAll(tty_, questionPrompt(box));
      std::string line;
      bool interrupted;
      if (!readLine(line, interrupted)) {
        writeAll(tty_, "\n");
        if (!interrupted) return box.defaultIndex;
        // Ctrl-C answers Cancel where the box has one, else the default.
        for (size_t i = 0; i < box.buttons.size(); ++i) {
          if (box.buttons[i].id == kIdCancel && box.buttons[i].label == "Cancel") {
            return static_cast<int>(i);
          }
        }
        return box.defaultIndex;
      }
      const int answer = parseAnswer(box, line);
      if (answer >= 0) return answer;
    }
  }

  std::mutex mu_;     // everything below except tty reads during a question
  std::mutex askMu_;  // one question at a time
  const int tty_;
  bool ttyGone_ = false;
  int live_ = 0;
  bool installed_ = false;
  struct sigaction previous_ {};
  bool asking_ = false;
  bool lineOpen_ = false;
  bool dirty_ = false;
  std::string pending_;  // progress text to draw
  std::string shown_;    // progress text on the open line
  Clock::time_point lastDraw_{};
  std::map<Window, WindowView> views_;
};

}  // namespace

std::shared_ptr<Backend> makeTerminalBackend() {
  return std::make_shared<TerminalBackend>();
}

}  // namespace qov::ui
