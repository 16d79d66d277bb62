// Shared set-up of the status and dialog tests: a scripted back end, fresh
// process-wide state, and a main window that records what it is sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qovutil/status.h"
#include "ui/dialog_internal.h"
#include "ui/scripted_backend.h"
#include "ui/status_internal.h"
#include "ui/window_layer.h"

namespace qovtest {

struct Received {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  uintptr_t tag = 0;
  uint32_t size = 0;
  std::string data;          // the copied bytes up to their NUL
  bool senderAlive = false;  // the sending window (wParam) was still a window
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = qov::ui::useScriptedBackend();
    qov::ui::status::resetProcessState();
    qov::ui::dialog::resetProcessState();
    main = QOVMainWindowCreate("Main", &UiTest::mainProc, this);
  }

  void TearDown() override {
    qov::ui::status::resetProcessState();
    qov::ui::dialog::resetProcessState();
    QOVMainWindowDestroy(main);
    EXPECT_FALSE(ui->exhausted()) << "a pump waited for a step the script did not have";
  }

  static intptr_t mainProc(void* user, QOVWindow, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    auto* self = static_cast<UiTest*>(user);
    if (message != QOV_WM_COPYDATA && message != QOV_STATUS_RESTORED) return 0;
    Received r;
    r.message = message;
    r.wParam = wParam;
    r.senderAlive = qov::ui::isWindow(reinterpret_cast<QOVWindow>(wParam));
    if (message == QOV_WM_COPYDATA) {
      const auto* cd = reinterpret_cast<const QOVCopyData*>(lParam);
      r.tag = cd->tag;
      r.size = cd->size;
      r.data = std::string(static_cast<const char*>(cd->data),
                           strnlen(static_cast<const char*>(cd->data), cd->size));
    }
    self->received.push_back(r);
    return 77;
  }

  std::shared_ptr<qov::ui::ScriptedBackend> ui;
  QOVWindow main = nullptr;
  std::vector<Received> received;
};

inline std::vector<std::string> labels(const qov::ui::Box& box) {
  std::vector<std::string> out;
  for (const auto& b : box.buttons)
    out.push_back(b.label);
  return out;
}

}  // namespace qovtest
