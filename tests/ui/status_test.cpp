// The status window through the scripted back end: the cancel latch and its
// counter, the texts of the status line, the Done wait, the summary to the
// main window, the system-menu state, and the two helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "qovutil/status.h"
#include "support/tempdir.h"
#include "ui_fixture.h"

namespace {

using namespace qov::ui;
namespace script = qov::ui::script;
using qovtest::labels;

// Each test queues scripted steps (presses, answers, system commands), calls a Status function
// that pumps them, then compares what the back end recorded: windows, boxes, the text of each item
// and the log. The status state is process-wide, so the fixture resets it and installs a fresh
// back end and main window before a test touches it. Messages sent to that main window land in
// `received`, which is how the closing summary and the restore notice are seen. This counter is a
// global because the cancel callback takes no argument through which it could reach the fixture.
int gCancelCalls = 0;
void onCancel() {
  ++gCancelCalls;
}

class Status : public qovtest::UiTest {
 protected:
  // The base set-up has to run first: it resets the state StatusInit fills and creates the `main`
  // handle passed to it. The callback counter outlives a fixture, so it is zeroed here for each
  // test.
  void SetUp() override {
    UiTest::SetUp();
    gCancelCalls = 0;
    // The low 16 bits are zero, which gives the class-name suffix AAAA that the opening test
    // expects.
    module.handle = 0x00400000;
    StatusInit(&module, main, 0);
  }

  // Opens "Convert" / "in.avi" and shows it with a first status line.
  QOVWindow openShown() {
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(StatusOpen("Convert", "in.avi", onCancel), 1);
    // This first text makes the window visible; before it, StatusGetHWND would still return the
    // main window.
    StatusSet("frame 1");
    return StatusGetHWND();
  }

  std::string statusLine() const { return ui->last(WindowKind::Status)->item(kStatusLineId)->text; }

  QOVModule module{};
};

// Each of the four low hex digits maps to 'A' plus its value, so 0x1234 gives BCDE. The upper half
// is ignored: 0x12345678 uses only 5678 and gives FGHI.
TEST(StatusClassName, OneLetterPerHexDigitOfTheLowHalf) {
  const std::pair<uintptr_t, const char*> cases[] = {
      {0x00400000, "QOVSTATUSAAAA"},
      {0x1234, "QOVSTATUSBCDE"},
      {0xFFFF, "QOVSTATUSPPPP"},
      {0x12345678, "QOVSTATUSFGHI"},
  };
  for (const auto& [handle, want] : cases)
    EXPECT_EQ(status::className(handle), want) << handle;
}

TEST_F(Status, OpensHiddenWithLoadingAndShowsAtTheFirstSet) {
  ASSERT_EQ(StatusOpen("Convert", "in.avi", onCancel), 1);
  auto v = ui->last(WindowKind::Status);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->className, "QOVSTATUSAAAA");
  EXPECT_EQ(v->title, "Convert");
  EXPECT_FALSE(v->visible);
  EXPECT_EQ(v->item(kStatusLineId)->text, "Loading...");
  EXPECT_EQ(v->item(kSecondLineId)->text, "in.avi");
  EXPECT_EQ(v->defaultButton()->text, "&Cancel");
  // Expected state by menu index: entries 1 and 3 start enabled. Minimising later enables 0 and
  // disables 3, and restoring reverses that.
  const bool menu[] = {false, true, false, true, false};
  for (int i = 0; i < kMenuItems; ++i)
    EXPECT_EQ(v->menuEnabled[i], menu[i]) << i;
  // Hidden: boxes belong to the main window.
  EXPECT_EQ(StatusGetHWND(), main);

  StatusSet("frame 1");
  v = ui->last(WindowKind::Status);
  EXPECT_TRUE(v->visible);
  EXPECT_EQ(v->item(kStatusLineId)->text, "frame 1");
  EXPECT_EQ(StatusGetHWND(), v->window);

