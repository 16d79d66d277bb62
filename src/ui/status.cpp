// The status window: one per process, driven from the thread that opened it,
// with a Cancel button whose confirmation latches a process-wide flag.
//
// Nothing here is locked: every status operation runs on the thread that
// called StatusOpen, and that thread's pumps are the only place where the
// window procedure runs.
#include <cstring>
#include <string>
#include <vector>

#include "qovutil/status.h"
#include "qovutil/strings.h"
#include "ui/status_internal.h"
#include "ui/window_layer.h"

namespace qov::ui::status {
namespace {

// The system menu, by position: Restore, Move, Size, Minimize, Maximize.
constexpr int kMenuRestore = 0;
constexpr int kMenuMinimize = 3;

// Window titles are read through buffers of these sizes.
constexpr size_t kCaptionChars = 254;
constexpr size_t kSummaryTitleChars = 255;

struct State {
  uintptr_t moduleHandle = 0;
  Window mainWindow = nullptr;
  bool noWait = false;
  Window window = nullptr;  // kept until the pump meets the quit message
  std::string className;
  std::string statusLine;
  std::string secondLine;
  void (*cancel)() = nullptr;
  // Once set, never cleared: every later StatusDoCancel answers 1.
  bool cancelled = false;
  uint8_t counter = 0;  // wraps; the Done wait only compares it
};

State& state() {
  static State s;
  return s;
}

std::string caption() {
  State& s = state();
  return s.window ? title(s.window).substr(0, kCaptionChars) : std::string();
}

void setStatusLine(const std::string& text) {
  State& s = state();
  s.statusLine = text;
  if (s.window) setItemText(s.window, kStatusLineId, text);
}

intptr_t statusProc(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  State& s = state();
  switch (message) {
    case QOV_WM_COMMAND:
      StatusDoCancel();
      return 0;
    case QOV_WM_CLOSE:
      if (StatusDoCancel()) destroyWindow(w);
      return 0;
    case QOV_WM_QUERYENDSESSION:
      return StatusDoCancel();
    case QOV_WM_DESTROY:
      postQuit(0);
      return 0;
    case QOV_WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == QOV_SC_MINIMIZE) {
        setMenuItem(w, kMenuRestore, true);
        setMenuItem(w, kMenuMinimize, false);
      } else if ((wParam & 0xFFF0) == QOV_SC_RESTORE) {
        if (isWindow(s.mainWindow)) sendMessage(s.mainWindow, QOV_STATUS_RESTORED, 0, 0);
        setMenuItem(w, kMenuRestore, false);
        setMenuItem(w, kMenuMinimize, true);
      }
      return defaultProc(w, message, wParam, lParam);
    default:
      return defaultProc(w, message, wParam, lParam);
  }
}

}  // namespace

std::string className(uintptr_t moduleHandle) {
  std::string name = "QOVSTATUS";
  for (int shift = 12; shift >= 0; shift -= 4) {
    name += static_cast<char>('A' + ((moduleHandle >> shift) & 0xF));
  }
  return name;
}

uint8_t cancelCounter() {
  return state().counter;
}
bool cancelled() {
  return state().cancelled;
}

void resetProcessState() {
  State& s = state();
  if (s.window) destroyWindow(s.window);
  // Leave no quit message behind for the next test's pumps.
  Msg m;
  while (peekMessage(m)) {
  }
  if (!s.className.empty()) unregisterClass(s.className);
  s = State{};
}

}  // namespace qov::ui::status

using namespace qov::ui;
using qov::ui::status::state;

QOV_API void StatusInit(const QOVModule* instance, QOVWindow mainWindow, uint8_t noWait) {
  auto& s = state();
  s.moduleHandle = instance ? instance->handle : 0;
  s.mainWindow = mainWindow;
  s.noWait = noWait != 0;
}

QOV_API uint8_t StatusOpen(const char* title, const char* secondLine, void (*cancel)(void)) {
  auto& s = state();
  // A second window is refused before anything of the first one changes.
  if (s.window) return 0;
  s.cancel = cancel;
  s.secondLine = secondLine ? secondLine : "";
  s.className = status::className(s.moduleHandle);
  if (!registerClass(s.className, status::statusProc)) return 0;

  WindowSpec spec;
  spec.kind = WindowKind::Status;
  spec.title = title ? title : "";
  spec.items = {
      {kStatusLineId, false, ""},
      {kSecondLineId, false, s.secondLine},
      {kStatusButtonId, true, "&Cancel"},
  };
  Window w = createWindow(s.className, spec);
  if (!w) {
    unregisterClass(s.className);
    return 0;
  }
  s.window = w;
  for (int item : {0, 2, 4})
    setMenuItem(w, item, false);
  for (int item : {1, 3})
    setMenuItem(w, item, true);
  status::setStatusLine("Loading...");
  StatusCheck();
  return 1;
}

QOV_API int32_t StatusCheck(void) {
  auto& s = state();
  Msg m;
  while (peekMessage(m)) {
    if (m.message == QOV_WM_QUIT) {
      s.window = nullptr;
      return 1;
    }
    dispatch(m);
  }
  return 0;
}

QOV_API void StatusSet(const char* text) {
  auto& s = state();
  if (!s.window) return;
  if (!isMinimized(s.window) && !isVisible(s.window)) {
    StatusCheck();
    if (!s.window) return;
    showWindow(s.window, true);
    StatusCheck();
    if (!s.window) return;
  }
  status::setStatusLine(text ? text : "");
  StatusCheck();
}

