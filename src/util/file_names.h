// File-name helpers of the inputs' detection chains: default extensions, extension
// tests and the plain "can it be read" probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qovutil/api.h"

namespace qov {

// Names in the records hold at most this many bytes before their NUL: the
// system's own limit on a path, so that every name it opens fits.
constexpr size_t kMaxNameLength = QOV_NAME_BYTES - 1;

// True when the name fits a record's name field (NULL counts as empty).
bool nameFits(const char* name);

// Said after an open's own failure message when the name given does not fit:
// why a name the system might hold in principle was not tried.
std::string nameTooLongText(const char* name);

// A name a detection step works on: the name as given, or that name with the
// step's default extension appended when it had none.
struct WorkingName {
  std::string name;
  bool extensionAdded = false;
  // A name that cannot be stored in the record is never opened.
  bool fits() const { return name.size() <= kMaxNameLength; }
};
WorkingName withDefaultExtension(const std::string& given, const char* extension);

// Either separator a name may use between folders.
inline bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// True when the name carries an extension (HasExtension).
bool hasExtension(const std::string& name);

// True when the name's extension (GetFilePieces keeping only the extension)
// equals `extension` ignoring case; `extension` includes its '.'.
bool extensionIs(const std::string& name, const char* extension);

// True when the file can be opened for reading.
bool fileReadable(const std::string& name);

// The name for `number`: the pattern's '?' places filled from the right with
// its decimal digits, leading places with 0; digits beyond the places go in
// front of the first '?' ("frame????.tga", 12 -> "frame0012.tga";
// "f??.tga", 1234 -> "f1234.tga").
std::string sequenceName(const std::string& pattern, uint32_t number);

// A decimal number of digits only (32-bit wrap), as written after '*' and '-'
// in a numbered-name pattern. `end` receives the first byte after the digits.
uint32_t readDigits(const char* text, const char** end);

}  // namespace qov
