// The sound source kinds in their places of the search. A new kind is its
// adapter, its codec folder and its line here.
#include "sinput/source.h"

namespace qov::sinput {

extern const SFileSource kWaveSource;        // sfile_wave.cpp
extern const SFileSource kQuintorSource;     // sfile_quintor.cpp
extern const SFileSource kZelkSource;        // sfile_zelk.cpp
extern const SFileSource kProgramSource;     // sfile_program.cpp
extern const SFileSource kAviSource;         // sfile_avi.cpp
extern const SFileSource kDirectShowSource;  // sfile_directshow.cpp
extern const SFileSource kQuickTimeSource;   // sfile_quicktime.cpp

const SourceChain& sourceChain() {
  static const SourceChain chain{
      .wave = &kWaveSource,
      .quintor = &kQuintorSource,
      .zelk = &kZelkSource,
      .programFile = &kProgramSource,
      .directShow = &kDirectShowSource,
      .avi = &kAviSource,
      .quickTime = &kQuickTimeSource,
  };
  return chain;
}

namespace {
OpenResult declineEveryName(SFile&, OpenContext&) {
  return OpenResult::kDeclined;
}
}  // namespace

extern const SFileSource kPendingSource{"pending", ".wav",  declineEveryName, nullptr,
                                        nullptr,   nullptr, nullptr,          false};

}  // namespace qov::sinput
