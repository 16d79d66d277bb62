/*
 * Plays a user from a queue of prepared steps, so that a program's windows and boxes can run with
 * nobody at the screen, and records what happened. One queue feeds two consumers: ask takes the
 * first answer step, poll the first step of another type, so answers and inputs each keep their
 * own order but do not wait for one another. windowChanged stores the latest view of each window,
 * a log line and the text history, which the accessors return as copies. The queue, the records
 * and the stall clock are shared under mu_.
 */
#include <algorithm>

#include "ui/backend_text.h"
#include "ui/scripted_backend.h"

namespace qov::ui {
namespace {

const char* kindName(WindowKind k) {
  switch (k) {
    case WindowKind::Main:
      return "main";
    case WindowKind::Status:
      return "status";
    case WindowKind::Dialog:
      return "dialog";
  }
  return "?";
}

const char* inputName(InputKind k) {
  switch (k) {
    case InputKind::Button:
      return "button";
    case InputKind::Enter:
      return "enter";
    case InputKind::Escape:
      return "escape";
    case InputKind::Close:
      return "close";
    case InputKind::Minimize:
      return "minimize";
    case InputKind::Restore:
      return "restore";
    case InputKind::EndSession:
      return "endsession";
  }
  return "?";
}

// buttonId matters for Button input; the other kinds leave it at 0, and poll leaves it out of
// their log line.
ScriptStep inputStep(WindowKind on, InputKind kind, int32_t buttonId = 0) {
  ScriptStep s;
  s.type = ScriptStep::Type::Input;
  s.target = on;
  s.input = kind;
  s.buttonId = buttonId;
  return s;
}

// No target window is set because ask looks at none: the next question takes the step, whichever
// window it belongs to. A gate put on an answer step has no effect either.
ScriptStep answerStep(ScriptStep::AnswerBy by, int32_t value) {
  ScriptStep s;
  s.type = ScriptStep::Type::Answer;
  s.by = by;
  s.value = value;
  return s;
}

}  // namespace

// The text is captured by value because the gate runs later, from poll and with mu_ held. A window
// without a default button does not pass. A second when call replaces the gate of the first rather
// than adding to it.
ScriptStep& ScriptStep::whenButton(const std::string& text) {
  gate = [text](const WindowView& v) {
    const Item* b = v.defaultButton();
    return b && b->text == text;
  };
  gateText = "button '" + text + "'";
  return *this;
}

ScriptStep& ScriptStep::whenItem(int32_t id, const std::string& text) {
  gate = [id, text](const WindowView& v) {
    const Item* it = v.item(id);
    return it && it->text == text;
  };
  gateText = "item " + std::to_string(id) + " '" + text + "'";
  return *this;
}

namespace script {
ScriptStep press(WindowKind on, int32_t buttonId) {
  return inputStep(on, InputKind::Button, buttonId);
}
ScriptStep enter(WindowKind on) {
  return inputStep(on, InputKind::Enter);
}
ScriptStep escape(WindowKind on) {
  return inputStep(on, InputKind::Escape);
}
ScriptStep closeBox(WindowKind on) {
  return inputStep(on, InputKind::Close);
}
ScriptStep minimize(WindowKind on) {
  return inputStep(on, InputKind::Minimize);
}
ScriptStep restore(WindowKind on) {
  return inputStep(on, InputKind::Restore);
}
ScriptStep endSession(WindowKind on) {
  return inputStep(on, InputKind::EndSession);
}
ScriptStep idle() {
  // Everything here comes from the defaults of ScriptStep, so changing its default type changes
  // what this step does.
  return ScriptStep{};
}
ScriptStep answer(int32_t id) {
  return answerStep(ScriptStep::AnswerBy::Id, id);
}
ScriptStep answerIndex(int index) {
  return answerStep(ScriptStep::AnswerBy::Index, index);
}
ScriptStep answerDefault() {
  return answerStep(ScriptStep::AnswerBy::Default, 0);
}
ScriptStep interrupt() {
  return answerStep(ScriptStep::AnswerBy::Interrupt, 0);
}
}  // namespace script

// The two callbacks take no lock themselves: windowChanged, ask and poll use the screen with mu_
// already held.
ScriptedBackend::ScriptedBackend(std::chrono::milliseconds stall)
    : stall_(stall),
      terminalScreen_([this](const std::string& text) { terminal_ += text; },
                      [this] { return columns_; }) {}

std::string ScriptedBackend::terminal() const {
  std::lock_guard lock(mu_);
  return terminal_;
}

void ScriptedBackend::push(ScriptStep step) {
  std::lock_guard lock(mu_);
  steps_.push_back(std::move(step));
  // Restarts the stall time, so the automatic Enter in poll is counted from the latest push at the
  // earliest.
  lastActivity_ = Clock::now();
}

// Takes the lock once per step, so a poll or ask on another thread can run between two steps of
// the list.
void ScriptedBackend::push(std::initializer_list<ScriptStep> steps) {
  for (const ScriptStep& s : steps)
    push(s);
}

size_t ScriptedBackend::pending() const {
  std::lock_guard lock(mu_);
  return steps_.size();
}

void ScriptedBackend::setScreen(const Rect& screen) {
  std::lock_guard lock(mu_);
  screen_ = screen;
}

Rect ScriptedBackend::screen() const {
  std::lock_guard lock(mu_);
  return screen_;
}

std::vector<BoxRecord> ScriptedBackend::boxes() const {
  std::lock_guard lock(mu_);
  return boxes_;
}

std::vector<std::string> ScriptedBackend::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::optional<WindowView> ScriptedBackend::last(WindowKind kind) const {
  std::lock_guard lock(mu_);
  // Searches from the newest window back. Destroyed windows stay in the list, so the final view of
  // a closed window can still be read.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->kind == kind) return *it;
  }
  return std::nullopt;
}

