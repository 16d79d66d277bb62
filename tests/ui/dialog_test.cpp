// The dialog frame through the scripted back end: the worker thread and the
// ways the dialog ends, the command, filter and timer callbacks, the boxes
// and their defaults, placing the dialog, and the overwrite question.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "qovutil/dialog.h"
#include "support/tempdir.h"
#include "ui_fixture.h"

namespace {

using namespace qov::ui;
namespace script = qov::ui::script;
using qovtest::labels;

// The callbacks are plain C functions, so what they see goes to globals that
// each test starts afresh. Commands run on the test's thread; the work
// function on the worker.
std::vector<int32_t> gCommands;
// What recordCommand answers: 0 lets the dialog close, 1 keeps it open.
int32_t gCommandResult = 0;
// Raised on the test's thread and polled by workUntilCommands on the worker, so it is atomic,
// unlike gCommands, which the worker does not touch.
std::atomic<int> gCommandCount{0};
int gCommandsBeforeWorkEnds = 1;
std::vector<uint32_t> gFiltered;
std::atomic<int> gTicks{0};
std::thread::id gTimerThread;

// Written on the worker through noteWork and read by the tests on their own thread.
struct WorkSeen {
  std::atomic<int> calls{0};
  uintptr_t userData = 0;
  QOVWindow dialog = nullptr;
  std::thread::id thread;
};
WorkSeen gWork;

int32_t recordCommand(int32_t id, QOVWindow) {
  gCommands.push_back(id);
  // Counted after the id is stored, so a worker released by the count cannot end the work before
  // the command is on record.
  ++gCommandCount;
  return gCommandResult;
}

void noteWork(uintptr_t userData, QOVWindow dialog) {
  gWork.userData = userData;
  gWork.dialog = dialog;
  gWork.thread = std::this_thread::get_id();
  // Raised last: a thread that has seen the new count also sees the three fields written before
  // it.
  ++gWork.calls;
}

int32_t workReturningZero(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  return 0;
}
int32_t workReturningOne(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  return 1;
}
// Runs until the dialog's thread has handled gCommandsBeforeWorkEnds commands.
int32_t workUntilCommands(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  while (gCommandCount < gCommandsBeforeWorkEnds)
    std::this_thread::yield();
  return 0;
}
// Runs until the dialog is gone.
int32_t workOutlivingTheDialog(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  while (isWindow(d))
    std::this_thread::yield();
  // No other work function returns 5, so a late result that reached the caller of QOVDialogInit
  // would stand out from the 0 expected there.
  return 5;
}

// The step waits until the worker has set its done flag.
ScriptStep afterWork(ScriptStep step) {
  // Without the gate a scripted press could arrive while the work still runs, where button 2 still
  // means Cancel.
  step.gate = [](const WindowView&) { return dialog::workFinished(); };
  step.gateText = "work finished";
  return step;
}

// Item 2 is the button the tests press and whose text turns from "&Cancel" to "&Done"; Escape and
// the close box arrive under the same command number.
const QOVDialogItem kItems[] = {
    {101, 0, "Squeezing"},
    {2, 1, "&Cancel"},
};
// 200 by 100 is the dialog's size, which the placement tests rely on. The last number has to match
// the count of entries in kItems.
const QOVDialogTemplate kTemplate = {"Squeeze", 200, 100, kItems, 2};

// Every test starts with cleared records, a command callback that lets the dialog close, and a
// valid template. A test changes these after SetUp and before run.
class Dialog : public qovtest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    gCommands.clear();
    gCommandResult = 0;
    gCommandCount = 0;
    gCommandsBeforeWorkEnds = 1;
    gFiltered.clear();
    gTicks = 0;
    gWork.calls = 0;
    gWork.userData = 0;
    gWork.dialog = nullptr;
    module.handle = 0x1234;
    module.dialog = &kTemplate;
  }

  // The dialog is served on the calling thread and the call returns only when it has ended, so
  // script steps must be pushed beforehand.
  int32_t run(QOVDialogWork work, int32_t closeWhenFinished = 0, uintptr_t userData = 0x5eed) {
    return QOVDialogInit(&module, main, userData, QOV_SW_SHOWNORMAL, closeWhenFinished, work,
                         recordCommand);
  }

  QOVModule module{};
};

