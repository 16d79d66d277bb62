// The back end for programs without a terminal: nothing is drawn, questions
// take their default answer, and every box leaves one line on standard error
// so that a log shows what was asked and what was assumed.
#include <unistd.h>

#include <mutex>
#include <set>

#include "ui/backend_text.h"
#include "ui/window_layer.h"

namespace qov::ui {
namespace {

class HeadlessBackend : public Backend {
 public:
  void windowChanged(const WindowView& view, Change change, int32_t) override {
    if (change != Change::Destroyed) return;
    std::lock_guard lock(mu_);
    dismissed_.erase(view.window);
  }

  int ask(const Box& box) override {
    std::string line = boxLine(box);
    if (!box.informational()) line += " -> " + plainLabel(box.buttons[box.defaultIndex].label);
    line += '\n';
    writeAll(STDERR_FILENO, line);
    return box.defaultIndex;
  }

  // Nobody can press anything, so a window that waits for its Done button is
  // dismissed as soon as the program waits for it: Enter first, and the close
  // box if the program kept the window after that.
  std::optional<Input> poll(const std::vector<WindowView>& windows, bool waiting) override {
    if (!waiting) return std::nullopt;
    std::lock_guard lock(mu_);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      const Item* button = it->defaultButton();
      if (!button || button->text != kDoneText) continue;
      const bool first = dismissed_.insert(it->window).second;
      return Input{it->window, first ? InputKind::Enter : InputKind::Close, 0};
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::set<Window> dismissed_;
};

}  // namespace

std::shared_ptr<Backend> makeHeadlessBackend() {
  return std::make_shared<HeadlessBackend>();
}

}  // namespace qov::ui
