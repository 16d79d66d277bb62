// The windowing layer under the status window and the dialog frame.
//
// The layer keeps the windows (title, text items, visibility, minimised state,
// system-menu state, rectangle), the window classes, one message queue per
// thread and the timers. A back end only presents windows and message boxes
// and turns what the user does into input; the state machines above it see
// messages with the usual numbers (QOV_WM_*), so the cancel latch, the Done
// wait and the dialog's finishing steps run the same on every back end.
//
// Threads: every function may be called from any thread. A window belongs to
// the thread that made it; its posted messages, its user input and its timer
// ticks are taken only by that thread's peekMessage/getMessage. sendMessage
// and dispatch call the window procedure on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qovutil/status.h"

namespace qov::ui {

using Window = QOVWindow;

enum class WindowKind { Main, Status, Dialog };

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Item {
  int32_t id = 0;
  bool button = false;
  std::string text;
};

constexpr int kMenuItems = 5;

// Items of the status window: its one push button and its two painted lines.
constexpr int32_t kStatusButtonId = 0;
constexpr int32_t kStatusLineId = 100;
constexpr int32_t kSecondLineId = 101;

// The button text of a window whose work has ended and that waits for the
// user to dismiss it. The back ends treat such a window as closable: the
// headless one dismisses it at once, the terminal asks for Enter.
inline constexpr const char* kDoneText = "&Done";

// Everything a back end may show of a window, as one copy.
struct WindowView {
  Window window = nullptr;
  WindowKind kind = WindowKind::Main;
  std::string className;
  std::string title;
  std::vector<Item> items;
  bool visible = false;
  bool minimized = false;
  bool destroyed = false;
  bool menuEnabled[kMenuItems] = {true, true, true, true, true};  // system menu, by position
  Rect rect;

