// The dialog frame: the program's dialog on the calling thread, its work on a
// worker thread.
//
// The two threads share the dialog handle, the close-when-finished flag, the
// done flag and the work result (atomics), and the caption (under a mutex).
// The worker writes the result before it touches the dialog and sets the done
// flag last, so the dialog thread never sees "done" without the result.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "qovutil/dialog.h"
#include "qovutil/qovfile.h"
#include "ui/dialog_internal.h"
#include "ui/window_layer.h"

namespace qov::ui::dialog {
namespace {

constexpr const char* kClassName = "QOVClass";
constexpr int32_t kCancelButton = 2;
constexpr uintptr_t kTimerId = 1;
constexpr size_t kCaptionChars = 255;

struct State {
  std::atomic<Window> mainWindow{nullptr};
  std::atomic<Window> window{nullptr};
  std::atomic<int32_t> closeWhenFinished{0};
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> workResult{0};
  std::atomic<int32_t> workersRunning{0};
  std::atomic<QOVDialogCommand> command{nullptr};
  std::atomic<QOVDialogTimer> timer{nullptr};
  std::atomic<QOVDialogFilter> filter{nullptr};
  std::mutex captionMu;
  std::string caption;  // empty at process start
};

// Never destroyed: a worker whose dialog was closed early may still run
// while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

std::string caption() {
  State& s = state();
  std::lock_guard lock(s.captionMu);
  return s.caption;
}

// Message boxes belong to the dialog while it exists, else to the main window.
Window boxOwner() {
  State& s = state();
  Window w = s.window.load();
  return w ? w : s.mainWindow.load();
}

void place(Window w) {
  Window main = state().mainWindow.load();
  if (!isWindow(main)) return;
  const Point p = placeDialog(windowRect(w), windowRect(main), backend()->screen());
  moveWindow(w, p.x, p.y);
}

intptr_t dialogProc(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  State& s = state();
  if (QOVDialogFilter f = s.filter.load()) {
    if (const int32_t handled = f(w, message, wParam, lParam)) return handled;
  }
  const QOVDialogCommand command = s.command.load();
  switch (message) {
    case QOV_WM_CREATE:
      place(w);
      return defaultProc(w, message, wParam, lParam);
    case QOV_WM_DESTROY:
      postQuit(0);
      s.window.store(nullptr);
      return 0;
    case QOV_WM_CLOSE:
      if (s.done.load()) return defaultProc(w, message, wParam, lParam);
      if (!command) return 0;
      command(kCancelButton, w);
      return 1;
    case QOV_WM_QUERYENDSESSION:
      if (s.done.load()) return 1;
      return command && command(kCancelButton, w) ? 0 : 1;
    case QOV_WM_COMMAND:
      if (!command || command(static_cast<int32_t>(wParam & 0xFFFF), w) == 0) destroyWindow(w);
      return 0;
    case QOV_WM_TIMER:
      if (QOVDialogTimer t = s.timer.load()) t(w);
      return defaultProc(w, message, wParam, lParam);
    case QOV_DIALOG_FINISHED:
      if (s.closeWhenFinished.load()) destroyWindow(w);
      return defaultProc(w, message, wParam, lParam);
    default:
      return defaultProc(w, message, wParam, lParam);
  }
}

void worker(QOVDialogWork work, uintptr_t userData, Window w) {
  State& s = state();
  const int32_t result = work ? work(userData, w) : 0;
  s.workResult.store(result);
  // Only the dialog this worker was started for; a later one is not ours.
  if (s.window.load() == w && isWindow(w)) {
    if (result) {
      s.closeWhenFinished.store(1);
    } else {
      setItemText(w, kCancelButton, kDoneText);
      setTitle(w, caption() + " - Done!");
    }
    postMessage(w, QOV_DIALOG_FINISHED, reinterpret_cast<uintptr_t>(w), 0);
  }
  s.done.store(1);
  s.workersRunning.fetch_sub(1);
}

}  // namespace

Point placeDialog(const Rect& dialog, const Rect& mainWindow, const Rect& screen) {
  const int32_t w = dialog.width(), h = dialog.height();
  const int32_t mw = mainWindow.width(), mh = mainWindow.height();
  Point p;
  // Centred over a main window wide enough; otherwise beside it, overlapping
  // its right edge by 20 pixels.
  p.x = mw > (3 * w) / 2 ? mainWindow.left + (mw - w) / 2 : mainWindow.right - 20;
  p.y = mainWindow.top + (mh - h) / 2;
  // Compared without sign: a dialog wholly beyond the left or top edge also
  // lands at the right or bottom edge.
  if (static_cast<uint32_t>(p.x + w) > static_cast<uint32_t>(screen.width())) {
    p.x = screen.width() - w;
  }
  if (static_cast<uint32_t>(p.y + h) > static_cast<uint32_t>(screen.height())) {
    p.y = screen.height() - h;
  }
  return p;
}

bool askReplace(const std::string& question, int32_t dialog) {
  if (!dialog) return StatusAsk(question.c_str(), 1) != 0;
  return messageBox(boxOwner(), question, caption(), kMbYesNo | kMbIconQuestion | kMbDefButton2) ==
         kIdYes;
}

bool workFinished() {
  return state().done.load() != 0;
}

void resetProcessState() {
  State& s = state();
  while (s.workersRunning.load() != 0)
    std::this_thread::yield();
  if (Window w = s.window.load()) destroyWindow(w);
  Msg m;
  while (peekMessage(m)) {
  }
  s.mainWindow = nullptr;
  s.window = nullptr;
  s.closeWhenFinished = 0;
  s.done = 0;
  s.workResult = 0;
  s.command = nullptr;
  s.timer = nullptr;
  s.filter = nullptr;
  std::lock_guard lock(s.captionMu);
  s.caption.clear();
}

}  // namespace qov::ui::dialog