  // A second window is refused and the first one stays as it was.
  EXPECT_EQ(StatusOpen("Other", "other.avi", nullptr), 0);
  // Both the handle and the file name are compared, because a refused open must neither create a
  // window nor overwrite the texts of the open one.
  EXPECT_EQ(ui->last(WindowKind::Status)->window, v->window);
  EXPECT_EQ(ui->last(WindowKind::Status)->item(kSecondLineId)->text, "in.avi");
}

TEST_F(Status, SetWithoutAWindowDoesNothing) {
  StatusSet("before open");
  EXPECT_EQ(ui->log().size(), 1u);  // only the main window was made
  openShown();
  StatusClose(0);
  // Comparing the log length shows that a set after closing leaves no trace at all in the back
  // end, rather than just no visible text.
  const size_t logged = ui->log().size();
  StatusSet("after close");
  EXPECT_EQ(ui->log().size(), logged);
  EXPECT_EQ(StatusGetHWND(), main);
}

TEST_F(Status, CancelNoThenYesLatchesAndCallsBackOnce) {
  // Each press waits for its status text, so the "frame 1" set inside openShown passes
  // undisturbed. The press is then taken while StatusSet handles "frame 2" or "frame 3", and the
  // answer queued after it goes to the question it raises.
  ui->push({script::press(WindowKind::Status, 0).whenItem(kStatusLineId, "frame 2"),
            script::answer(kIdNo),
            script::press(WindowKind::Status, 0).whenItem(kStatusLineId, "frame 3"),
            script::answer(kIdYes)});
  QOVWindow w = openShown();

  StatusSet("frame 2");
  // The question and its answer replace the text just set, so "frame 2" is no longer what the line
  // shows.
  EXPECT_EQ(statusLine(), "Do you want to cancel? No.");
  EXPECT_FALSE(status::cancelled());
  // The counter goes up for a refused cancel too: 1 after No, 2 after Yes. The callback count
  // moves only on the Yes.
  EXPECT_EQ(status::cancelCounter(), 1);
  EXPECT_EQ(gCancelCalls, 0);

  StatusSet("frame 3");
  EXPECT_EQ(statusLine(), "Do you want to cancel? Yes.");
  EXPECT_TRUE(status::cancelled());
  EXPECT_EQ(status::cancelCounter(), 2);
  EXPECT_EQ(gCancelCalls, 1);

  const auto boxes = ui->boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& b : boxes) {
    EXPECT_EQ(b.box.text, "Do you want to cancel?");
    EXPECT_EQ(b.box.caption, "Convert");
    EXPECT_EQ(b.box.owner, w);
    EXPECT_EQ(b.box.icon, Icon::Question);
    EXPECT_EQ(labels(b.box), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(b.defaultLabel(), "No");
    EXPECT_TRUE(b.scripted);
  }

  // Latched: later polls answer 1 at once, count, and neither ask nor call back.
  EXPECT_EQ(StatusDoCancel(), 1);
  EXPECT_EQ(StatusDoCancel(), 1);
  EXPECT_EQ(status::cancelCounter(), 4);
  EXPECT_EQ(ui->boxes().size(), 2u);
  EXPECT_EQ(gCancelCalls, 1);
  EXPECT_EQ(ui->pending(), 0u);

  const auto lines = ui->texts(WindowKind::Status, kStatusLineId);
  // The complete history of the status line in order, starting with the empty text it has before
  // "Loading...". The bare question appears before each answered form, so the line changes once
  // when the box opens and again when it is answered.
  const std::vector<std::string> want = {"",
                                         "Loading...",
                                         "frame 1",
                                         "frame 2",
                                         "Do you want to cancel?",
                                         "Do you want to cancel? No.",
                                         "frame 3",
                                         "Do you want to cancel?",
                                         "Do you want to cancel? Yes."};
  EXPECT_EQ(lines, want);
}