  const Item* item(int32_t id) const;
  // The first push button: what Enter presses. Null when there is none.
  const Item* defaultButton() const;
};

// What changed in a window; a back end gets the new view with it.
enum class Change { Created, Shown, Title, ItemText, Minimized, Restored, Menu, Moved, Destroyed };

// Message-box type bits, as the state machines compose them.
enum : uint32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconInformation = 0x40,
  kMbDefButton2 = 0x100,
  kMbDefButton3 = 0x200,
  // The layer's own: Ctrl-C at this question answers Yes (a second Ctrl-C at
  // "Do you want to cancel?" cancels at once).
  kMbInterruptYes = 0x10000,
};
// Answers of messageBox.
enum : int32_t { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

enum class Icon { None, Error, Question, Information };

struct BoxButton {
  int32_t id = 0;     // kIdYes... for standard boxes, the index + 1 for choices
  std::string label;  // "Yes", "No", "Cancel", "OK", or a choice's text
};

// A message box as the back end shows it.
struct Box {
  Window owner = nullptr;
  std::optional<WindowKind> ownerKind;  // none when the owner is not a window
  std::string caption;
  std::string text;
  Icon icon = Icon::None;
  std::vector<BoxButton> buttons;
  int defaultIndex = 0;
  // The button Ctrl-C chooses; -1: Cancel where the box has one, else the
  // default.
  int interruptIndex = -1;
  // Only a message to read: a back end may show it without waiting.
  bool informational() const { return buttons.size() == 1; }
};

// User input that a back end reports; the layer turns it into a message.
enum class InputKind {
  Button,      // the push button `buttonId` (QOV_WM_COMMAND)
  Enter,       // the default push button (QOV_WM_COMMAND with its ID)
  Escape,      // QOV_WM_COMMAND with ID 2
  Close,       // the close box (QOV_WM_CLOSE)
  Minimize,    // QOV_WM_SYSCOMMAND, QOV_SC_MINIMIZE
  Restore,     // QOV_WM_SYSCOMMAND, QOV_SC_RESTORE
  EndSession,  // log-off or shutdown query (QOV_WM_QUERYENDSESSION)
};

struct Input {
  Window window = nullptr;
  InputKind kind = InputKind::Button;
  int32_t buttonId = 0;
};

struct Msg {
  Window window = nullptr;  // null for thread messages (the quit message)
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::optional<InputKind> input;  // set when the message came from user input
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A window appeared, changed or went away. Called with the layer locked:
  // it must not call back into the layer, and it should not block.
  virtual void windowChanged(const WindowView& view, Change change, int32_t itemId) = 0;
  // Shows a box and blocks until it is answered. Returns the index of the
  // chosen button, or -1 when the box was closed without one.
  virtual int ask(const Box& box) = 0;
  // Pending user input for one of `windows` (all alive, all owned by the
  // calling thread, most recently made last), without blocking. `waiting` is
  // set while the caller has nothing else to do but wait for input.
  virtual std::optional<Input> poll(const std::vector<WindowView>& windows, bool waiting) = 0;
  // What a message that came from user input answered (the end-session query).
  virtual void inputHandled(const Msg& /*msg*/, intptr_t /*result*/) {}
  virtual Rect screen() const { return {0, 0, 1024, 768}; }
};

std::shared_ptr<Backend> makeTerminalBackend();
std::shared_ptr<Backend> makeHeadlessBackend();
// The terminal back end when /dev/tty opens and standard error is a terminal,
// else the headless one.
std::shared_ptr<Backend> makeAutomaticBackend();

// Sets the back end for everything that follows; null returns to the
// automatic choice, made at the next use.
void setBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> backend();

using WindowProc = std::function<intptr_t(Window, uint32_t, uintptr_t, intptr_t)>;

// Classes: a name and a procedure. Registering a name twice fails.
bool registerClass(const std::string& name, WindowProc proc);
bool unregisterClass(const std::string& name);

struct WindowSpec {
  WindowKind kind = WindowKind::Main;
  std::string title;
  std::vector<Item> items;
  Rect rect;
  bool visible = false;
};

// Makes a window of a registered class (null when the class is unknown) and
// sends it QOV_WM_CREATE.
Window createWindow(const std::string& className, const WindowSpec& spec);
// Makes a window with a procedure of its own (main windows).
Window createWindow(const WindowSpec& spec, WindowProc proc);
// Sends QOV_WM_DESTROY, then forgets the window. Returns false when it was
// not a window.
bool destroyWindow(Window window);

bool isWindow(Window window);
std::optional<WindowView> view(Window window);
bool isVisible(Window window);
bool isMinimized(Window window);
std::string title(Window window);  // empty when not a window

void showWindow(Window window, bool visible, bool minimized = false);
void setTitle(Window window, const std::string& text);
bool setItemText(Window window, int32_t id, const std::string& text);
void setMenuItem(Window window, int position, bool enabled);
void moveWindow(Window window, int32_t x, int32_t y);
Rect windowRect(Window window);
void setWindowRect(Window window, const Rect& rect);

// Queues a message for the window's thread. False when it is not a window.
bool postMessage(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts the quit message to the calling thread.
void postQuit(int32_t code);
// Calls the window's procedure on the calling thread; 0 when not a window.
intptr_t sendMessage(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the calling thread's next message: posted messages first, then the
// quit message, then user input, then a due timer. False when there is none.
bool peekMessage(Msg& msg);
// As peekMessage, waiting until there is one. False for the quit message.
bool getMessage(Msg& msg);
// True when the calling thread's quit message waits to be taken.
bool quitPending();
// Calls the procedure of msg.window (nothing for thread messages).
intptr_t dispatch(const Msg& msg);
// What a window procedure does with a message it leaves alone: the close box
// destroys, minimise and restore change the state, the end-session query
// agrees; everything else answers 0.
intptr_t defaultProc(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Starts or restarts timer `id` of the window: QOV_WM_TIMER every `period`
// (at least 1 ms). Returns `id`, or 0 when it is not a window.
uintptr_t setTimer(Window window, uintptr_t id, std::chrono::milliseconds period);

// Shows a message box (kMb* type bits) owned by `owner` and returns the
// answer (kId*); a box closed without an answer gives kIdCancel.
int32_t messageBox(Window owner, const std::string& text, const std::string& caption,
                   uint32_t type);
// Offers a list of choices; returns the chosen index (defaultIndex when the
// box was closed without one). interruptIndex: the choice Ctrl-C on a
// terminal makes (a "Cancel" entry); -1 leaves it at the default.
int choose(Window owner, const std::string& caption, const std::string& text,
           const std::vector<std::string>& choices, int defaultIndex, int interruptIndex = -1);

// The button layout and default of a message-box type (shared with the back
// ends' tests).
Box describeBox(uint32_t type);
// The button that Ctrl-C at the box chooses (see Box::interruptIndex).
int interruptAnswer(const Box& box);

}  // namespace qov::ui