std::vector<std::string> ScriptedBackend::texts(WindowKind kind, int32_t id) const {
  std::lock_guard lock(mu_);
  // The history is kept by window kind and item id, so successive windows of one kind add to the
  // same list.
  auto it = texts_.find({kind, id});
  return it == texts_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<intptr_t> ScriptedBackend::endSessionResults() const {
  std::lock_guard lock(mu_);
  return endSessions_;
}

int ScriptedBackend::unanswered() const {
  std::lock_guard lock(mu_);
  return unanswered_;
}

bool ScriptedBackend::exhausted() const {
  std::lock_guard lock(mu_);
  return exhausted_;
}

void ScriptedBackend::windowChanged(const WindowView& view, Change change, int32_t itemId) {
  std::lock_guard lock(mu_);
  lastActivity_ = Clock::now();
  const std::string kind = kindName(view.kind);
  // A window keeps the place it got at its first notice; later notices overwrite the view there.
  // That keeps windows_ in order of first appearance, which last relies on.
  auto found = index_.find(view.window);
  if (found == index_.end()) {
    found = index_.emplace(view.window, windows_.size()).first;
    windows_.push_back(view);
  } else {
    windows_[found->second] = view;
  }
  switch (change) {
    case Change::Created:
      log_.push_back("create " + kind + " '" + view.title + "'");
      // Records the initial texts, so a history starts with what the item held at creation and not
      // with its first change.
      for (const Item& it : view.items)
        texts_[{view.kind, it.id}].push_back(it.text);
      break;
    case Change::Shown:
      log_.push_back(std::string(view.visible ? "show " : "hide ") + kind);
      break;
    case Change::Title:
      log_.push_back("title " + kind + " '" + view.title + "'");
      break;
    case Change::ItemText:
      if (const Item* it = view.item(itemId)) {
        log_.push_back("item " + kind + " " + std::to_string(itemId) + " '" + it->text + "'");
        texts_[{view.kind, itemId}].push_back(it->text);
      }
      break;
    case Change::Minimized:
      log_.push_back("minimize " + kind);
      break;
    case Change::Restored:
      log_.push_back("restore " + kind);
      break;
    case Change::Menu:
      log_.push_back("menu " + kind + " " + std::to_string(itemId) + " " +
                     (view.menuEnabled[itemId] ? "enabled" : "grey"));
      break;
    case Change::Moved:
      log_.push_back("move " + kind + " " + std::to_string(view.rect.left) + "," +
                     std::to_string(view.rect.top));
      break;
    case Change::Destroyed:
      log_.push_back("destroy " + kind);
      break;
  }
  terminalScreen_.windowChanged(view, change);
}

int ScriptedBackend::ask(const Box& box) {
  std::lock_guard lock(mu_);
  lastActivity_ = Clock::now();
  BoxRecord rec;
  rec.box = box;
  rec.answerIndex = box.defaultIndex;
  // Passes over input steps queued earlier, since a box may come up while those still wait for
  // their window.
  auto it = std::find_if(steps_.begin(), steps_.end(),
                         [](const ScriptStep& s) { return s.type == ScriptStep::Type::Answer; });
  if (box.informational()) {
    // A message to read takes no answer from the script.
  } else if (it == steps_.end()) {
    rec.scripted = false;
    ++unanswered_;
  } else {
    const int n = static_cast<int>(box.buttons.size());
    int index = -1;
    switch (it->by) {
      case ScriptStep::AnswerBy::Id:
        for (int i = 0; i < n; ++i) {
          // With duplicate ids the last matching button wins.
          if (box.buttons[i].id == it->value) index = i;
        }
        break;
      case ScriptStep::AnswerBy::Index:
        // With three buttons, 0 to 2 are accepted; 3 leaves index at -1, and the box gets its
        // default answer.
        if (it->value >= 0 && it->value < n) index = it->value;
        break;
      case ScriptStep::AnswerBy::Default:
        index = box.defaultIndex;
        break;
      case ScriptStep::AnswerBy::Interrupt:
        index = interruptAnswer(box);
        break;
    }
    // The step is used up even when it did not fit the box, so the next question moves on to the
    // next answer.
    steps_.erase(it);
    if (index < 0) {
      // An answer the box does not offer counts as no answer at all.
      rec.scripted = false;
      ++unanswered_;
    } else {
      rec.answerIndex = index;
    }
  }
  terminalScreen_.beginBox(box.text);
  terminalScreen_.line(box.informational() ? boxLine(box) : questionPrompt(box));
  terminalScreen_.endBox();
  log_.push_back("box '" + box.caption + "' '" + box.text + "' -> " + rec.answerLabel());
  boxes_.push_back(rec);
  return rec.answerIndex;
}

std::optional<Input> ScriptedBackend::poll(const std::vector<WindowView>& windows, bool waiting) {
  std::lock_guard lock(mu_);
  terminalScreen_.poll();
  auto step = std::find_if(steps_.begin(), steps_.end(),
                           [](const ScriptStep& s) { return s.type != ScriptStep::Type::Answer; });
  if (step == steps_.end()) {
    // With no input step left, a waiting program gets Enter on the last window once stall_ has
    // passed without activity. For a stall of 500 ms, a poll after 499 ms returns nothing and one
    // after 500 ms presses Enter.
    if (!waiting || windows.empty() || Clock::now() - lastActivity_ < stall_) return std::nullopt;
    exhausted_ = true;
    // Without this restart the next poll would press Enter again at once; now each automatic Enter
    // needs a full stall of its own.
    lastActivity_ = Clock::now();
    log_.push_back("script exhausted: enter " + std::string(kindName(windows.back().kind)));
    return Input{windows.back().window, InputKind::Enter, 0};
  }
  // An idle step uses up exactly one poll, whether or not the program is waiting.
  if (step->type == ScriptStep::Type::Idle) {
    steps_.erase(step);
    lastActivity_ = Clock::now();
    return std::nullopt;
  }
  // Only a window on the screen can be clicked.
  const WindowView* target = nullptr;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->kind == step->target && it->visible) {
      target = &*it;
      break;
    }
  }
  // The step stays in the queue and is tried again at the next poll. Until it can run it holds
  // back the inputs behind it, and the stall Enter too, as that needs a queue without input steps.
  if (!target || (step->gate && !step->gate(*target))) return std::nullopt;
  // The input and its log line are built before the erase, which ends the life of the step they
  // are read from.
  Input in{target->window, step->input, step->buttonId};
  std::string line = std::string("input ") + kindName(target->kind) + " " + inputName(in.kind);
  if (in.kind == InputKind::Button) line += " " + std::to_string(in.buttonId);
  if (!step->gateText.empty()) line += " when " + step->gateText;
  log_.push_back(line);
  steps_.erase(step);
  lastActivity_ = Clock::now();
  return in;
}

void ScriptedBackend::inputHandled(const Msg& msg, intptr_t result) {
  if (msg.input != InputKind::EndSession) return;
  std::lock_guard lock(mu_);
  endSessions_.push_back(result);
}

// The caller gets the same object that was installed, so it can push steps and read the records
// while the program runs.
std::shared_ptr<ScriptedBackend> useScriptedBackend(std::chrono::milliseconds stall) {
  auto b = std::make_shared<ScriptedBackend>(stall);
  setBackend(b);
  return b;
}

}  // namespace qov::ui
