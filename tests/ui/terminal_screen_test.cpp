// What the terminal shows of the status window, read from the scripted back
// end's record with the library clock driven by the test: the heading, the
// progress line redrawn in place, the frame bar with its rate and time left,
// and messages and questions starting on lines of their own.
#include <gtest/gtest.h>

#include <string>

#include "qovutil/status.h"
#include "ui_fixture.h"
#include "util/clock.h"

namespace {

using namespace qov::ui;
namespace script = qov::ui::script;

// Milliseconds that only the test moves.
class DrivenClock final : public qov::util::Clock {
 public:
  uint64_t counterFrequency() override { return 1000; }
  uint64_t counter() override { return ms; }
  uint32_t tickCount() override { return static_cast<uint32_t>(ms); }
  uint32_t systemTime() override { return static_cast<uint32_t>(ms); }
  uint64_t ms = 5000;
};

class TerminalScreenTest : public qovtest::UiTest {
 protected:
  void SetUp() override {
    qov::util::setClock(&clock);
    UiTest::SetUp();
    StatusInit(nullptr, main, 1);
    ASSERT_EQ(StatusOpen("Convert", "in.avi", nullptr), 1);
  }
  void TearDown() override {
    UiTest::TearDown();
    qov::util::setClock(nullptr);
  }
  void at(uint64_t ms, const char* text) {
    clock.ms = 5000 + ms;
    StatusSet(text);
  }
  static std::string bar(size_t filled, size_t width) {
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
  }

  DrivenClock clock;
  const std::string heading = "Convert - in.avi\x1b[K\n";
};

TEST_F(TerminalScreenTest, FramesBecomeABarRedrawnInPlace) {
  at(0, "Converting frame 1 of 100...");
  // Within the redraw interval: held back, drawn by the next pump once due.
  at(20, "Converting frame 2 of 100...");
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K");
  clock.ms += 40;
  StatusCheck();
  // Drawn as it was measured: 1 frame in 20 ms, 98 to go at 50 fps.
  const std::string second = "\rConverting 2/100 " + bar(0, 31) + "   2%  50.0 fps  0:00:02 left";
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K" + second + "\x1b[K");
  // 10 frames in 2 s: 5 fps, 89 frames (17.8 s) to go.
  at(2000, "Converting frame 11 of 100...");
  const std::string eleventh =
      "\rConverting 11/100 " + bar(3, 31) + "  11%  5.0 fps  0:00:18 left\x1b[K";
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K" + second + "\x1b[K" + eleventh);

  // Another activity (or a step back) measures its rate afresh; other texts
  // show as they are.
  at(3000, "Writing frame 1 of 4...");
  at(3500, "Writing frame 3 of 4...");
  at(4000, "Closing...");
  StatusClose(0);
  const std::string tail = "\rWriting 1/4 " + bar(10, 40) + "  25%\x1b[K" + "\rWriting 3/4 " +
                           bar(27, 37) + "  75%  4.0 fps  0:00:01 left\x1b[K" +
                           "\rClosing...\x1b[K\n";
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K" + second + "\x1b[K" + eleventh + tail);
}

TEST_F(TerminalScreenTest, MessagesStartOnAFreshLine) {
  // A bar, then an error: the bar's line ends before the message, and it is
  // not drawn again below it.
  at(0, "Converting frame 1 of 10...");
  at(100, "Converting frame 2 of 10...");
  StatusMessageTitle("Error opening: x.png", "qovconv", 1);
  StatusClose(0);
  const std::string frame2 =
      "\rConverting 2/10 " + bar(6, 32) + "  20%  10.0 fps  0:00:01 left\x1b[K";
  EXPECT_EQ(ui->terminal(),
            heading + "\rLoading...\x1b[K" + frame2 + "\nqovconv: Error opening: x.png\n");
}

TEST_F(TerminalScreenTest, AnUnfinishedTextLineEndsBeforeAMessage) {
  // The window is still hidden: its "Loading..." shows with the first text.
  at(0, "Opening in.avi...");
  StatusMessage("Unsupported output file type or color depth.", 1);
  at(1000, "Converting frame 1 of 2...");
  StatusClose(0);
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K\nConvert: Unsupported output file " +
                                "type or color depth.\n\rConverting 1/2 " + bar(20, 40) +
                                "  50%\x1b[K\n");
}

TEST_F(TerminalScreenTest, AQuestionWipesTheLineThatRepeatsIt) {
  at(0, "Converting frame 1 of 10...");
  ui->push(script::answer(kIdYes));
  clock.ms += 100;
  EXPECT_EQ(StatusAsk("Do you want to cancel?", 1), 1);
  StatusClose(0);
  // The status line says the question, the prompt says it again: the line is
  // wiped, the prompt takes its place, and the answer follows below.
  EXPECT_EQ(ui->terminal(), heading + "\rLoading...\x1b[K" + "\rDo you want to cancel?\x1b[K" +
                                "\r\x1b[K" + "Convert: Do you want to cancel? [y/N] \n" +
                                "\rDo you want to cancel? Yes.\x1b[K\n");
}

}  // namespace
