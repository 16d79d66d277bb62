// File-name helpers of the detection chain: default extensions, extension
// tests and the plain "can it be read" probe.
#pragma once

#include <cstddef>
#include <string>

namespace qov::ginput {

// Names in the GFile record hold at most this many bytes before their NUL.
constexpr size_t kMaxNameLength = 127;

// A name a detection step works on: the name as given, or that name with the
// step's default extension appended when it had none.
struct WorkingName {
  std::string name;
  bool extensionAdded = false;
  // A name that cannot be stored in the record is never opened.
  bool fits() const { return name.size() <= kMaxNameLength; }
};
WorkingName withDefaultExtension(const std::string& given, const char* extension);

// True when the name carries an extension (HasExtension).
bool hasExtension(const std::string& name);

// True when the name's extension (GetFilePieces keeping only the extension)
// equals `extension` ignoring case; `extension` includes its '.'.
bool extensionIs(const std::string& name, const char* extension);

// True when the file can be opened for reading.
bool fileReadable(const std::string& name);

}  // namespace qov::ginput
