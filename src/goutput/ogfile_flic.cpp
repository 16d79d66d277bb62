/*
 * Turns a run of palettised frames into one animation file through the writer kept in o->Flic.
 * createFlic has to succeed first, because putFlic and closeFlic both dereference that writer.
 * o->FlicFrame decides the path of the pixels: while it is null the caller's buffer goes straight
 * to the writer, otherwise putFlic repacks each frame into it.
 */
#include "goutput/ogfile_flic.h"

#include <cstring>
#include <limits>

#include "flic/flic_writer.h"
#include "goutput/ogfile_messages.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "qovutil/strings.h"

namespace qov::goutput {

int32_t flicPeriod(uint32_t rateNum, uint32_t rateDen) {
  if (rateNum == 0) return 0;
  // 64 bits: 100000 x den overflows 32 bits from den = 42950 on.
  const uint64_t p = uint64_t{100000} * rateDen / rateNum;
  // A rate of 1/30000 gives 3000000000, which would turn negative in the cast without this limit.
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(p > kMax ? kMax : p);
}

uint32_t flicRowBytes(uint32_t width) {
  // Adding 3 and clearing the two low bits takes 317 to 320 and leaves 320 as it is.
  return (width + 3) & ~uint32_t{3};
}

std::string flicFileName(const char* name) {
  std::string file(name);
  if (!HasExtension(name)) file += ".flc";
  return file;
}

bool createFlic(OGFile* o, const char* name) {
  const uint32_t rowBytes = flicRowBytes(o->Width);
  // The writer gets rowBytes as its width, not o->Width; putFlic reads it back as its row stride.
  o->Flic = QOVOFlicCreate(name, rowBytes, o->Height, -flicPeriod(o->RateNum, o->RateDen));
  if (!o->Flic) {
    report(o, kFlicNotCreated, kCodeError);
    return false;
  }
  // The writer reads whole rows of rowBytes; frames laid out otherwise are
  // repacked so that it never reads past a row or the caller's buffer.
  if (o->SourcePitch != static_cast<int32_t>(rowBytes)) {
    // The largest product, 4294901760, still fits the 32-bit argument of utilmalloc.
    const uint64_t bytes = uint64_t{rowBytes} * o->Height;  // at most 65536 x 65535
    o->FlicFrame = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(bytes)));
    if (!o->FlicFrame) {
      QOVOFlicClose(o->Flic);
      o->Flic = nullptr;
      report(o, kOutOfMemory, kCodeError);
      return false;
    }
    // putFlic copies only Width bytes of each row, so the padding columns keep these zeros in
    // every frame.
    std::memset(o->FlicFrame, 0, static_cast<size_t>(bytes));
  }
  return true;
}

void putFlic(OGFile* o, const uint8_t* pixels, const uint8_t* palette) {
  const uint8_t* frame = pixels;
  if (o->FlicFrame) {
    const uint32_t rowBytes = o->Flic->Width;
    for (uint32_t y = 0; y < o->Height; ++y)
      std::memcpy(o->FlicFrame + static_cast<size_t>(y) * rowBytes,
                  pixels + static_cast<ptrdiff_t>(y) * o->SourcePitch, o->Width);
    frame = o->FlicFrame;
  }
  QOVOFlicPutNext(o->Flic, frame, palette);
  if (o->Flic->Error) noteWriteFailure(o, o->Flic->File->Name);
  o->BytesWritten = QOVFileSize(o->Flic->File);
}

uint64_t closeFlic(OGFile* o) {
  // The name is reached through the writer, so it is copied before the writer is closed.
  const std::string file = o->Flic->File->Name;
  const flic::CloseResult closed = flic::closeWriter(o->Flic);
  o->Flic = nullptr;
  utilfree(o->FlicFrame);
  o->FlicFrame = nullptr;
  if (!closed.complete) noteWriteFailure(o, file.c_str());
  return closed.onDisk;
}

}  // namespace qov::goutput
