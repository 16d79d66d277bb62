// The profile reader. Parsing works on a string_view of the file's bytes and
// never looks outside it; a NUL byte or a line without '=' is simply a line
// that names nothing.
#include "platform/profile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "qovutil/qovfile.h"

namespace qov::platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// Finds the raw value of key in section; false when it is not there. The
// first occurrence wins, also across repeated sections of the same name.
bool findValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view& value) {
  section = trim(section);
  key = trim(key);
  // Editors may start the file with a UTF-8 byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      inSection =
          close != std::string_view::npos && sameName(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!sameName(trim(line.substr(0, eq)), key)) continue;
    value = trim(line.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace

std::string profilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qov/qov.ini";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.config/qov/qov.ini";
  return {};
}

int32_t parseProfileInteger(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && kBlanks.find(value[i]) != std::string_view::npos)
    ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  int base = 10;
  if (i + 1 < value.size() && value[i] == '0' && asciiLower(value[i + 1]) == 'x' &&
      i + 2 < value.size() && digitValue(value[i + 2]) < 16) {
    base = 16;
    i += 2;
  }
  // Magnitudes stop growing just past the 32-bit range, so nothing overflows.
  constexpr int64_t kCap = int64_t{1} << 32;
  int64_t magnitude = 0;
  for (; i < value.size(); ++i) {
    const int d = digitValue(value[i]);
    if (d >= base) break;
    magnitude = std::min<int64_t>(magnitude * base + d, kCap);
  }
  const int64_t v = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t profileIntFromText(std::string_view text, std::string_view section, std::string_view key,
                           int32_t def) {
  std::string_view value;
  if (!findValue(text, section, key, value) || value.empty()) return def;
  return parseProfileInteger(value);
}

namespace {

// The profile's bytes (at most kMaxProfileBytes); empty when it is missing.
std::string profileText() {
  const std::string path = profilePath();
  if (path.empty()) return {};
  QOVFile* f = QOVFileOpen(0, path.c_str(), QOVFILE_READ);
  if (!f) return {};
  std::string bytes(kMaxProfileBytes, '\0');
  const uint32_t got = QOVFileGetNB(f, bytes.data(), static_cast<uint32_t>(bytes.size()));
  QOVFileClose(f);
  bytes.resize(got);
  return bytes;
}

}  // namespace

int32_t profileInt(const char* section, const char* key, int32_t def) {
  if (!section || !key) return def;
  return profileIntFromText(profileText(), section, key, def);
}

std::string profileString(const char* section, const char* key, const char* def) {
  if (!section || !key) return def;
  std::string_view value;
  const std::string text = profileText();
  if (!findValue(text, section, key, value) || value.empty()) return def;
  return std::string(value);
}

}  // namespace qov::platform
