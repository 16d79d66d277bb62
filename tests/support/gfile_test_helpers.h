// Helpers for tests of graphics input handles: an owning pointer that closes
// the handle, and a message handler that records what it is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qovutil/gfile.h"

namespace qovtest {

struct GFileDeleter {
  void operator()(GFile* g) const { GFileClose(g); }
};
using GFilePtr = std::unique_ptr<GFile, GFileDeleter>;

struct Message {
  std::string text;
  int32_t code;
};

// What recordMessage has been sent, in order. The handler carries no context,
// so the log is one per test program: a test clears it before the calls whose
// messages it checks.
inline std::vector<Message> messages;
// Texts containing this get the answer 1 (cancel); empty = never.
inline std::string cancelOn;

inline uint8_t recordMessage(const char* text, int32_t code) {
  messages.push_back({text ? text : "", code});
  return !cancelOn.empty() && messages.back().text.find(cancelOn) != std::string::npos ? 1 : 0;
}

}  // namespace qovtest
