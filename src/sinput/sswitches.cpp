// SFileCommandLine: the sound input switches of a command line.
#include "qovutil/sfile.h"
#include "qovutil/strings.h"

namespace {

// Raw presets 1-5 (/Y) give their format from /D, the rate: the preset minus 1
// is the stereo and 16-bit bits (5 gives 4, which opening ignores).
constexpr uint32_t kPresetCount = 5;
constexpr int32_t kPresetDefaultRate = 11025;

template <class T>
void take(char* line, char letter, T* place) {
  if (place) *place = static_cast<T>(GetSwitchNum(line, letter, 0));
}

}  // namespace

extern "C" void SFileCommandLine(char* line, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                                 int32_t* start, int32_t* end, uint32_t* track, uint32_t* raw,
                                 uint32_t* rawSkip) {
  if (!line) return;
  take(line, 'R', rate);
  take(line, 'C', channels);
  take(line, 'B', bits);
  take(line, 'S', start);
  take(line, 'E', end);
  take(line, 'T', track);
  if (!raw) {
    if (rawSkip) *rawSkip = 0;
    return;
  }
  const auto y = static_cast<uint32_t>(GetSwitchNum(line, 'Y', 0));
  *raw = y;
  if (y - 1 < kPresetCount) {
    const auto rateOfPreset = static_cast<uint32_t>(GetSwitchNum(line, 'D', kPresetDefaultRate));
    *raw = y - 1 + rateOfPreset * 8;
    take(line, 'K', rawSkip);
  } else if (rawSkip) {
    *rawSkip = 0;
  }
}
