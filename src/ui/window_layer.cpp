// The windowing layer: windows, classes, per-thread queues and timers, with
// presentation and user input left to the back end.
#include "ui/window_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qov::ui {

const Item* WindowView::item(int32_t id) const {
  for (const Item& it : items) {
    if (it.id == id) return &it;
  }
  return nullptr;
}

const Item* WindowView::defaultButton() const {
  for (const Item& it : items) {
    if (it.button) return &it;
  }
  return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// While waiting for input the layer looks again at least this often: the
// terminal's Ctrl-C flag and tty input cannot wake a condition variable.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Found through the handle map and touched only with the layer locked. `owner` is the creating
// thread, which decides whose queue, input poll and timer scan serve the window.
struct WindowRec {
  WindowView view;
  WindowProc proc;
  std::thread::id owner;
  // Set from the start of destroyWindow until the record is erased. In between the handle still
  // resolves, so the WM_DESTROY handler can read the view, but user input is no longer taken for
  // the window.
  bool destroying = false;
};

// Made on first use by a post, a quit or a peek. Quit is a flag and not a queue entry, so several
// postQuit calls before the next peek yield one quit message with the last code.
struct ThreadQueue {
  std::deque<Msg> posted;
  bool quit = false;
  int32_t quitCode = 0;
};

struct Timer {
  Window window = nullptr;
  uintptr_t id = 0;
  std::chrono::milliseconds period{1};
  Clock::time_point due;
};

// `mu` guards every field and is not recursive: window procedures, Backend::poll and Backend::ask
// are therefore called with it released, while windowChanged runs with it held.
struct Layer {
  std::mutex mu;
  std::condition_variable cv;
  // Bumped by every post, quit and window change, so that a waiting thread
  // knows whether to look again.
  uint64_t generation = 0;
  // Keyed by handle value; handles grow with every window, so the map also
  // keeps the order in which windows were made.
  std::map<uintptr_t, WindowRec> windows;
  // Raised by 0x10 before each use, so the first window gets 0x10 and no handle is null. Values
  // are not handed out again, so a stale handle cannot reach a newer window.
  uintptr_t lastHandle = 0;
  std::map<std::string, WindowProc> classes;
  std::map<std::thread::id, ThreadQueue> queues;
  std::vector<Timer> timers;
  std::shared_ptr<Backend> backend;
};

// Never destroyed: a detached dialog worker may still post or change a
// window while the process exits.
Layer& layer() {
  static Layer* l = new Layer;
  return *l;
}

uintptr_t key(Window w) {
  return reinterpret_cast<uintptr_t>(w);
}

// The pointer is good only while the lock stays held. After any unlock the window must be looked
// up again, because another thread or the window's own procedure may have erased it.
WindowRec* findLocked(Layer& l, Window w) {
  auto it = l.windows.find(key(w));
  return it == l.windows.end() ? nullptr : &it->second;
}

std::shared_ptr<Backend> backendLocked(Layer& l) {
  if (!l.backend) l.backend = makeAutomaticBackend();
  return l.backend;
}

void changedLocked(Layer& l, const WindowRec& rec, Change change, int32_t itemId = 0) {
  // The generation changes under the lock before the notify, so a thread in getMessage either sees
  // the new number before sleeping or is woken to check it.
  backendLocked(l)->windowChanged(rec.view, change, itemId);
  ++l.generation;
  l.cv.notify_all();
}

// Changes a window's view under the lock and tells the back end. `edit`
// returns false when there was nothing to change. False when `w` is not a
// window.
template <class Edit>
bool editView(Window w, Change change, int32_t itemId, Edit edit) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  WindowRec* rec = findLocked(l, w);
  // A refused edit stops here, so the back end hears nothing and no waiting thread wakes.
  if (!rec || !edit(rec->view)) return false;
  changedLocked(l, *rec, change, itemId);
  return true;
}

Window createImpl(const WindowSpec& spec, WindowProc proc, const std::string& className) {
  Layer& l = layer();
  Window w;
  {
    std::lock_guard lock(l.mu);
    l.lastHandle += 0x10;
    w = reinterpret_cast<Window>(l.lastHandle);
    WindowRec rec;
    rec.view.window = w;
    rec.view.kind = spec.kind;
    rec.view.className = className;
    rec.view.title = spec.title;
    rec.view.items = spec.items;
    rec.view.rect = spec.rect;
    rec.view.visible = spec.visible;
    rec.proc = std::move(proc);
    rec.owner = std::this_thread::get_id();
    auto [it, inserted] = l.windows.emplace(l.lastHandle, std::move(rec));
    // The back end learns of the window before its procedure does, so changes made while handling
    // WM_CREATE reach a back end that already knows the handle.
    changedLocked(l, it->second, Change::Created);
  }
  // Sent after the lock is released, since sendMessage locks again and the procedure may call any
  // layer function. Its answer is not used.
  sendMessage(w, QOV_WM_CREATE, 0, 0);
  return w;
}

