// The one interface every kind of graphics source fills. A kind is an
// adapter with one table of operations: its step of the detection chain
// (open), the read of one source frame, reset and close. The detection chain
// (gfile_detect.cpp) walks the kinds in their fixed order; the kind that takes
// the name is installed on the handle (GFile::Source), and GFileGet,
// GFileReset and GFileClose call through it. A kind keeps what the record
// describes in the record's own fields (Flic, Rla, RawFile, FrameBuffer ...)
// and anything else behind GFile::SourceState.
//
// The codecs the adapters call know nothing of GFile: they take bytes or a
// file and give pictures and palettes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ginput/gfile_geometry.h"
#include "ginput/gfile_stages.h"
#include "qovutil/gfile.h"
#include "qovutil/memory.h"
#include "util/file_probe.h"

namespace qov::ginput {

// Places whose failures are recovered from, each with its own once-per-process
// warning.
enum class CrashSite {
  kAvi,
  kQuickTime,
  kDirectShow,
  kStill,
  kQuintorSkip,
  kQuintorFrame,
  kZelkSkip,
  kZelkFrame,
  kRla,
  kFlic,
  kRaw,
  kCount,
};

enum class ReadStatus {
  kPicture,      // a new source picture (the result's frame); the stages run on it
  kFinished,     // a new picture that has been through the stages already (a list
                 // item's frame the list cannot scale): the frame at hand as it is
  kKept,         // the frame at hand stays as it is (nothing new to show)
  kRepeat,       // no new picture: the previous output is delivered again (a list
                 // whose item could not read its frame, which the item reported)
  kFailed,       // the read failed: the warning of `site`, the previous picture again
  kDamaged,      // the decoder failed part way: the warning of `site`, and what it
                 // left in its buffer (the result's frame) goes on as the picture
  kOutOfMemory,  // "Out of memory" (code 2); the frame at hand stays as it is
};

// What a kind's read gives. A new picture comes as `frame`, described from
// the kind's own buffer (its pitch, depth and size): the record's
// frame-at-hand fields are the stages' output and may describe a work frame
// or the previous output, so no read takes them as its input.
struct ReadResult {
  ReadStatus status = ReadStatus::kKept;
  uint8_t changed = 0;  // nonzero when the source palette changed
  CrashSite site = CrashSite::kStill;
  FrameAtHand frame;
};

inline ReadResult picture(const FrameAtHand& frame, uint8_t changed = 0) {
  return {ReadStatus::kPicture, changed, CrashSite::kStill, frame};
}
inline ReadResult failed(CrashSite site, uint8_t changed = 0) {
  return {ReadStatus::kFailed, changed, site, {}};
}
inline ReadResult damaged(CrashSite site, const FrameAtHand& frame, uint8_t changed = 0) {
  return {ReadStatus::kDamaged, changed, site, frame};
}
inline ReadResult outOfMemory() {
  return {ReadStatus::kOutOfMemory, 0, CrashSite::kStill, {}};
}

enum class OpenResult {
  kDeclined,           // not this kind: the chain goes on
  kOpened,             // the handle holds the source
  kDeclinedNoDecoder,  // a movie the kind can parse but not decode (AVI without a
                       // decompressor): the chain goes on at QuickTime
  kFailed,             // the open fails with "Error opening: %s"
  kFailedReported,     // the open fails; the kind has reported why
};

// What a kind's open step is given, and where it leaves the name it opened.
class OpenContext {
 public:
  std::string given;  // the name as the caller gave it
  std::string name;   // this step's working name: given, or given + the default extension
  uint32_t playRateNum = 0;
  uint32_t playRateDen = 0;
  MessageCallback callback = nullptr;
  std::string opened;  // the name the kind opened; the working name unless it says otherwise

  // The first bytes of the file `name` (the working name by default), read
  // once per name for the whole chain; null when it cannot be opened.
  FileProbe* probe(const std::string& file);
  FileProbe* probe() { return probe(name); }
  // Hands the probe of `file` to a reader that keeps it; a later step that
  // looks at the same file probes it again.
  std::unique_ptr<FileProbe> takeProbe(const std::string& file);

 private:
  std::map<std::string, std::unique_ptr<FileProbe>> probes_;
};

}  // namespace qov::ginput

// Outside the namespace: the public record forward-declares it at global scope.
struct GFileSource {
  const char* name;  // for diagnostics
  // Default extension of the kind's step, appended to a name that has none;
  // nullptr: the step takes the name as given.
  const char* defaultExtension;
  qov::ginput::OpenResult (*open)(GFile& g, qov::ginput::OpenContext& ctx);
  // Reads the next source frame and hands it on in the result. The first read
  // after open or reset (Started 0) also passes the Skip frames before the
  // range.
  qov::ginput::ReadResult (*read)(GFile& g, const qov::ginput::FrameSettings& settings);
  // Moves the source back to its first frame; nullptr when the kind seeks on
  // its next read (Started is 0 again).
  void (*reset)(GFile& g);
  // Releases what the kind holds in the record; nullptr when it holds nothing.
  void (*close)(GFile& g);
  // True for kinds that play other handles (lists and sequences): the items
  // scale and filter their frames, so the handle's scaled size is its source
  // size and its own stages run with neutral settings, and its file size is
  // the sum the open added up.
  bool playsItems = false;
};

namespace qov::ginput {

// The kinds in their places of the detection chain. The registry
// (source_registry.cpp) is the one place that names them.
struct SourceChain {
  const GFileSource* sequence;  // a name with '?' digit places
  const GFileSource* listFile;  // a ".LST" file
  const GFileSource* flic;
  const GFileSource* quintor;
  const GFileSource* zelk;
  const GFileSource* programFile;  // a movie inside a ".EXE"/".SCR"
  const GFileSource* rla;
  const GFileSource* bmp;
  const GFileSource* pcx;
  const GFileSource* tga;
  const GFileSource* gif;
  const GFileSource* directShow;  // the movie loop: anything the media framework plays,
  const GFileSource* avi;         // AVI files,
  const GFileSource* tif;         // TIFF and JPEG stills,
  const GFileSource* jpeg;
  const GFileSource* quickTime;  // QuickTime-family movies
  const GFileSource* png;
  const GFileSource* soundOnly;  // a sound file without pictures
  const GFileSource* raw;        // last: raw frame files
};
const SourceChain& sourceChain();

// Frees a buffer the record holds (from the library allocator) and clears
// the field.
template <class T>
void releaseBuffer(T*& block) {
  utilfree(block);
  block = nullptr;
}

// What a kind's pictures are, as its open step finds them.
struct SourcePictures {
  uint32_t kind;         // GFILE_KIND_*
  const char* typeName;  // shown to users; "" for none
  uint32_t frames, width, height;
  Rate rate;
  uint32_t depth;  // bits per source pixel
  int32_t pitch;   // bytes from one row of a read frame to the next (FramePitch at open)
};

// Fills the record's fields that describe the source's pictures.
void describePictures(GFile& g, const SourcePictures& p);

// A kind whose reader is not built yet: its step declines every name.
extern const GFileSource kPendingSource;

}  // namespace qov::ginput
