// The AVI sound source: a PCM audio stream of an AVI file, chosen by its
// index among the file's audio streams, read in whole samples.
#include <algorithm>
#include <cstring>

#include "platform/avi/avi_stream.h"
#include "qovutil/gfile.h"
#include "sinput/source.h"
#include "util/text_field.h"

namespace qov::sinput {

namespace {

using avi::AviFile;
using avi::AviStream;

constexpr uint32_t kAviBufferSize = 16384;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The PCM sub-format of an extensible format, after its first two bytes
// (which repeat the plain tag).
constexpr uint8_t kPcmSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

AviStream* streamOf(const SFile& s) {
  return static_cast<AviStream*>(s.AviStream);
}

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16;
}

// Plain PCM, or the extensible format with the PCM sub-format.
bool isPcm(const std::vector<uint8_t>& format) {
  if (format.size() < 16) return false;
  const uint16_t tag = le16(format.data());
  if (tag == kFormatPcm) return true;
  return tag == kFormatExtensible && format.size() >= 40 &&
         le16(format.data() + 24) == kFormatPcm &&
         std::memcmp(format.data() + 26, kPcmSubFormatTail, sizeof kPcmSubFormatTail) == 0;
}

BlockRead readAvi(SFile& s, uint8_t* at, uint32_t space) {
  uint64_t bytes = 0, samples = 0;
  const bool ok = streamOf(s)->read(uint64_t(std::max(s.AviPos, 0)), space / s.SrcFrameBytes, at,
                                    space, &bytes, &samples);
  if (!ok || samples == 0) return {0, true};  // the stream ends here
  s.AviPos += int32_t(samples);
  return {uint32_t(bytes), false};
}

void rewindAvi(SFile& s) {
  s.AviPos = s.AviStartPos;
}

void closeAvi(SFile& s) {
  delete streamOf(s);
  s.AviStream = nullptr;
}

OpenResult openAvi(SFile& s, OpenContext& ctx) {
  QOVAVIInit();
  std::shared_ptr<const AviFile> file = AviFile::open(ctx.name.c_str());
  if (!file) return OpenResult::kDeclined;
  std::unique_ptr<AviStream> stream = AviStream::open(file, avi::kStreamAudio, ctx.track);
  if (!stream) return OpenResult::kDeclined;
  const std::vector<uint8_t> format = stream->readFormat(stream->start());
  if (!isPcm(format)) return OpenResult::kDeclined;
  const uint32_t channels = le16(format.data() + 2), rate = le32(format.data() + 4),
                 bits = le16(format.data() + 14);
  if (!formatSupported(rate, bits, channels)) return OpenResult::kDeclined;
  // A file without pictures whose rate is not the sound's.
  const auto& main = file->mainHeader();
  const avi::StreamInfo info = stream->info();
  if (main.width == 0 && main.height == 0 && info.scale != 0 && info.rate / info.scale != rate)
    return OpenResult::kDeclined;

  setSourceFormat(s, rate, bits, channels);
  const uint32_t frameBytes = s.SrcFrameBytes;
  s.BufferSize = kAviBufferSize;
  s.Total = stream->length() * frameBytes;
  s.AviFirst = int32_t(std::min<uint64_t>(stream->start(), INT32_MAX));
  s.AviPos = s.AviStartPos = 0;

  // Negative times count frames of the picture stream: its period in
  // 1/100 ms.
  uint32_t period = 0;
  if (ctx.start < 0 || ctx.end < 0) {
    if (auto video = AviStream::open(file, avi::kStreamVideo, 0)) {
      const avi::StreamInfo v = video->info();
      if (v.rate)
        period = uint32_t(std::min<uint64_t>(uint64_t{100000} * v.scale / v.rate, UINT32_MAX));
    }
  }
  // Trimming counts in samples.
  const uint32_t startMs = startMilliseconds(ctx.start, period);
  const uint32_t endMs = endMilliseconds(ctx.end, period);
  const SoundTrim t = trimSamples(s.Total, frameBytes, rate, startMs, endMs);
  s.Total = t.total;
  s.AviPos = s.AviStartPos = int32_t(std::min<uint64_t>(t.skip, INT32_MAX));
  s.Kind = SFILE_KIND_AVI;
  copyText(s.TypeName, "AVI");
  s.AviStream = stream.release();
  return OpenResult::kOpened;
}

}  // namespace

extern const SFileSource kAviSource{"AVI",   ".avi",    openAvi,  readAvi,
                                    nullptr, rewindAvi, closeAvi, false};

}  // namespace qov::sinput