namespace qov::ui::status {
namespace {

// StatusAsk with extra message-box type bits.
uint8_t ask(const char* question, uint8_t defaultNo, uint32_t extraType) {
  auto& s = state();
  const std::string q = question ? question : "";
  const std::string cap = caption();
  setStatusLine(q);
  const uint32_t type =
      kMbYesNo | kMbIconQuestion | (defaultNo ? uint32_t{kMbDefButton2} : 0u) | extraType;
  const bool yes = messageBox(StatusGetHWND(), q, cap, type) == kIdYes;
  setStatusLine(s.statusLine + (yes ? " Yes." : " No."));
  StatusCheck();
  return yes ? 1 : 0;
}

}  // namespace
}  // namespace qov::ui::status

QOV_API uint8_t StatusAsk(const char* question, uint8_t defaultNo) {
  return status::ask(question, defaultNo, 0);
}

QOV_API uint8_t StatusDoCancel(void) {
  auto& s = state();
  ++s.counter;
  if (s.cancelled) return 1;
  // The question follows a Ctrl-C on a terminal; a second one means yes.
  if (!status::ask("Do you want to cancel?", 1, kMbInterruptYes)) return 0;
  s.cancelled = true;
  if (s.cancel) s.cancel();
  return s.cancelled ? 1 : 0;
}

QOV_API void StatusMessageTitle(const char* text, const char* caption, uint8_t error) {
  messageBox(StatusGetHWND(), text ? text : "", caption ? caption : "",
             kMbOk | uint32_t{error ? kMbIconError : kMbIconInformation});
  StatusCheck();
}

QOV_API void StatusMessage(const char* text, uint8_t error) {
  const std::string cap = status::caption();
  StatusMessageTitle(text, cap.c_str(), error);
}

QOV_API QOVWindow StatusGetHWND(void) {
  auto& s = state();
  return s.window && isVisible(s.window) ? s.window : s.mainWindow;
}

QOV_API void StatusClose(int32_t wait) {
  auto& s = state();
  Window w = s.window;
  if (w) {
    if (s.mainWindow && isWindow(s.mainWindow)) {
      const std::string summary = title(w).substr(0, status::kSummaryTitleChars) + " - " +
                                  s.secondLine + "\r\n  " + s.statusLine;
      CopyData(s.mainWindow, reinterpret_cast<uintptr_t>(w), QOV_STATUS_SUMMARY_TAG,
               static_cast<uint32_t>(summary.size() + 1), summary.c_str());
    }
    // Waiting for Done latches cancelling, so that every way of dismissing
    // the window (each of which goes through StatusDoCancel) closes it at
    // once without a question; a change of the counter tells the loop below.
    bool watching = false;
    uint8_t remembered = 0;
    if (!s.noWait && wait && isVisible(w)) {
      s.cancelled = true;
      remembered = s.counter;
      watching = true;
      setItemText(w, kStatusButtonId, kDoneText);
    } else {
      destroyWindow(w);
    }
    Msg m;
    while (s.window) {
      // A window destroyed whose quit message another loop took.
      if (!isWindow(s.window) && !quitPending()) {
        s.window = nullptr;
        break;
      }
      if (!getMessage(m)) {
        s.window = nullptr;
        break;
      }
      dispatch(m);
      if (watching && s.counter != remembered) {
        destroyWindow(w);
        watching = false;
      }
    }
  }
  if (!s.className.empty()) unregisterClass(s.className);
}

QOV_API uint8_t CheckForDup(const char* input, const char* output) {
  // ExpandFileName writes up to QOV_NAME_BYTES bytes, and leaves longer names
  // as given.
  auto absolute = [](const char* name) {
    const std::string given = name ? name : "";
    std::vector<char> buf(std::max<size_t>(QOV_NAME_BYTES, given.size() + 1), '\0');
    std::memcpy(buf.data(), given.c_str(), given.size() + 1);
    ExpandFileName(buf.data());
    return std::string(buf.data());
  };
  const std::string a = absolute(input), b = absolute(output);
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  bool same = a.size() == b.size();
  for (size_t i = 0; same && i < a.size(); ++i)
    same = fold(a[i]) == fold(b[i]);
  if (!same) return 1;
  StatusMessage("Output filename must be different than the input filename.", 1);
  return 0;
}

QOV_API intptr_t CopyData(QOVWindow window, uintptr_t wParam, uint32_t tag, uint32_t size,
                          const void* data) {
  QOVCopyData cd{tag, size, data};
  return sendMessage(window, QOV_WM_COPYDATA, wParam, reinterpret_cast<intptr_t>(&cd));
}

QOV_API QOVWindow QOVMainWindowCreate(const char* title, QOVWindowProc proc, void* user) {
  if (!proc) return nullptr;
  WindowSpec spec;
  spec.kind = WindowKind::Main;
  spec.title = title ? title : "";
  return createWindow(spec, [proc, user](Window w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return proc(user, w, m, wp, lp);
  });
}

QOV_API void QOVMainWindowDestroy(QOVWindow window) {
  auto v = view(window);
  if (v && v->kind == WindowKind::Main) destroyWindow(window);
}

QOV_API uint8_t QOVWindowSetItemText(QOVWindow window, int32_t id, const char* text) {
  return setItemText(window, id, text ? text : "") ? 1 : 0;
}
