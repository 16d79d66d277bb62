/*
 * Both hasExtension and withDefaultExtension rest on HasExtension, so they agree on which names
 * lack an extension; extensionIs relies on GetFilePieces instead.
 */
#include "ginput/sources/gfile_names.h"

#include <strings.h>

#include <cstring>

#include "qovutil/qovfile.h"
#include "qovutil/strings.h"

namespace qov::ginput {

namespace {
// GetFilePieces works in a buffer of this size.
constexpr size_t kPathBuffer = 256;
}  // namespace

bool hasExtension(const std::string& name) {
  return HasExtension(name.c_str()) != nullptr;
}

WorkingName withDefaultExtension(const std::string& given, const char* extension) {
  if (hasExtension(given)) return WorkingName{given, false};
  // The joined name can outgrow the record: 125 bytes plus ".avi" makes 129, and fits() is then
  // false.
  return WorkingName{given + extension, true};
}

bool extensionIs(const std::string& name, const char* extension) {
  // At most 255 bytes fit with the NUL; longer names, like empty ones, match no extension.
  if (name.empty() || name.size() >= kPathBuffer) return false;
  char buffer[kPathBuffer];
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  // Cuts the buffer down in place, hence the copy.
  GetFilePieces(buffer, 0, 0, 0, 1);
  return strcasecmp(buffer, extension) == 0;
}

bool fileReadable(const std::string& name) {
  QOVFile* f = QOVFileOpen(0, name.c_str(), QOVFILE_READ);
  if (!f) return false;
  QOVFileClose(f);
  return true;
}

}  // namespace qov::ginput