// The first call asks and latches on Yes; the 255 after it are answered by the latch, so one
// scripted answer is enough. That makes 256 counted calls, which brings the counter back to 0.
TEST_F(Status, CounterWrapsAt256) {
  ui->push({script::answer(kIdYes)});
  EXPECT_EQ(StatusDoCancel(), 1);  // asked without a window, owned by the main window
  EXPECT_EQ(ui->boxes().at(0).box.owner, main);
  EXPECT_EQ(ui->boxes().at(0).box.caption, "");
  for (int i = 0; i < 255; ++i)
    StatusDoCancel();
  EXPECT_EQ(status::cancelCounter(), 0);
}

// Every way the user can reach the Cancel button asks the same question; a
// confirmed close box also destroys the window, and the end-session query
// answers what StatusDoCancel answered.
struct CancelWay {
  const char* name;
  qov::ui::ScriptStep step;
  // Whether the step is expected to leave the window destroyed and make StatusCheck return
  // nonzero.
  bool destroys;
};

class StatusCancelWays : public Status, public ::testing::WithParamInterface<CancelWay> {};

TEST_P(StatusCancelWays, AskTheCancelQuestion) {
  const CancelWay& way = GetParam();
  openShown();
  // Queued only after openShown, because these steps carry no condition and could otherwise be
  // consumed by the StatusSet in there instead of by StatusCheck.
  ui->push({way.step, script::answer(kIdYes)});
  const int32_t quit = StatusCheck();

  ASSERT_EQ(ui->boxes().size(), 1u);
  EXPECT_EQ(ui->boxes()[0].box.text, "Do you want to cancel?");
  EXPECT_TRUE(status::cancelled());
  EXPECT_EQ(gCancelCalls, 1);
  EXPECT_EQ(statusLine(), "Do you want to cancel? Yes.");
  // StatusCheck reports the loss of the window and not the cancel: a confirmed Cancel button
  // latches, yet the result stays 0.
  EXPECT_EQ(quit != 0, way.destroys);
  EXPECT_EQ(ui->last(WindowKind::Status)->destroyed, way.destroys);
  if (way.destroys) {
    // Forgotten: boxes go to the main window and StatusSet does nothing.
    EXPECT_EQ(StatusGetHWND(), main);
    const size_t logged = ui->log().size();
    StatusSet("later");
    EXPECT_EQ(ui->log().size(), logged);
  }
  // Exactly one query result is recorded, and it is 1 because the question was answered Yes.
  if (way.step.input == InputKind::EndSession) {
    EXPECT_EQ(ui->endSessionResults(), std::vector<intptr_t>{1});
  }
}