Msg inputMessage(const WindowView& view, const Input& in) {
  Msg m;
  m.window = view.window;
  m.input = in.kind;
  switch (in.kind) {
    case InputKind::Button:
      m.message = QOV_WM_COMMAND;
      // The ID travels as 16 bits without sign extension: 100 stays 100, while -1 would arrive as
      // 65535.
      m.wParam = static_cast<uint16_t>(in.buttonId);
      break;
    case InputKind::Enter: {
      const Item* b = view.defaultButton();
      m.message = QOV_WM_COMMAND;
      // With no push button in the window, Enter is reported as kIdOk.
      m.wParam = static_cast<uint16_t>(b ? b->id : kIdOk);
      break;
    }
    case InputKind::Escape:
      m.message = QOV_WM_COMMAND;
      m.wParam = kIdCancel;
      break;
    case InputKind::Close:
      m.message = QOV_WM_CLOSE;
      break;
    case InputKind::Minimize:
      m.message = QOV_WM_SYSCOMMAND;
      m.wParam = QOV_SC_MINIMIZE;
      break;
    case InputKind::Restore:
      m.message = QOV_WM_SYSCOMMAND;
      m.wParam = QOV_SC_RESTORE;
      break;
    case InputKind::EndSession:
      m.message = QOV_WM_QUERYENDSESSION;
      break;
  }
  return m;
}

// One look at the calling thread's sources of messages, in the order
// peekMessage documents. `seen` receives the generation the look started at.
bool peekImpl(Msg& msg, bool waiting, uint64_t& seen) {
  Layer& l = layer();
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(l.mu);
  // Read under the same lock as the queue check. Whatever is posted later, even during the
  // unlocked poll below, changes the number, and getMessage then looks again instead of sleeping.
  seen = l.generation;
  ThreadQueue& q = l.queues[me];
  while (!q.posted.empty()) {
    msg = q.posted.front();
    q.posted.pop_front();
    // Messages for windows destroyed since they were posted are dropped.
    if (!msg.window || findLocked(l, msg.window)) return true;
  }
  // Reached only once the posted messages are used up, so work queued before postQuit is still
  // delivered. Clearing the flag makes the quit message arrive once.
  if (q.quit) {
    q.quit = false;
    msg = Msg{};
    msg.message = QOV_WM_QUIT;
    msg.wParam = static_cast<uintptr_t>(q.quitCode);
    return true;
  }

  // Copies, because the lock is dropped during the poll and records may change or vanish
  // meanwhile. A thread that owns no live window does not poll the back end.
  std::vector<WindowView> mine;
  for (const auto& [handle, rec] : l.windows) {
    if (rec.owner == me && !rec.destroying) mine.push_back(rec.view);
  }
  if (!mine.empty()) {
    auto be = backendLocked(l);
    // Unlocked so that other threads can go on using the layer while the back end reads input. The
    // shared pointer keeps the back end alive if setBackend replaces it meanwhile.
    lock.unlock();
    std::optional<Input> in = be->poll(mine, waiting);
    lock.lock();
    if (in) {
      // The window may have been destroyed during the poll, so it is checked again. Input for a
      // lost window is dropped and the look goes on to the timers.
      WindowRec* rec = findLocked(l, in->window);
      if (rec && rec->owner == me && !rec->destroying) {
        msg = inputMessage(rec->view, *in);
        return true;
      }
    }
  }

  const auto now = Clock::now();
  Timer* due = nullptr;
  for (Timer& t : l.timers) {
    WindowRec* rec = findLocked(l, t.window);
    if (!rec || rec->owner != me || t.due > now) continue;
    // The longest overdue timer wins, and on a tie the one that comes first in the list, so one
    // busy timer cannot keep the others from their turn.
    if (!due || t.due < due->due) due = &t;
  }
  if (due) {
    // Counted from now and not from the missed time, so late ticks merge. With a 100 ms period due
    // at 1000 and taken at 1350, one message is delivered and the next is due at 1450.
    due->due = now + due->period;
    msg = Msg{};
    msg.window = due->window;
    msg.message = QOV_WM_TIMER;
    msg.wParam = due->id;
    return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Backend> makeAutomaticBackend() {
  // Opened only to learn whether there is a controlling terminal, then closed again. O_NOCTTY
  // keeps the open from acquiring one as a side effect.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  const bool terminal = fd >= 0 && ::isatty(STDERR_FILENO);
  if (fd >= 0) ::close(fd);
  return terminal ? makeTerminalBackend() : makeHeadlessBackend();
}

void setBackend(std::shared_ptr<Backend> b) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  // Existing windows are not announced to the new back end. If this drops the last reference to
  // the old one, its destructor runs with the layer locked and must not call into the layer.
  l.backend = std::move(b);
}

std::shared_ptr<Backend> backend() {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  return backendLocked(l);
}

bool registerClass(const std::string& name, WindowProc proc) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  return l.classes.emplace(name, std::move(proc)).second;
}

