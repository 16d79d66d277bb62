/*
 * Builds and tests the file names that the detection steps and numbered inputs try. Extension
 * checks rest on HasExtension and GetFilePieces, so both separators split a name. sequenceName
 * writes a number into a pattern, and the list code calls it again to confirm that a file found on
 * disk is that number's exact name.
 */
#include "util/file_names.h"

#include <limits.h>
#include <strings.h>

#include <cstring>

#include "qovutil/qovfile.h"
#include "qovutil/strings.h"

namespace qov {

namespace {
// GetFilePieces works in a buffer of this size.
constexpr size_t kPathBuffer = QOV_NAME_BYTES;
static_assert(QOV_NAME_BYTES == PATH_MAX, "name fields are sized for the system's paths");
}  // namespace

bool nameFits(const char* name) {
  // Looks at most one byte past the limit, however long the name is.
  return !name || strnlen(name, kMaxNameLength + 1) <= kMaxNameLength;
}

std::string nameTooLongText(const char* name) {
  return "The file name is " + std::to_string(std::strlen(name)) + " bytes long; at most " +
         std::to_string(kMaxNameLength) + " bytes are taken.";
}

bool hasExtension(const std::string& name) {
  return HasExtension(name.c_str()) != nullptr;
}

WorkingName withDefaultExtension(const std::string& given, const char* extension) {
  // A dot in a folder name does not count: "a.b/c" still gets the default extension.
  if (hasExtension(given)) return WorkingName{given, false};
  return WorkingName{given + extension, true};
}

bool extensionIs(const std::string& name, const char* extension) {
  // GetFilePieces rewrites its argument in place, so the copy and its NUL must fit the buffer.
  if (name.empty() || name.size() >= kPathBuffer) return false;
  char buffer[kPathBuffer];
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  // An existing directory leaves an empty string here, so a folder called "x.tga" does not match
  // ".tga".
  GetFilePieces(buffer, 0, 0, 0, 1);
  return strcasecmp(buffer, extension) == 0;
}

bool fileReadable(const std::string& name) {
  QOVFile* f = QOVFileOpen(0, name.c_str(), QOVFILE_READ);
  if (!f) return false;
  QOVFileClose(f);
  return true;
}

// Without a digit the result is 0 and `end` equals `text`, which is how readSwitchWord tells a
// missing number from a zero.
uint32_t readDigits(const char* text, const char** end) {
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9')
    value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  *end = text;
  return value;
}

std::string sequenceName(const std::string& pattern, uint32_t number) {
  const std::string digits = std::to_string(number);
  size_t places = 0;
  for (char c : pattern)
    places += c == '?';
  // Digits that do not fit the places go in front of the first '?'.
  const size_t extra = digits.size() > places ? digits.size() - places : 0;
  // Digit for each place from the left; places beyond the digits get 0.
  size_t next = 0;
  const size_t zeros = places > digits.size() ? places - digits.size() : 0;
  std::string out;
  out.reserve(pattern.size() + extra);
  bool first = true;
  for (char c : pattern) {
    if (c != '?') {
      out += c;
      continue;
    }
    if (first) {
      out.append(digits, 0, extra);
      first = false;
    }
    // At most one of extra and zeros is non-zero. 12 in four places has zeros 2, so places 2 and 3
    // take digits[0] and digits[1]; 1234 in two places has extra 2 and takes digits[2] and
    // digits[3].
    out += next < zeros ? '0' : digits[extra + next - zeros];
    ++next;
  }
  return out;
}

}  // namespace qov
