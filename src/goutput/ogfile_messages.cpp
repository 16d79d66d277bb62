/*
 * Passes texts to the caller's callback, remembers write failures and settles whether existing
 * files may be replaced. noteWriteFailure sends nothing while frames are being written; it stores
 * the name that reportWriteFailure turns into a single message later.
 */
#include "goutput/ogfile_messages.h"

#include "qovutil/dialog.h"
#include "ui/dialog_internal.h"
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
  // Later failures keep the first name, since an empty FailedFile is the mark that none is stored.
  if (!o->FailedFile[0]) copyText(o->FailedFile, file);
}

void reportWriteFailure(const OGFile* o) {
  if (o->FailedFile[0]) report(o, writeFailedText(o->FailedFile).c_str(), kCodeError);
}

namespace {

bool declined(const OGFile* o) {
  // Callers print what they get; "no text" is an empty one rather than NULL.
  report(o, "", kCodeDeclined);
  return false;
}

}  // namespace

bool mayReplace(const OGFile* o, const char* file, uint32_t flags) {
  if (flags & OGFILE_REPLACE) return true;
  if (overwrite(file, (flags & OGFILE_DIALOG) ? 1 : 0)) return true;
  return declined(o);
}

bool mayReplaceAll(const OGFile* o, const std::vector<std::string>& existing, uint32_t flags) {
  // Neither the replace flag nor an empty list leads to a question, so no declined code is sent.
  if ((flags & OGFILE_REPLACE) || existing.empty()) return true;
  if (existing.size() == 1) return mayReplace(o, existing[0].c_str(), flags);
  const std::string question = std::to_string(existing.size()) + " files exist, replace them?";
  if (ui::dialog::askReplace(question, (flags & OGFILE_DIALOG) ? 1 : 0)) return true;
  return declined(o);
}

}  // namespace qov::goutput