bool unregisterClass(const std::string& name) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  // Windows already made from the class keep working, since each holds its own copy of the
  // procedure.
  return l.classes.erase(name) > 0;
}

Window createWindow(const std::string& className, const WindowSpec& spec) {
  WindowProc proc;
  {
    Layer& l = layer();
    std::lock_guard lock(l.mu);
    auto it = l.classes.find(className);
    if (it == l.classes.end()) return nullptr;
    // Copied so that the lock can be released first; createImpl takes it itself.
    proc = it->second;
  }
  return createImpl(spec, std::move(proc), className);
}

Window createWindow(const WindowSpec& spec, WindowProc proc) {
  if (!proc) return nullptr;
  return createImpl(spec, std::move(proc), std::string());
}

bool destroyWindow(Window w) {
  Layer& l = layer();
  {
    std::lock_guard lock(l.mu);
    WindowRec* rec = findLocked(l, w);
    if (!rec) return false;
    // A procedure that destroys its window again from WM_DESTROY is a no-op.
    if (rec->destroying) return true;
    // Marked before the lock is released, so of two threads destroying the same window only one
    // sends WM_DESTROY. The other returns true at once, possibly before the window is gone.
    rec->destroying = true;
  }
  sendMessage(w, QOV_WM_DESTROY, 0, 0);
  std::lock_guard lock(l.mu);
  // Looked up anew, as the procedure ran unlocked.
  WindowRec* rec = findLocked(l, w);
  if (!rec) return true;
  rec->view.destroyed = true;
  rec->view.visible = false;
  // Must come before the erase, which frees the record being passed. Messages still queued for the
  // handle are left there and dropped by peekImpl.
  changedLocked(l, *rec, Change::Destroyed);
  l.windows.erase(key(w));
  std::erase_if(l.timers, [w](const Timer& t) { return t.window == w; });
  return true;
}

bool isWindow(Window w) {
  if (!w) return false;
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  return findLocked(l, w) != nullptr;
}

std::optional<WindowView> view(Window w) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  const WindowRec* rec = findLocked(l, w);
  if (!rec) return std::nullopt;
  return rec->view;
}

bool isVisible(Window w) {
  auto v = view(w);
  return v && v->visible;
}

bool isMinimized(Window w) {
  auto v = view(w);
  return v && v->minimized;
}

std::string title(Window w) {
  auto v = view(w);
  return v ? v->title : std::string();
}

void showWindow(Window w, bool visible, bool minimized) {
  editView(w, Change::Shown, 0, [&](WindowView& v) {
    v.visible = visible;
    // A hidden window is not kept as minimised: showWindow(w, false, true) stores false for both.
    v.minimized = visible && minimized;
    return true;
  });
}

void setTitle(Window w, const std::string& text) {
  editView(w, Change::Title, 0, [&](WindowView& v) {
    v.title = text;
    return true;
  });
}

bool setItemText(Window w, int32_t id, const std::string& text) {
  return editView(w, Change::ItemText, id, [&](WindowView& v) {
    for (Item& it : v.items) {
      // Only the first item with this ID is changed. An unknown ID gives false.
      if (it.id != id) continue;
      it.text = text;
      return true;
    }
    return false;
  });
}

void setMenuItem(Window w, int position, bool enabled) {
  // Keeps the index inside menuEnabled. The position also reaches the back end as the change's
  // item ID.
  if (position < 0 || position >= kMenuItems) return;
  editView(w, Change::Menu, position, [&](WindowView& v) {
    v.menuEnabled[position] = enabled;
    return true;
  });
}