TEST_F(Dialog, WorkRunsOnItsOwnThreadWithTheUserDataAndTheDialog) {
  EXPECT_EQ(run(workReturningOne, 0, 0xABCDEF), 1);
  EXPECT_EQ(gWork.calls, 1);
  EXPECT_EQ(gWork.userData, 0xABCDEFu);
  EXPECT_NE(gWork.thread, std::this_thread::get_id());
  const auto v = ui->last(WindowKind::Dialog);
  // The back end still describes the window after it is destroyed, which lets the tests look at
  // its final state once run has returned.
  ASSERT_TRUE(v);
  EXPECT_EQ(gWork.dialog, v->window);
  EXPECT_EQ(v->className, "QOVClass");
  EXPECT_TRUE(v->destroyed);
}

// How the dialog ends when the work ends.
struct Ending {
  const char* name;
  QOVDialogWork work;
  int32_t closeWhenFinished;
  // Whether somebody has to press the button before the dialog goes away.
  bool waitsForDone;
  int32_t result;
};

class DialogEnding : public Dialog, public ::testing::WithParamInterface<Ending> {};

TEST_P(DialogEnding, ClosesByItselfOrWaitsForDone) {
  const Ending& e = GetParam();
  // The step is pushed only where it is needed. In the other cases the dialog has to close with an
  // empty script.
  if (e.waitsForDone) ui->push(afterWork(script::press(WindowKind::Dialog, 2)));
  EXPECT_EQ(run(e.work, e.closeWhenFinished), e.result);
  const auto v = ui->last(WindowKind::Dialog);
  EXPECT_TRUE(v->destroyed);
  // A result of 0 marks the dialog done even when it then closes by itself.
  EXPECT_EQ(v->item(2)->text, e.result == 0 ? "&Done" : "&Cancel");
  EXPECT_EQ(v->title, e.result == 0 ? "Squeeze - Done!" : "Squeeze");
  // Pressing Done is a command like any other.
  EXPECT_EQ(gCommands, e.waitsForDone ? std::vector<int32_t>{2} : std::vector<int32_t>{});
  // Nothing left over proves that the dialog really waited for the press and did not close by
  // itself first.
  EXPECT_EQ(ui->pending(), 0u);
}

