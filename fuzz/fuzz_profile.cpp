// Reads the input as the user's profile: once as text in memory with the
// keys the library asks for and with a section and key taken from the input
// itself, and once as the file qov.ini found through XDG_CONFIG_HOME.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_support.h"
#include "platform/profile.h"

namespace {

// The input's first two lines, used as a section and a key name.
void splitNames(std::string_view text, std::string_view& section, std::string_view& key) {
  const size_t first = text.find('\n');
  section = text.substr(0, first);
  if (first == std::string_view::npos) return;
  const std::string_view rest = text.substr(first + 1);
  key = rest.substr(0, rest.find('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::platform;
  static const bool configured = [] {
    const auto folder = qovfuzz::fuzzFolder().path();
    std::filesystem::create_directories(folder / "qov");
    return setenv("XDG_CONFIG_HOME", folder.c_str(), 1) == 0;
  }();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Keeps the results alive; unsigned so that adding them never overflows.
  volatile uint32_t sink = 0;
  sink =
      sink + static_cast<uint32_t>(profileIntFromText(text, "QOV Video Tools", "JPEGLevel", 100));
  sink = sink + static_cast<uint32_t>(profileIntFromText(text, "Quintor", "Debug", 0));
  std::string_view section, key;
  splitNames(text, section, key);
  sink = sink + static_cast<uint32_t>(profileIntFromText(text, section, key, -1));
  sink = sink + static_cast<uint32_t>(parseProfileInteger(text));

  if (configured && !qovfuzz::writeInput("qov/qov.ini", data, size).empty())
    sink = sink + static_cast<uint32_t>(profileInt("QOV Video Tools", "JPEGLevel", 100));
  return 0;
}
