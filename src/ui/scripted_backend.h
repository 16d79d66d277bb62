// The scripted back end: a queue of what the user does, and a record of
// every window, change and message box, for tests to drive and read.
//
// The queue holds two kinds of steps, each taken in order by its own kind of
// consumer. Window steps (press a button, Enter, Escape, the close box,
// minimise, restore, end the session, or idle) are taken by the pumps of the
// thread that owns the target window, at most one per look at the input; an
// idle step ends the pump that takes it. A window step waits in the queue
// while no visible window of its kind exists or while its gate says no.
// Answers are taken by questions, in order; a question without an answer
// takes its default and is counted as unanswered. Messages (OK alone) take
// no answer.
//
// Beside the record, the back end keeps the text a terminal would show for
// the same windows and boxes (terminal_screen.h), with a question's prompt
// on a line of its own.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/terminal_screen.h"
#include "ui/window_layer.h"

namespace qov::ui {

struct ScriptStep {
  enum class Type { Input, Idle, Answer };
  enum class AnswerBy { Id, Index, Default, Interrupt };

  Type type = Type::Idle;
  // Input steps.
  WindowKind target = WindowKind::Status;
  InputKind input = InputKind::Button;
  int32_t buttonId = 0;
  std::function<bool(const WindowView&)> gate;
  std::string gateText;  // for the log
  // Answers.
  AnswerBy by = AnswerBy::Default;
  int32_t value = 0;

  // The step waits until the target's push button reads `text`.
  ScriptStep& whenButton(const std::string& text);
  // The step waits until item `id` of the target reads `text`.
  ScriptStep& whenItem(int32_t id, const std::string& text);
};

namespace script {
ScriptStep press(WindowKind on, int32_t buttonId);
ScriptStep enter(WindowKind on);
ScriptStep escape(WindowKind on);
ScriptStep closeBox(WindowKind on);
ScriptStep minimize(WindowKind on);
ScriptStep restore(WindowKind on);
ScriptStep endSession(WindowKind on);
ScriptStep idle();
ScriptStep answer(int32_t id);  // kIdYes, kIdNo, kIdCancel, kIdOk
ScriptStep answerIndex(int index);
ScriptStep answerDefault();
// The answer Ctrl-C gives on a terminal.
ScriptStep interrupt();
}  // namespace script

struct BoxRecord {
  Box box;
  int answerIndex = 0;
  bool scripted = true;  // false when the box took its default for want of an answer
  std::string answerLabel() const { return box.buttons[answerIndex].label; }
  std::string defaultLabel() const { return box.buttons[box.defaultIndex].label; }
};

class ScriptedBackend : public Backend {
 public:
  // Pumps that wait with nothing queued give up after this long: they press
  // Enter on the newest window and mark the script exhausted, so a test with
  // a short script fails instead of hanging.
  explicit ScriptedBackend(std::chrono::milliseconds stall = std::chrono::seconds(10));

  void push(ScriptStep step);
  void push(std::initializer_list<ScriptStep> steps);
  size_t pending() const;
  void setScreen(const Rect& screen);

  std::vector<BoxRecord> boxes() const;
  std::vector<std::string> log() const;
  // The latest view of the most recently made window of that kind (kept after
  // it is destroyed).
  std::optional<WindowView> last(WindowKind kind) const;
  // Every text item `id` of windows of that kind has shown, in order.
  std::vector<std::string> texts(WindowKind kind, int32_t id) const;
  // Results of end-session queries that came from the script, in order.
  std::vector<intptr_t> endSessionResults() const;
  int unanswered() const;
  bool exhausted() const;
  // Everything the terminal would have been sent so far, carriage returns
  // and erase sequences included, for a terminal 79 columns wide.
  std::string terminal() const;

  void windowChanged(const WindowView& view, Change change, int32_t itemId) override;
  int ask(const Box& box) override;
  std::optional<Input> poll(const std::vector<WindowView>& windows, bool waiting) override;
  void inputHandled(const Msg& msg, intptr_t result) override;
  Rect screen() const override;

 private:
  using Clock = std::chrono::steady_clock;

  mutable std::mutex mu_;
  const std::chrono::milliseconds stall_;
  std::deque<ScriptStep> steps_;
  std::vector<BoxRecord> boxes_;
  std::vector<std::string> log_;
  std::vector<WindowView> windows_;  // by creation order
  std::map<Window, size_t> index_;
  std::map<std::pair<WindowKind, int32_t>, std::vector<std::string>> texts_;
  std::vector<intptr_t> endSessions_;
  int unanswered_ = 0;
  bool exhausted_ = false;
  Rect screen_{0, 0, 1024, 768};
  Clock::time_point lastActivity_ = Clock::now();
  std::string terminal_;
  size_t columns_ = 79;
  TerminalScreen terminalScreen_;
};

// Installs a fresh scripted back end for everything that follows and
// returns it.
std::shared_ptr<ScriptedBackend> useScriptedBackend(
    std::chrono::milliseconds stall = std::chrono::seconds(10));

}  // namespace qov::ui
