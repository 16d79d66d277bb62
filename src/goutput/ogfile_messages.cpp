#include "goutput/ogfile_messages.h"

#include "qovutil/dialog.h"

namespace qov::goutput {

void report(const OGFile* o, const char* text, int32_t code) {
  if (o->Callback) o->Callback(text, code);
}

bool mayReplace(const OGFile* o, const char* file, uint32_t flags) {
  if (flags & OGFILE_REPLACE) return true;
  if (overwrite(file, (flags & OGFILE_DIALOG) ? 1 : 0)) return true;
  // Callers print what they get; "no text" is an empty one rather than NULL.
  report(o, "", kCodeDeclined);
  return false;
}

}  // namespace qov::goutput