void moveWindow(Window w, int32_t x, int32_t y) {
  editView(w, Change::Moved, 0, [&](WindowView& v) {
    // The new rectangle is built in full from the old size before it is assigned: {10, 10, 110,
    // 60} moved to (0, 0) becomes {0, 0, 100, 50}.
    v.rect = Rect{x, y, x + v.rect.width(), y + v.rect.height()};
    return true;
  });
}

Rect windowRect(Window w) {
  auto v = view(w);
  return v ? v->rect : Rect{};
}

void setWindowRect(Window w, const Rect& rect) {
  editView(w, Change::Moved, 0, [&](WindowView& v) {
    v.rect = rect;
    return true;
  });
}

bool postMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  WindowRec* rec = findLocked(l, w);
  if (!rec) return false;
  Msg m;
  m.window = w;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  // Goes to the queue of the thread that made the window, whichever thread posts.
  l.queues[rec->owner].posted.push_back(m);
  ++l.generation;
  l.cv.notify_all();
  return true;
}

void postQuit(int32_t code) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  ThreadQueue& q = l.queues[std::this_thread::get_id()];
  q.quit = true;
  q.quitCode = code;
  ++l.generation;
  l.cv.notify_all();
}

intptr_t sendMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WindowProc proc;
  {
    Layer& l = layer();
    std::lock_guard lock(l.mu);
    WindowRec* rec = findLocked(l, w);
    if (!rec) return 0;
    // A copy, so the call runs unlocked and the function object survives when the procedure
    // destroys its own window and the record is erased beneath it.
    proc = rec->proc;
  }
  return proc(w, message, wParam, lParam);
}

bool peekMessage(Msg& msg) {
  uint64_t seen;
  return peekImpl(msg, false, seen);
}

bool getMessage(Msg& msg) {
  Layer& l = layer();
  const auto me = std::this_thread::get_id();
  for (;;) {
    uint64_t seen;
    if (peekImpl(msg, true, seen)) return msg.message != QOV_WM_QUIT;
    std::unique_lock lock(l.mu);
    // Sleeps for one poll interval at most, less when one of this thread's timers is due sooner: a
    // timer due in 20 ms ends the wait after 20 ms, an overdue one at once.
    auto until = Clock::now() + kPollInterval;
    for (const Timer& t : l.timers) {
      const WindowRec* rec = findLocked(l, t.window);
      if (rec && rec->owner == me) until = std::min(until, t.due);
    }
    // If something was posted between the look and this lock, the generation already differs from
    // `seen` and the wait returns immediately.
    l.cv.wait_until(lock, until, [&] { return l.generation != seen; });
  }
}

bool quitPending() {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  auto it = l.queues.find(std::this_thread::get_id());
  return it != l.queues.end() && it->second.quit;
}

intptr_t dispatch(const Msg& msg) {
  if (!msg.window) return 0;
  const intptr_t result = sendMessage(msg.window, msg.message, msg.wParam, msg.lParam);
  // Sent after the procedure has answered, and only for messages that began as user input; posted
  // messages and timer ticks carry no input kind.
  if (msg.input) backend()->inputHandled(msg, result);
  return result;
}

intptr_t defaultProc(Window w, uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) {
  switch (message) {
    case QOV_WM_CLOSE:
      destroyWindow(w);
      return 0;
    case QOV_WM_QUERYENDSESSION:
      return 1;
    case QOV_WM_SYSCOMMAND: {
      // As in Windows, the low four bits are not part of the command, so 0x1232 compares as
      // 0x1230.
      const uintptr_t command = wParam & 0xFFF0;
      if (command != QOV_SC_MINIMIZE && command != QOV_SC_RESTORE) return 0;
      const bool minimize = command == QOV_SC_MINIMIZE;
      editView(w, minimize ? Change::Minimized : Change::Restored, 0, [&](WindowView& v) {
        v.minimized = minimize;
        return true;
      });
      return 0;
    }
    default:
      return 0;
  }
}

uintptr_t setTimer(Window w, uintptr_t id, std::chrono::milliseconds period) {
  Layer& l = layer();
  std::lock_guard lock(l.mu);
  if (!findLocked(l, w)) return 0;
  // A zero or negative period would leave the timer due at every look.
  period = std::max(period, std::chrono::milliseconds(1));
  const auto due = Clock::now() + period;
  auto it = std::find_if(l.timers.begin(), l.timers.end(),
                         [&](const Timer& t) { return t.window == w && t.id == id; });
  if (it == l.timers.end()) {
    l.timers.push_back(Timer{w, id, period, due});
  } else {
    it->period = period;
    it->due = due;
  }
  // A thread asleep in getMessage worked out its wake-up time before this timer was set, so it
  // must be woken to count it in.
  ++l.generation;
  l.cv.notify_all();
  return id;
}

