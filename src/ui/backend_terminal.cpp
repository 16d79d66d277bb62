// The terminal back end: the newest status window or dialog is a progress
// line on standard error, rewritten in place (a bar for frame counts, see
// terminal_screen.h); messages go to standard error on lines of their own;
// questions are asked on the controlling terminal with the default taken on
// Enter; Enter while a window works presses its button, and Ctrl-C presses
// its Cancel button.
//
// Ctrl-C is caught only while a status window or dialog exists, and not at
// all by a program that found it ignored (a shell's background job). The
// handler just raises an atomic flag; the next pump (or the question being
// asked) reads it. The previous handler is put back when the last window
// goes. Meanwhile the terminal does not echo Ctrl-C as "^C", which would
// push the progress line past the terminal's width.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "ui/backend_text.h"
#include "ui/terminal_screen.h"
#include "ui/window_layer.h"

namespace qov::ui {
namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void onInterrupt(int) {
  gInterrupted.store(true);
}

class TerminalBackend : public Backend {
 public:
  TerminalBackend()
      : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)),
        screen_([](const std::string& text) { writeAll(STDERR_FILENO, text); },
                [] { return columns(); }) {}
  ~TerminalBackend() override {
    releaseInterrupts();
    if (tty_ >= 0) ::close(tty_);
  }

  void windowChanged(const WindowView& view, Change change, int32_t) override {
    if (view.kind == WindowKind::Main) return;
    std::lock_guard lock(mu_);
    if (change == Change::Created && ++live_ == 1) catchInterrupts();
    screen_.windowChanged(view, change);
    if (change == Change::Destroyed && --live_ == 0) releaseInterrupts();
  }

  int ask(const Box& box) override {
    // One box at a time on the terminal; the layer lock is not held while a
    // question waits, so windows keep changing (what changed is drawn once
    // it is answered).
    std::lock_guard askLock(askMu_);
    if (box.informational()) {
      std::lock_guard lock(mu_);
      screen_.beginBox(box.text);
      screen_.line(boxLine(box));
      screen_.endBox();
      return 0;
    }
    {
      std::lock_guard lock(mu_);
      screen_.beginBox(box.text);
      asking_ = true;
    }
    const int answer = askOnTerminal(box);
    std::lock_guard lock(mu_);
    screen_.endBox();
    asking_ = false;
    return answer;
  }

  std::optional<Input> poll(const std::vector<WindowView>& windows, bool) override {
    std::lock_guard lock(mu_);
    screen_.poll();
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
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a question waiting on the terminal wakes up at once.
    sa.sa_flags = 0;
    gInterrupted.store(false);
    installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
    // Only the foreground job may change the terminal (a background one
    // would be stopped for trying).
    if (installed_ && tty_ >= 0 && ::tcgetpgrp(tty_) == ::getpgrp() &&
        ::tcgetattr(tty_, &savedModes_) == 0 && (savedModes_.c_lflag & ECHOCTL)) {
      termios quiet = savedModes_;
      quiet.c_lflag &= ~tcflag_t{ECHOCTL};
      modesChanged_ = ::tcsetattr(tty_, TCSANOW, &quiet) == 0;
    }
  }

  void releaseInterrupts() {
    if (modesChanged_) ::tcsetattr(tty_, TCSANOW, &savedModes_);
    modesChanged_ = false;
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
    screen_.lineTyped();
    return true;
  }

  static size_t columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return 79;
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
    if (tty_ < 0) return box.defaultIndex;
    for (;;) {
      writeAll(tty_, questionPrompt(box));
      std::string line;
      bool interrupted;
      if (!readLine(line, interrupted)) {
        writeAll(tty_, "\n");
        return interrupted ? interruptAnswer(box) : box.defaultIndex;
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
  termios savedModes_{};
  bool modesChanged_ = false;
  bool asking_ = false;
  TerminalScreen screen_;
};

}  // namespace

std::shared_ptr<Backend> makeTerminalBackend() {
  return std::make_shared<TerminalBackend>();
}

}  // namespace qov::ui