using namespace qov::ui;
using qov::ui::dialog::state;

QOV_API int32_t QOVDialogInit(const QOVModule* instance, QOVWindow mainWindow, uintptr_t userData,
                              int32_t showCommand, int32_t closeWhenFinished, QOVDialogWork work,
                              QOVDialogCommand command) {
  auto& s = state();
  s.mainWindow.store(mainWindow);
  s.closeWhenFinished.store(closeWhenFinished);
  s.command.store(command);
  // A second registration fails and is of no consequence.
  registerClass(dialog::kClassName, dialog::dialogProc);

  Window w = nullptr;
  if (const QOVDialogTemplate* t = instance ? instance->dialog : nullptr) {
    WindowSpec spec;
    spec.kind = WindowKind::Dialog;
    spec.title = t->title ? t->title : "";
    spec.rect = Rect{0, 0, t->width, t->height};
    for (uint32_t i = 0; t->items && i < t->itemCount; ++i) {
      const QOVDialogItem& it = t->items[i];
      spec.items.push_back({it.id, it.button != 0, it.text ? it.text : ""});
    }
    w = createWindow(dialog::kClassName, spec);
  }
  if (!w) {
    messageBox(mainWindow, "Couldn't create window.", dialog::caption(),
               kMbOk | kMbIconInformation);
    return 0;
  }
  s.window.store(w);
  {
    std::lock_guard lock(s.captionMu);
    s.caption = title(w).substr(0, dialog::kCaptionChars);
  }
  const bool minimized = showCommand == QOV_SW_SHOWMINIMIZED || showCommand == QOV_SW_MINIMIZE ||
                         showCommand == QOV_SW_SHOWMINNOACTIVE;
  showWindow(w, showCommand != QOV_SW_HIDE, minimized);

  s.done.store(0);
  s.workersRunning.fetch_add(1);
  std::thread(dialog::worker, work, userData, w).detach();

  Msg m;
  while (getMessage(m))
    dispatch(m);
  return s.workResult.load();
}

QOV_API int32_t QOVDialogAsk(const char* question, uint32_t type) {
  uint32_t mb = kMbIconQuestion | ((type & ~0x1Fu) == 0x20 ? kMbYesNoCancel : kMbYesNo);
  switch (type & 0x1F) {
    case 0:
      mb |= kMbDefButton2;
      break;
    case 2:
      mb |= kMbDefButton3;
      break;
    default:
      break;
  }
  const int32_t r = messageBox(dialog::boxOwner(), question ? question : "", dialog::caption(), mb);
  return r == kIdYes ? 1 : r == kIdNo ? 0 : 2;
}

QOV_API int32_t QOVDialogMessage(const char* text, uint32_t type) {
  uint32_t mb = kMbIconInformation | ((type & ~0x1Fu) == 0x20 ? kMbOkCancel : kMbOk);
  if ((type & 0x1F) == 2) mb |= kMbDefButton2;
  const int32_t r = messageBox(dialog::boxOwner(), text ? text : "", dialog::caption(), mb);
  return r == kIdOk ? 0 : 2;
}

QOV_API QOVDialogFilter QOVDialogSetFilter(QOVDialogFilter filter) {
  state().filter.store(filter);
  return filter;
}

QOV_API uintptr_t QOVDialogSetTimer(QOVDialogTimer callback, uint32_t period) {
  auto& s = state();
  s.timer.store(callback);
  Window w = s.window.load();
  if (!w) return 0;
  return setTimer(w, dialog::kTimerId, std::chrono::milliseconds(period));
}

QOV_API uint8_t overwrite(const char* name, int32_t dialog) {
  QOVFile* f = name ? QOVFileOpen(0, name, QOVFILE_READ) : nullptr;
  if (!f) return 1;
  QOVFileClose(f);
  return dialog::askReplace(std::string("File ") + name + " exists, overwrite?", dialog) ? 1 : 0;
}