// Only a result of 0 without the close flag leaves the dialog waiting. A result of 1 closes it
// whatever the flag says, and the flag closes it after a 0.
INSTANTIATE_TEST_SUITE_P(All, DialogEnding,
                         ::testing::Values(Ending{"WorkReturnsOne", workReturningOne, 0, false, 1},
                                           Ending{"WorkReturnsZero", workReturningZero, 0, true, 0},
                                           Ending{"CloseFlagGiven", workReturningZero, 1, false, 0},
                                           Ending{"CloseFlagAndOne", workReturningOne, 1, false,
                                                  1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, DoneCommandThatKeepsTheDialogLeavesItOpen) {
  // With 1 as the answer, Done is reported but does not close the dialog. The close box then has
  // to end it, and it does so without asking the callback, so just one command is recorded.
  gCommandResult = 1;
  ui->push({afterWork(script::press(WindowKind::Dialog, 2)),
            afterWork(script::closeBox(WindowKind::Dialog))});
  EXPECT_EQ(run(workReturningZero), 0);
  EXPECT_EQ(gCommands, std::vector<int32_t>{2});
}

TEST_F(Dialog, CloseBoxAsksTheCommandWhileWorkingAndClosesAfter) {
  gCommandResult = 1;
  // The work must last until both ungated steps have been handled. With 1 it could end after the
  // close box, and the first end-session query might then be granted without asking.
  gCommandsBeforeWorkEnds = 2;
  // The first two steps meet a running worker and are refused; the last two wait for its end. The
  // end-session query only gets its answer, so a close box is still needed to finish the dialog.
  ui->push({script::closeBox(WindowKind::Dialog), script::endSession(WindowKind::Dialog),
            afterWork(script::endSession(WindowKind::Dialog)),
            afterWork(script::closeBox(WindowKind::Dialog))});
  EXPECT_EQ(run(workUntilCommands), 0);
  // The close box and the first end-session query went to the command
  // callback as command 2; once the work ended neither did.
  EXPECT_EQ(gCommands, (std::vector<int32_t>{2, 2}));
  // A command callback that keeps the dialog refuses the log-off.
  EXPECT_EQ(ui->endSessionResults(), (std::vector<intptr_t>{0, 1}));
  EXPECT_EQ(ui->last(WindowKind::Dialog)->title, "Squeeze - Done!");
}

TEST_F(Dialog, ClosedBeforeTheWorkEndsReturnsWithoutWaiting) {
  // Escape is command 2, and 0 from the callback destroys the dialog.
  ui->push(script::escape(WindowKind::Dialog));
  EXPECT_EQ(run(workOutlivingTheDialog), 0);
  EXPECT_EQ(gCommands, std::vector<int32_t>{2});
  // The worker finds no dialog and only finishes.
  while (!dialog::workFinished())
    std::this_thread::yield();
  // Read after the worker has finished, so a late change to the button or the title would show
  // here.
  const auto v = ui->last(WindowKind::Dialog);
  EXPECT_EQ(v->item(2)->text, "&Cancel");
  EXPECT_EQ(v->title, "Squeeze");
}

// A result other than 0 means the message is dealt with and goes no further. Everything else is
// only noted.
int32_t swallowCommands(QOVWindow, uint32_t message, uintptr_t, intptr_t) {
  gFiltered.push_back(message);
  return message == QOV_WM_COMMAND ? 1 : 0;
}

TEST_F(Dialog, FilterSeesMessagesFirstAndCanSwallowThem) {
  // The filter is set before the dialog exists, since it has to see the very first message; the
  // call hands back the filter now in place.
  EXPECT_EQ(QOVDialogSetFilter(swallowCommands), swallowCommands);
  ui->push({afterWork(script::press(WindowKind::Dialog, 2)),
            afterWork(script::closeBox(WindowKind::Dialog))});
  EXPECT_EQ(run(workReturningZero), 0);
  // The press reached the filter but not the command callback, so Done did not close the dialog
  // and the close box had to.
  EXPECT_TRUE(gCommands.empty());
  ASSERT_FALSE(gFiltered.empty());
  EXPECT_EQ(gFiltered.front(), static_cast<uint32_t>(QOV_WM_CREATE));
  auto saw = [](uint32_t m) {
    return std::find(gFiltered.begin(), gFiltered.end(), m) != gFiltered.end();
  };
  EXPECT_TRUE(saw(QOV_WM_COMMAND));
  EXPECT_TRUE(saw(QOV_DIALOG_FINISHED));
  EXPECT_TRUE(saw(QOV_WM_CLOSE));
  EXPECT_EQ(gFiltered.back(), static_cast<uint32_t>(QOV_WM_DESTROY));
  // The filter was set apart from any dialog, so it is taken out here and not left to swallow the
  // commands of later tests.
  QOVDialogSetFilter(nullptr);
}

void tick(QOVWindow) {
  gTimerThread = std::this_thread::get_id();
  ++gTicks;
}

int32_t workWithTimer(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  // Leaves at once if no timer could be set, as the loop below would then never end. The result is
  // 1 either way, so it is the tick count in the test that tells the two apart.
  if (QOVDialogSetTimer(tick, 2) == 0) return 1;
  while (gTicks < 3)
    std::this_thread::yield();
  return 1;
}

TEST_F(Dialog, TimerTicksOnTheDialogThread) {
  EXPECT_EQ(QOVDialogSetTimer(tick, 2), 0u);  // no dialog yet
  EXPECT_EQ(run(workWithTimer), 1);
  EXPECT_GE(gTicks, 3);
  // The worker asked for the timer, yet the callback runs on the thread that serves the dialog.
  EXPECT_EQ(gTimerThread, std::this_thread::get_id());
}

// The failure shows before any work starts: the work function is never called, and the box belongs
// to the main window because there is no dialog to own it.
TEST_F(Dialog, MissingTemplateSaysSoAndReturnsZero) {
  module.dialog = nullptr;
  EXPECT_EQ(run(workReturningOne), 0);
  EXPECT_EQ(gWork.calls, 0);
  const auto boxes = ui->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].box.text, "Couldn't create window.");
  EXPECT_EQ(boxes[0].box.owner, main);
  EXPECT_EQ(boxes[0].box.caption, "");
  EXPECT_EQ(boxes[0].box.icon, Icon::Information);
}

// One row for both kinds of box. The answer is the button's id, while the result is the number the
// caller gets, and the two are separate scales.
struct BoxCase {
  uint32_t type;
  std::vector<std::string> buttons;
  const char* defaultLabel;
  int32_t answer;  // kId* the user picks
  int32_t result;
};

