#include "zelk/zelk.h"

namespace qov::zelk {

// Placeholders until the container is read: every open fails.
ZelkMovie* ZelkOpen(const char*, uint32_t, int) {
  return nullptr;
}
void ZelkClose(ZelkMovie*) {}
uint32_t ZelkDecodeFrame(ZelkMovie*) {
  return 1;
}
void ZelkNextFrame(ZelkMovie*) {}
void ZelkGoto(ZelkMovie*, uint32_t, uint32_t) {}
void ZelkTopUp(ZelkMovie*) {}
ZelkTrack* ZelkOpenTrack(ZelkMovie*, uint32_t) {
  return nullptr;
}
uint32_t ZelkGetTrackData(ZelkTrack*, uint8_t*) {
  return 0;
}
void ZelkCloseTrack(ZelkTrack*) {}
const char* ZelkErrorText() {
  return "";
}

}  // namespace qov::zelk
