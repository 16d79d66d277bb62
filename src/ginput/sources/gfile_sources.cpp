// Until their readers exist, these kinds are never detected: every hook
// declines. (Lists and sequences are in list_source.cpp, FLIC in gfile_flic.cpp.)
#include "ginput/sources/gfile_sources.h"

namespace qov::ginput {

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
AviOutcome openAviSource(GFile&, const std::string&) {
  return AviOutcome::kNoVideoStream;
}
bool openQuickTimeSource(GFile&, const std::string&, uint32_t, uint32_t, MessageCallback) {
  return false;
}
bool openSoundOnlySource(GFile&, const std::string&, std::string&) {
  return false;
}

void closeAviSource(GFile&) {}
void closeQuickTimeSource(GFile&) {}
void closeDirectShowSource(GFile&) {}
void closeQuintorSource(GFile&) {}
void closeZelkSource(GFile&) {}
void resetQuintorSource(GFile&) {}
void resetZelkSource(GFile&) {}

}  // namespace qov::ginput
