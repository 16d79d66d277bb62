// The graphics source kinds in their places of the detection chain. A new
// kind is its adapter, its codec folder and its line here.
#include "ginput/sources/source.h"
#include "util/text_field.h"

namespace qov::ginput {

// Gathers the source tables that the adapters define into one SourceChain, and supplies the
// placeholder source and the record filling that open steps share. The tables are declared extern
// because a const object at namespace scope otherwise has internal linkage and could not be
// reached from here.
extern const GFileSource kSequenceSource, kListFileSource;  // list_source.cpp
extern const GFileSource kFlicSource;                       // gfile_flic.cpp
extern const GFileSource kQuintorSource;                    // gfile_quintor.cpp
extern const GFileSource kZelkSource;                       // gfile_zelk.cpp
extern const GFileSource kProgramSource;                    // gfile_program.cpp
extern const GFileSource kRlaSource;                        // gfile_rla.cpp
extern const GFileSource kBmpSource, kPcxSource, kTgaSource, kGifSource, kTifSource, kJpegSource,
    kPngSource;                              // gfile_stills.cpp
extern const GFileSource kSoundOnlySource;   // gfile_sound_only.cpp
extern const GFileSource kRawSource;         // gfile_raw.cpp
extern const GFileSource kAviSource;         // gfile_avi.cpp
extern const GFileSource kDirectShowSource;  // gfile_directshow.cpp
extern const GFileSource kQuickTimeSource;   // gfile_quicktime.cpp

const SourceChain& sourceChain() {
  // Built on the first call and shared by later ones. It holds only addresses, so it does not
  // depend on the tables' initialization order. The designators must follow the member order of
  // SourceChain; one left out would be a null pointer.
  static const SourceChain chain{
      .sequence = &kSequenceSource,
      .listFile = &kListFileSource,
      .flic = &kFlicSource,
      .quintor = &kQuintorSource,
      .zelk = &kZelkSource,
      .programFile = &kProgramSource,
      .rla = &kRlaSource,
      .bmp = &kBmpSource,
      .pcx = &kPcxSource,
      .tga = &kTgaSource,
      .gif = &kGifSource,
      .directShow = &kDirectShowSource,
      .avi = &kAviSource,
      .tif = &kTifSource,
      .jpeg = &kJpegSource,
      .quickTime = &kQuickTimeSource,
      .png = &kPngSource,
      .soundOnly = &kSoundOnlySource,
      .raw = &kRawSource,
  };
  return chain;
}

namespace {
OpenResult declineEveryName(GFile&, OpenContext&) {
  return OpenResult::kDeclined;
}
ReadResult readNothing(GFile&, const FrameSettings&) {
  // The default result is kKept with no palette change, so the frame at hand stays.
  return {};
}
}  // namespace

extern const GFileSource kPendingSource{"pending",   nullptr, declineEveryName,
                                        readNothing, nullptr, nullptr};

// Stores the values unchecked, so the caller validates them first: takeZelkMovie refuses widths
// whose four-byte pitch would overflow int32_t. A 320-pixel-wide Zelk movie arrives with depth 32
// and pitch 1280.
void describePictures(GFile& g, const SourcePictures& p) {
  g.Kind = p.kind;
  qov::copyText(g.TypeName, p.typeName);
  g.Frames = p.frames;
  g.SourceWidth = p.width;
  g.SourceHeight = p.height;
  g.SourceRateNum = p.rate.num;
  g.SourceRateDen = p.rate.den;
  g.SourceDepth = p.depth;
  // Holds only as the value at open; the stages may later describe another buffer here, so reads
  // work out their own pitch.
  g.FramePitch = p.pitch;
}

}  // namespace qov::ginput
