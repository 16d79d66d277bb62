// Linked only into the tests' own build of the tools (qovconv_seam,
// qovinfo_seam): before main runs, the environment may give
//   QOV_TEST_WRITE_LIMIT  a decimal byte count: the library's write limit, so
//                         that the tool runs as on a file system that fills up
//                         after that many bytes;
//   QOV_TEST_SCRIPT       what the user does, as steps separated by ';':
//                         "press TEXT" presses the status window's button once
//                         its status line contains TEXT, "yes" and "no" answer
//                         the next questions in turn, "interrupt" answers one
//                         as Ctrl-C does. The scripted back end then stands in
//                         for the terminal.
// The installed tools and the library read neither.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/scripted_backend.h"
#include "util/write_seam.h"

namespace {

// A decimal count of at most 19 digits; anything else sets no limit.
bool parseCount(const char* text, uint64_t& out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  out = v;
  return true;
}

qov::ui::ScriptStep scriptStep(const std::string& word) {
  using namespace qov::ui;
  if (word == "yes") return script::answer(kIdYes);
  if (word == "no") return script::answer(kIdNo);
  if (word == "interrupt") return script::interrupt();
  if (word.rfind("press ", 0) == 0) {
    const std::string text = word.substr(6);
    ScriptStep step = script::press(WindowKind::Status, kStatusButtonId);
    step.gate = [text](const WindowView& v) {
      const Item* line = v.item(kStatusLineId);
      return line && line->text.find(text) != std::string::npos;
    };
    step.gateText = "status line contains '" + text + "'";
    return step;
  }
  return script::idle();
}

void useScript(const char* text) {
  if (!text) return;
  auto backend = qov::ui::useScriptedBackend();
  const std::string s(text);
  for (size_t at = 0; at <= s.size();) {
    const size_t end = std::min(s.find(';', at), s.size());
    if (end > at) backend->push(scriptStep(s.substr(at, end - at)));
    at = end + 1;
  }
}

const bool installed = [] {
  uint64_t limit = 0;
  if (parseCount(std::getenv("QOV_TEST_WRITE_LIMIT"), limit)) qov::util::setWriteLimit(limit);
  useScript(std::getenv("QOV_TEST_SCRIPT"));
  return true;
}();

}  // namespace
