/*
 * Sends texts to the handle's callback and keeps the record of failed writes. Recording and
 * reporting are separate steps: a run of failures leaves one name behind, and reportWriteFailure
 * builds its text from that.
 */
#include "goutput/ogfile_messages.h"

#include "qovutil/dialog.h"
#include "util/text_field.h"

namespace qov::goutput {

void report(const OGFile* o, const char* text, int32_t code) {
  if (o->Callback) o->Callback(text, code);
}

std::string writeFailedText(const char* file) {
  return std::string("Error writing the output file ") + file + ".";
}

void noteWriteFailure(OGFile* o, const char* file) {
  o->Error = 1;
  // A non-empty FailedFile marks an earlier failure, whose name is kept.
  if (!o->FailedFile[0]) copyText(o->FailedFile, file);
}

void reportWriteFailure(const OGFile* o) {
  if (o->FailedFile[0]) report(o, writeFailedText(o->FailedFile).c_str(), kCodeError);
}

bool mayReplace(const OGFile* o, const char* file, uint32_t flags) {
  // Tested first, so that overwrite() is not called at all.
  if (flags & OGFILE_REPLACE) return true;
  if (overwrite(file, (flags & OGFILE_DIALOG) ? 1 : 0)) return true;
  // Callers print what they get; "no text" is an empty one rather than NULL.
  report(o, "", kCodeDeclined);
  return false;
}

}  // namespace qov::goutput