// Decodes one bit group at a time. 0x124 gives Yes and No from 0x4, the question icon from 0x20,
// and default index 1, "No", from 0x100. An unknown layout gets a single OK button.
Box describeBox(uint32_t type) {
  Box box;
  switch (type & 0xF) {
    case kMbOkCancel:
      box.buttons = {{kIdOk, "OK"}, {kIdCancel, "Cancel"}};
      break;
    case kMbYesNoCancel:
      box.buttons = {{kIdYes, "Yes"}, {kIdNo, "No"}, {kIdCancel, "Cancel"}};
      break;
    case kMbYesNo:
      box.buttons = {{kIdYes, "Yes"}, {kIdNo, "No"}};
      break;
    default:
      box.buttons = {{kIdOk, "OK"}};
      break;
  }
  switch (type & 0xF0) {
    case kMbIconError:
      box.icon = Icon::Error;
      break;
    case kMbIconQuestion:
      box.icon = Icon::Question;
      break;
    case kMbIconInformation:
      box.icon = Icon::Information;
      break;
    default:
      break;
  }
  // A default button past the last one falls back to the first.
  const int wanted = static_cast<int>((type >> 8) & 0xF);
  // 0x200 asks for index 2, which a two-button box lacks, so index 0 is used.
  box.defaultIndex = wanted < static_cast<int>(box.buttons.size()) ? wanted : 0;
  if (type & kMbInterruptYes) {
    for (size_t i = 0; i < box.buttons.size(); ++i)
      if (box.buttons[i].id == kIdYes) box.interruptIndex = static_cast<int>(i);
  }
  return box;
}

int interruptAnswer(const Box& box) {
  if (box.interruptIndex >= 0 && box.interruptIndex < static_cast<int>(box.buttons.size()))
    return box.interruptIndex;
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    // The label is checked as well as the ID because choose() numbers its buttons from 1: its
    // second choice has ID 2, the value of kIdCancel, whatever it says.
    if (box.buttons[i].id == kIdCancel && box.buttons[i].label == "Cancel")
      return static_cast<int>(i);
  }
  return box.defaultIndex;
}

namespace {

int askBox(Box box, Window owner, const std::string& caption, const std::string& text) {
  box.owner = owner;
  if (auto v = view(owner)) box.ownerKind = v->kind;
  box.caption = caption;
  box.text = text;
  // Called without the lock, as the answer may take as long as the user likes and other threads
  // must still be able to update windows.
  const int index = backend()->ask(box);
  // An index outside the buttons counts as closed without an answer, so callers may index with any
  // result that is not negative.
  return index >= 0 && index < static_cast<int>(box.buttons.size()) ? index : -1;
}

}  // namespace

int32_t messageBox(Window owner, const std::string& text, const std::string& caption,
                   uint32_t type) {
  Box box = describeBox(type);
  const int index = askBox(box, owner, caption, text);
  // This holds for a Yes/No box too, so callers must expect kIdCancel even where no Cancel button
  // was shown.
  return index < 0 ? kIdCancel : box.buttons[index].id;
}

int choose(Window owner, const std::string& caption, const std::string& text,
           const std::vector<std::string>& choices, int defaultIndex, int interruptIndex) {
  // Also protects the clamp below, whose upper bound would otherwise be -1, under its lower one.
  if (choices.empty()) return -1;
  Box box;
  box.icon = Icon::Question;
  for (size_t i = 0; i < choices.size(); ++i) {
    box.buttons.push_back({static_cast<int32_t>(i + 1), choices[i]});
  }
  // Goes to the nearest valid choice: of three choices, 7 becomes 2 and -4 becomes 0.
  box.defaultIndex = std::clamp(defaultIndex, 0, static_cast<int>(choices.size()) - 1);
  // An index out of range leaves -1, and interruptAnswer then looks for a "Cancel" entry before it
  // takes the default.
  if (interruptIndex >= 0 && interruptIndex < static_cast<int>(choices.size()))
    box.interruptIndex = interruptIndex;
  const int index = askBox(box, owner, caption, text);
  return index < 0 ? box.defaultIndex : index;
}

}  // namespace qov::ui
