// The windowing layer's own promises: handles are never reused, messages for
// windows destroyed meanwhile are dropped, another thread's posts wake a
// waiting loop, and the choice question answers by back end.
#include <gtest/gtest.h>

#include <thread>

#include "ui_fixture.h"

namespace {

using namespace qov::ui;
namespace script = qov::ui::script;

using Layer = qovtest::UiTest;

// Exercises window handles, the message queue and the choice question directly, beneath the status
// and dialog code. The handler made here notes each message number in the caller's vector through
// a pointer, so that vector must outlive the window. Posted messages wait in a queue until
// peekMessage or getMessage takes them out.
Window plainWindow(std::vector<uint32_t>* seen) {
  WindowSpec spec;
  spec.kind = WindowKind::Main;
  return createWindow(spec, [seen](Window, uint32_t m, uintptr_t, intptr_t) {
    seen->push_back(m);
    return 0;
  });
}

TEST_F(Layer, StaleHandlesAreNotWindows) {
  std::vector<uint32_t> seen;
  Window a = plainWindow(&seen);
  ASSERT_TRUE(destroyWindow(a));
  // Created right after the first was destroyed, when a recycled handle would be most likely to
  // appear.
  Window b = plainWindow(&seen);
  EXPECT_NE(a, b);
  EXPECT_FALSE(isWindow(a));
  EXPECT_FALSE(destroyWindow(a));
  EXPECT_FALSE(setItemText(a, 1, "x"));
  EXPECT_EQ(sendMessage(a, QOV_WM_COMMAND, 0, 0), 0);
  destroyWindow(b);
}

TEST_F(Layer, PostsToDestroyedWindowsAreDroppedAndQuitComesLast) {
  std::vector<uint32_t> seenA, seenB;
  Window a = plainWindow(&seenA);
  Window b = plainWindow(&seenB);
  // Quit is posted first but must come out last, after the message still waiting for b, with its
  // code 3 in wParam.
  postQuit(3);
  EXPECT_TRUE(postMessage(a, 0x401, 0, 0));
  EXPECT_TRUE(postMessage(b, 0x402, 0, 0));
  // The post to this window was already accepted; destroying the window discards it from the
  // queue, so 0x402 is the first to arrive.
  destroyWindow(a);
  EXPECT_FALSE(postMessage(a, 0x403, 0, 0));
  Msg m;
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.window, b);
  EXPECT_EQ(m.message, 0x402u);
  ASSERT_TRUE(peekMessage(m));
  EXPECT_EQ(m.message, static_cast<uint32_t>(QOV_WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(peekMessage(m));
  destroyWindow(b);
}

TEST_F(Layer, AnotherThreadsPostWakesTheLoop) {
  std::vector<uint32_t> seen;
  Window w = plainWindow(&seen);
  std::thread poster([w] {
    postMessage(w, 0x500, 1, 0);
    postMessage(w, 0x500, 2, 0);
  });
  Msg m;
  std::vector<uintptr_t> order;
  // The count is tested first, so the loop doesn't block waiting for a third message.
  while (order.size() < 2 && getMessage(m)) {
    if (m.message == 0x500) order.push_back(m.wParam);
  }
  // A std::thread that is still joinable when destroyed ends the program, so it is joined before
  // the test returns.
  poster.join();
  EXPECT_EQ(order, (std::vector<uintptr_t>{1, 2}));
  destroyWindow(w);
}

TEST_F(Layer, ChoiceQuestion) {
  const std::vector<std::string> codecs = {"Uncompressed", "Motion JPEG"};
  ui->push(script::answerIndex(1));
  // The scripted answer 1 differs from the default 0, so a result that merely echoed the default
  // would fail.
  EXPECT_EQ(choose(main, "Output", "Compressor", codecs, 0), 1);
  const auto b = ui->boxes().back();
  EXPECT_EQ(qovtest::labels(b.box), codecs);
  EXPECT_EQ(b.defaultLabel(), "Uncompressed");

  // Headless, the default is the answer, clamped to the last choice.
  setBackend(makeHeadlessBackend());
  const std::pair<int, int> defaults[] = {{0, 0}, {1, 1}, {7, 1}};
  for (const auto& [given, answer] : defaults)
    EXPECT_EQ(choose(main, "Output", "Compressor", codecs, given), answer) << given;
  // Puts the scripted back end back before TearDown destroys the main window.
  setBackend(ui);
}

}  // namespace