TEST_F(Dialog, AskButtonsDefaultsAndResults) {
  // 32 adds Cancel, and the rest picks the default: 0 for No, 1 for Yes, 2 for the third button.
  // So 34 is 32 + 2, three buttons with Cancel as the default. The results are 1 for Yes, 0 for No
  // and 2 for Cancel.
  const BoxCase cases[] = {
      {32, {"Yes", "No", "Cancel"}, "No", kIdCancel, 2},
      {1, {"Yes", "No"}, "Yes", kIdNo, 0},
      {0, {"Yes", "No"}, "No", kIdYes, 1},
      {34, {"Yes", "No", "Cancel"}, "Cancel", kIdYes, 1},
      {33, {"Yes", "No", "Cancel"}, "Yes", kIdNo, 0},
      // A third default on a box of two falls back to the first.
      {2, {"Yes", "No"}, "Yes", kIdYes, 1},
      {64, {"Yes", "No"}, "No", kIdNo, 0},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.type);
    // The answer has to be queued first, because the question does not return until it has one.
    ui->push(script::answer(c.answer));
    EXPECT_EQ(QOVDialogAsk("Go on?", c.type), c.result);
    const auto b = ui->boxes().back();
    EXPECT_EQ(labels(b.box), c.buttons);
    EXPECT_EQ(b.defaultLabel(), c.defaultLabel);
    EXPECT_EQ(b.box.icon, Icon::Question);
    EXPECT_EQ(b.box.text, "Go on?");
  }
  EXPECT_EQ(ui->unanswered(), 0);
}

TEST_F(Dialog, MessageButtonsDefaultsAndResults) {
  // 32 adds Cancel here too, but 0 as the rest now means OK. A box with one button has OK as its
  // default even when the type asks for another.
  const BoxCase cases[] = {
      {34, {"OK", "Cancel"}, "Cancel", kIdOk, 0},
      {32, {"OK", "Cancel"}, "OK", kIdCancel, 2},
      {0, {"OK"}, "OK", kIdOk, 0},
      {2, {"OK"}, "OK", kIdOk, 0},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.type);
    // A lone OK needs no scripted answer and is not counted as unanswered either. An answer pushed
    // for it could be left for a later box.
    if (c.buttons.size() > 1) ui->push(script::answer(c.answer));
    EXPECT_EQ(QOVDialogMessage("Note", c.type), c.result);
    const auto b = ui->boxes().back();
    EXPECT_EQ(labels(b.box), c.buttons);
    EXPECT_EQ(b.defaultLabel(), c.defaultLabel);
    EXPECT_EQ(b.box.icon, Icon::Information);
  }
  EXPECT_EQ(ui->unanswered(), 0);
}

int32_t workAsking(uintptr_t u, QOVWindow d) {
  noteWork(u, d);
  // The answer becomes the result of the work, so Yes, which is 1, also closes the dialog without
  // a press.
  const int32_t yes = QOVDialogAsk("Keep going?", 1);
  QOVDialogMessage("Half way", 0);
  return yes;
}

TEST_F(Dialog, BoxesFromTheWorkerBelongToTheDialog) {
  ui->push(script::answer(kIdYes));
  EXPECT_EQ(run(workAsking), 1);
  const auto boxes = ui->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& b : boxes) {
    // The worker names no owner; the boxes find the open dialog by themselves and take its title
    // as their caption.
    EXPECT_EQ(b.box.owner, gWork.dialog);
    EXPECT_EQ(b.box.ownerKind, WindowKind::Dialog);
    EXPECT_EQ(b.box.caption, "Squeeze");
  }
  // The caption stays for boxes after the dialog is gone; the main window owns them.
  ui->push(script::answer(kIdNo));
  EXPECT_EQ(QOVDialogAsk("Again?", 1), 0);
  EXPECT_EQ(ui->boxes().back().box.owner, main);
  EXPECT_EQ(ui->boxes().back().box.caption, "Squeeze");
}

// A main window wider than 1.5 times the dialog gets it centred: x is 100 + (400 - 200) / 2 = 200.
// Otherwise the dialog starts 20 left of the main window's right edge, as 300 - 20 = 280, and is
// centred only in height. A dialog reaching past the right or bottom edge is pushed back, so 980
// becomes 1024 - 200 = 824. Past the left or top it moves only when wholly outside: -150 stays,
// but -420 would end at -220 and goes to 824.
TEST(DialogPlacement, CentresOverAWideMainWindowElseStandsBesideIt) {
  const Rect screen{0, 0, 1024, 768};
  const Rect dialog{0, 0, 200, 100};
  struct Case {
    const char* name;
    Rect main;
    dialog::Point want;
  } cases[] = {
      {"wide main: centred", {100, 100, 500, 400}, {200, 200}},
      {"exactly 1.5 widths: beside", {100, 100, 400, 400}, {380, 200}},
      {"narrow main: beside", {100, 100, 300, 300}, {280, 150}},
      {"beside, pushed back on the right", {700, 100, 1000, 300}, {824, 150}},
      {"pushed up from the bottom", {100, 700, 500, 760}, {200, 668}},
      {"partly past the left edge stays", {-250, 100, 150, 300}, {-150, 150}},
      {"wholly past the left edge: to the right edge", {-700, 100, -400, 300}, {824, 150}},
      {"wholly above the top edge: to the bottom", {100, -500, 500, -300}, {200, 668}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog::placeDialog(dialog, c.main, screen), c.want) << c.name;
  }
}

