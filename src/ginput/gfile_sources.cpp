// Until their readers exist, these kinds are never detected: a sequence
// pattern or a list file name fails the open, every other hook declines.
#include "ginput/gfile_sources.h"

#include "ginput/gfile_names.h"

namespace qov::ginput {

ListOutcome openSequenceSource(GFile&, const std::string& given) {
  return given.find('?') != std::string::npos ? ListOutcome::kFailed : ListOutcome::kNotList;
}

ListOutcome openListFileSource(GFile&, const std::string& given) {
  return extensionIs(given, ".LST") ? ListOutcome::kFailed : ListOutcome::kNotList;
}

// Declining leaves both the record and the output string untouched, so a later hook starts from
// the same state.
bool openFlicSource(GFile&, const std::string&, std::string&) {
  return false;
}
bool openQuintorSource(GFile&, const std::string&) {
  return false;
}
bool openZelkSource(GFile&, const std::string&) {
  return false;
}
bool openProgramFileSource(GFile&, const std::string&, std::string&) {
  return false;
}
bool openDirectShowSource(GFile&, const std::string&) {
  return false;
}
// Answers without looking at the file, so the outcome says nothing about its streams.
AviOutcome openAviSource(GFile&, const std::string&) {
  return AviOutcome::kNoVideoStream;
}
bool openQuickTimeSource(GFile&, const std::string&, uint32_t, uint32_t, MessageCallback) {
  return false;
}
bool openSoundOnlySource(GFile&, const std::string&, std::string&) {
  return false;
}

// The close and reset hooks have nothing to release or rewind, because no open hook here stores
// anything in the record.
void closeAviSource(GFile&) {}
void closeQuickTimeSource(GFile&) {}
void closeDirectShowSource(GFile&) {}
void closeFlicSource(GFile&) {}
void closeQuintorSource(GFile&) {}
void closeZelkSource(GFile&) {}
void resetFlicSource(GFile&) {}
void resetQuintorSource(GFile&) {}
void resetZelkSource(GFile&) {}

}  // namespace qov::ginput