// The last argument names each case after its way of cancelling; gtest needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    All, StatusCancelWays,
    ::testing::Values(CancelWay{"Button", script::press(WindowKind::Status, 0), false},
                      CancelWay{"Enter", script::enter(WindowKind::Status), false},
                      CancelWay{"Escape", script::escape(WindowKind::Status), false},
                      CancelWay{"CloseBox", script::closeBox(WindowKind::Status), true},
                      CancelWay{"EndSession", script::endSession(WindowKind::Status), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused close box leaves everything as it was: the window lives, nothing latches and
// StatusCheck returns 0.
TEST_F(Status, CloseBoxAnsweredNoKeepsTheWindow) {
  openShown();
  ui->push({script::closeBox(WindowKind::Status), script::answer(kIdNo)});
  EXPECT_EQ(StatusCheck(), 0);
  EXPECT_FALSE(ui->last(WindowKind::Status)->destroyed);
  EXPECT_FALSE(status::cancelled());
}

// StatusClose(1) on a visible window waits for Done; every way of dismissing
// it closes the window without a question and without the callback.
class StatusDoneWait : public Status, public ::testing::WithParamInterface<CancelWay> {};

TEST_P(StatusDoneWait, DismissedWithoutAQuestion) {
  openShown();
  ScriptStep step = GetParam().step;
  // The condition holds the step back until the button has been relabelled by StatusClose(1).
  // Taken any earlier, the same press would count as Cancel and raise the question.
  ui->push({step.whenButton("&Done")});
  StatusClose(1);

  const auto v = ui->last(WindowKind::Status);
  EXPECT_TRUE(v->destroyed);
  EXPECT_EQ(v->defaultButton()->text, "&Done");
  EXPECT_TRUE(ui->boxes().empty());
  // Dismissing the Done wait sets the cancel latch as well, so a true value here doesn't mean that
  // the user confirmed a cancel or that the callback ran.
  EXPECT_TRUE(status::cancelled());
  EXPECT_EQ(gCancelCalls, 0);
  EXPECT_EQ(ui->pending(), 0u);
  EXPECT_EQ(StatusGetHWND(), main);
  // The class went with the window: a new one can be opened.
  EXPECT_EQ(StatusOpen("Again", "", nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(
    All, StatusDoneWait,
    ::testing::Values(CancelWay{"Button", script::press(WindowKind::Status, 0), true},
                      CancelWay{"Enter", script::enter(WindowKind::Status), true},
                      CancelWay{"Escape", script::escape(WindowKind::Status), true},
                      CancelWay{"CloseBox", script::closeBox(WindowKind::Status), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Waiting needs three things together: a nonzero argument, a clear no-wait flag and a visible
// window. Each row takes away one of them. No step is queued, so a wait would also trip the
// exhausted-script check in TearDown.
TEST_F(Status, ClosesAtOnceWithoutWaitNoWaitFlagOrHiddenWindow) {
  struct Case {
    const char* name;
    int32_t wait;
    uint8_t noWait;
    bool show;
  } cases[] = {
      {"no wait asked", 0, 0, true},
      {"no-wait flag", 1, 1, true},
      {"hidden window", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one fixture, so the state is cleared before StatusInit installs the next
    // no-wait flag.
    status::resetProcessState();
    StatusInit(&module, main, c.noWait);
    ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
    if (c.show) StatusSet("frame 1");
    StatusClose(c.wait);
    const auto v = ui->last(WindowKind::Status);
    EXPECT_TRUE(v->destroyed);
    // An unchanged "&Cancel" label shows that the Done stage was never entered.
    EXPECT_EQ(v->defaultButton()->text, "&Cancel");
    EXPECT_FALSE(status::cancelled());
  }
}

TEST_F(Status, CloseSendsTheSummaryToTheMainWindowFirst) {
  QOVWindow w = openShown();
  StatusSet("frame 3 of 10");
  StatusClose(0);
  ASSERT_EQ(received.size(), 1u);
  // Title and second line joined by " - ", then CR LF, two spaces and the latest status text;
  // "frame 1" from openShown has been replaced and doesn't appear.
  const std::string want = "Convert - in.avi\r\n  frame 3 of 10";
  EXPECT_EQ(received[0].message, static_cast<uint32_t>(QOV_WM_COPYDATA));
  EXPECT_EQ(received[0].wParam, reinterpret_cast<uintptr_t>(w));
  EXPECT_EQ(received[0].tag, 0x1234u);
  // The size counts the terminating NUL, while the recorded data stops before it.
  EXPECT_EQ(received[0].size, want.size() + 1);
  EXPECT_EQ(received[0].data, want);
  // The summary has to go out before the window is destroyed, so that the receiver can still use
  // the handle in wParam.
  EXPECT_TRUE(received[0].senderAlive);
}

// With the main window gone there is nobody to tell, but closing must still destroy the status
// window.
TEST_F(Status, NoSummaryWithoutALiveMainWindow) {
  QOVMainWindowDestroy(main);
  openShown();
  StatusClose(0);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(ui->last(WindowKind::Status)->destroyed);
}

TEST_F(Status, MinimiseAndRestoreSwapTheMenuAndNotifyTheMainWindow) {
  QOVWindow w = openShown();
  ui->push({script::minimize(WindowKind::Status)});
  StatusCheck();
  auto v = ui->last(WindowKind::Status);
  EXPECT_TRUE(v->minimized);
  EXPECT_TRUE(v->menuEnabled[0]);
  EXPECT_FALSE(v->menuEnabled[3]);
  // Minimising sends nothing to the main window; only the restore further down does.
  EXPECT_TRUE(received.empty());
  // Still the owner of boxes, and StatusSet does not show it again.
  EXPECT_EQ(StatusGetHWND(), w);
  // StatusSet shows a hidden window, but must not bring back one the user has minimised.
  StatusSet("frame 2");
  EXPECT_TRUE(ui->last(WindowKind::Status)->minimized);

  ui->push({script::restore(WindowKind::Status)});
  StatusCheck();
  v = ui->last(WindowKind::Status);
  EXPECT_FALSE(v->minimized);
  EXPECT_FALSE(v->menuEnabled[0]);
  EXPECT_TRUE(v->menuEnabled[3]);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, static_cast<uint32_t>(QOV_STATUS_RESTORED));
  EXPECT_EQ(received[0].wParam, 0u);
}

TEST_F(Status, AskAndMessageBoxes) {
  // Without a window: the main window owns them and the caption is empty.
  ui->push({script::answerDefault(), script::answerDefault()});
  // The second argument picks the default button: 0 makes it Yes, so the default answer returns 1,
  // and 1 makes it No, so it returns 0.
  EXPECT_EQ(StatusAsk("Proceed?", 0), 1);
  EXPECT_EQ(StatusAsk("Proceed?", 1), 0);
  StatusMessage("Plain note", 0);
  QOVWindow w = openShown();
  StatusMessage("It broke", 1);
  // The text comes first and the caption second; this caption replaces the window title "Convert"
  // that StatusMessage uses.
  StatusMessageTitle("Own caption", "Caption", 0);

  const auto boxes = ui->boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].defaultLabel(), "Yes");
  EXPECT_EQ(boxes[1].defaultLabel(), "No");
  struct Want {
    QOVWindow owner;
    const char* caption;
    const char* text;
    Icon icon;
  } want[] = {
      {main, "", "Proceed?", Icon::Question},           {main, "", "Proceed?", Icon::Question},
      {main, "", "Plain note", Icon::Information},      {w, "Convert", "It broke", Icon::Error},
      {w, "Caption", "Own caption", Icon::Information},
  };
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].box.owner, want[i].owner);
    EXPECT_EQ(boxes[i].box.caption, want[i].caption);
    EXPECT_EQ(boxes[i].box.text, want[i].text);
    EXPECT_EQ(boxes[i].box.icon, want[i].icon);
    // The first two boxes are the Yes/No questions; from index 2 on they are messages with a
    // single OK button.
    if (i >= 2) {
      EXPECT_EQ(labels(boxes[i].box), std::vector<std::string>{"OK"});
    }
  }
  EXPECT_EQ(ui->unanswered(), 0);
}

// A hidden window can't own the box, so the main window does, yet the caption still comes from the
// hidden window's title.
TEST_F(Status, AskOnAHiddenWindowStillSetsTheStatusLine) {
  ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
  ui->push({script::answer(kIdYes)});
  EXPECT_EQ(StatusAsk("Really?", 1), 1);
  EXPECT_EQ(statusLine(), "Really? Yes.");
  EXPECT_EQ(ui->boxes().at(0).box.owner, main);
  EXPECT_EQ(ui->boxes().at(0).box.caption, "Convert");
}

// 300 characters plus " No." make 304, and the line must hold them all with the answer at the end.
TEST_F(Status, LongLinesAreKeptWhole) {
  openShown();
  const std::string longText(300, 'x');
  ui->push({script::answer(kIdNo)});
  StatusAsk(longText.c_str(), 1);
  EXPECT_EQ(statusLine(), longText + " No.");
}

TEST_F(Status, CopyDataReachesTheProcedure) {
  const char payload[] = "abc";
  // 77 is what the fixture's window procedure returns, so CopyData passes the receiver's result
  // back. The size is 4 because sizeof counts the NUL of "abc".
  EXPECT_EQ(CopyData(main, 42, 7, sizeof payload, payload), 77);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].wParam, 42u);
  EXPECT_EQ(received[0].tag, 7u);
  EXPECT_EQ(received[0].size, 4u);
  EXPECT_EQ(received[0].data, "abc");
  QOVMainWindowDestroy(main);
  // A destroyed window and a null handle both give 0, and neither delivers anything.
  EXPECT_EQ(CopyData(main, 42, 7, sizeof payload, payload), 0);
  EXPECT_EQ(CopyData(nullptr, 0, 0, 0, nullptr), 0);
}

// Moves the whole process into a temporary directory, so that relative names resolve against a
// known place.
class StatusCheckForDup : public Status {
 protected:
  void SetUp() override {
    Status::SetUp();
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Read back from the system rather than taken from dir_, since the current directory may be
    // reported with symbolic links resolved, and the absolute test name has to match that form.
    here_ = std::filesystem::current_path().string();
  }
  // The old directory is restored before dir_ is destroyed, so the process is not left standing
  // inside the temporary directory.
  void TearDown() override {
    std::filesystem::current_path(saved_);
    Status::TearDown();
  }
  qovtest::TempDir dir_;
  std::filesystem::path saved_;
  std::string here_;
};

// A result of 0 means both names lead to the same file, 1 that they differ. The test creates none
// of these files, nor "sub", so the names must be resolved and compared without anything existing
// on disk.
TEST_F(StatusCheckForDup, SameFileGivesZeroAndAnError) {
  struct Case {
    std::string input, output;
    uint8_t want;
  } cases[] = {
      {"a.avi", "A.AVI", 0},
      {"a.avi", here_ + "/a.avi", 0},
      {"sub/../a.avi", "./a.avi", 0},
      {"a.avi", "b.avi", 1},
      {"a.avi", "a.avi2", 1},
      // Only a-z fold: these bytes differ.
      {"\xC9.avi", "\xE9.avi", 1},
      {"a.avi", "/elsewhere/a.avi", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " vs " + c.output);
    // Boxes pile up over the rounds, so each round checks for one more than before, or for no
    // change.
    const size_t before = ui->boxes().size();
    // Writable copies, so that a change made to the caller's text would show in the comparison
    // afterwards. The output buffer is larger because one name includes the directory path.
    char input[64], output[300];
    std::snprintf(input, sizeof input, "%s", c.input.c_str());
    std::snprintf(output, sizeof output, "%s", c.output.c_str());
    EXPECT_EQ(CheckForDup(input, output), c.want);
    // The callers' texts are not changed.
    EXPECT_EQ(std::string(input), c.input);
    EXPECT_EQ(std::string(output), c.output);
    const auto boxes = ui->boxes();
    if (c.want == 0) {
      ASSERT_EQ(boxes.size(), before + 1);
      EXPECT_EQ(boxes.back().box.text,
                "Output filename must be different than the input filename.");
      EXPECT_EQ(boxes.back().box.icon, Icon::Error);
    } else {
      EXPECT_EQ(boxes.size(), before);
    }
  }
}

// The names differ only in their 301st character; a comparison cut short at 300 or fewer would
// wrongly report the same file.
TEST_F(StatusCheckForDup, NamesLongerThanABufferStillCompareWhole) {
  const std::string stem(300, 'n');
  EXPECT_EQ(CheckForDup((stem + "1").c_str(), (stem + "2").c_str()), 1);
}

}  // namespace