TEST_F(Dialog, PlacedBesideANarrowMainWindowWhenMade) {
  // Has to come before run, since the place is worked out when the dialog is made.
  setWindowRect(main, Rect{100, 100, 300, 300});
  EXPECT_EQ(run(workReturningOne), 1);
  const Rect r = ui->last(WindowKind::Dialog)->rect;
  EXPECT_EQ(r, (Rect{280, 150, 480, 250}));
}

// Adds a file that exists and the exact question asked about it. The folder is a member, so the
// file is there for the whole test.
class Overwrite : public Dialog {
 protected:
  void SetUp() override {
    Dialog::SetUp();
    existing = dir.file("there.avi");
    qovtest::writeFile(existing, std::string("data"));
    question = "File " + existing + " exists, overwrite?";
  }
  qovtest::TempDir dir;
  std::string existing;
  std::string question;
};

TEST_F(Overwrite, MissingFileGoesAheadWithoutAQuestion) {
  // Both ways of asking are tried, and neither needs a status window or a scripted answer when
  // there is nothing to overwrite.
  EXPECT_EQ(overwrite(dir.file("missing.avi").c_str(), 0), 1);
  EXPECT_EQ(overwrite(dir.file("missing.avi").c_str(), 1), 1);
  EXPECT_TRUE(ui->boxes().empty());
}

TEST_F(Overwrite, AsksWithNoAsTheDefault) {
  struct Case {
    // 0 asks on behalf of the status window, 1 on behalf of the dialog. The choice changes the
    // caption and whether the status line records the question.
    int32_t dialog;
    int32_t answer;
    uint8_t want;
  } cases[] = {{1, kIdYes, 1}, {1, kIdNo, 0}, {0, kIdYes, 1}, {0, kIdNo, 0}};
  StatusInit(nullptr, main, 0);
  // The status window must be open first: it supplies the caption "Convert" and the line in which
  // the answer is looked up.
  ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
  StatusSet("frame 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dialog) + "/" + std::to_string(c.answer));
    ui->push(script::answer(c.answer));
    EXPECT_EQ(overwrite(existing.c_str(), c.dialog), c.want);
    const auto b = ui->boxes().back();
    EXPECT_EQ(b.box.text, question);
    EXPECT_EQ(b.defaultLabel(), "No");
    EXPECT_EQ(labels(b.box), (std::vector<std::string>{"Yes", "No"}));
    const std::string line = ui->last(WindowKind::Status)->item(kStatusLineId)->text;
    if (c.dialog == 0) {
      // The answer is added to the question itself, so the line ends in "overwrite? Yes." or
      // "overwrite? No.".
      EXPECT_EQ(line, question + (c.want ? " Yes." : " No."));
      EXPECT_EQ(b.box.caption, "Convert");
    } else {
      EXPECT_EQ(b.box.caption, "");  // the dialog caption, empty before any dialog
    }
  }
}

TEST_F(Overwrite, HeadlessTakesTheDefaultNo) {
  setBackend(makeHeadlessBackend());
  EXPECT_EQ(overwrite(existing.c_str(), 0), 0);
  EXPECT_EQ(overwrite(existing.c_str(), 1), 0);
  // Puts the scripted back end back before the fixture is taken down.
  setBackend(ui);
}

// Without anybody to press Done, the headless back end dismisses a window
// that waits for it, and nothing else.
TEST_F(Dialog, HeadlessDismissesOnlyWindowsWaitingForDone) {
  setBackend(makeHeadlessBackend());
  // No step is pushed, so the call can return only if the back end itself presses Done, which
  // arrives as command 2.
  EXPECT_EQ(run(workReturningZero), 0);
  EXPECT_EQ(gCommands, std::vector<int32_t>{2});

  // A program that keeps its dialog after Done: the close box follows.
  gCommands.clear();
  gCommandResult = 1;
  EXPECT_EQ(run(workReturningZero), 0);
  // How often the callback is asked is left open; it must be asked at least once, and only with
  // command 2.
  ASSERT_FALSE(gCommands.empty());
  for (int32_t c : gCommands)
    EXPECT_EQ(c, 2);

  StatusInit(nullptr, main, 0);
  ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
  StatusSet("frame 1");
  StatusClose(1);
  // That StatusClose returned without a press is part of the test. With the status window gone,
  // the main window given to StatusInit is reported in its place.
  EXPECT_EQ(StatusGetHWND(), main);
  setBackend(ui);
}

}  // namespace
