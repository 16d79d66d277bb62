// QOVAviInfoGet: the AVI reader's view of a file's headers and index, for
// tools that show what a file holds.
#include <algorithm>
#include <cstring>

#include "platform/avi/avi_codecs.h"
#include "platform/avi/avi_reader.h"
#include "qovutil.h"

namespace {

// Returns 0 when either byte lies past the end, so a short format block is never overrun.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return b.size() >= at + 2 ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b.size() >= at + 4 ? uint32_t{le16(b, at)} | uint32_t{le16(b, at + 2)} << 16 : 0;
}

// Expects out to be zeroed already: fields that do not apply to the stream type, or whose format
// does not parse, are left untouched.
void describe(const qov::avi::Stream& s, QOVAviStreamInfo& out) {
  out.Type = s.header.type;
  out.Handler = s.header.handler;
  out.Rate = s.header.rate;
  out.Scale = s.header.scale;
  out.Length = s.length();
  if (s.header.type == qov::avi::kStreamVideo) {
    qov::avi::VideoFormat format;
    if (!qov::avi::parseVideoFormat(s.format, format)) return;
    out.Compression = format.compression;
    out.BitCount = format.bitCount;
    // A negative width is reported as 0, while a negative height keeps its size: -240 gives 240.
    // That subtraction is unsigned because negating the lowest int32_t would overflow.
    out.Width = static_cast<uint32_t>(std::max(format.width, 0));
    // A top-down DIB stores its height negative.
    out.Height = format.height < 0 ? 0u - static_cast<uint32_t>(format.height)
                                   : static_cast<uint32_t>(format.height);
    out.Decodable = qov::avi::findDecompressor(format) != nullptr;
  } else if (s.header.type == qov::avi::kStreamAudio && s.format.size() >= 16) {
    // The sound format: tag, channels, rate, bytes a second, block, bits;
    // an extensible format names its sub-format 24 bytes on.
    out.FormatTag = le16(s.format, 0);
    out.Channels = le16(s.format, 2);
    out.SampleRate = le32(s.format, 4);
    out.SampleBits = le16(s.format, 14);
    // The 16-byte check covers the reads above but not this one; in a block shorter than 26 bytes
    // le16 makes SubFormat 0.
    if (out.FormatTag == 0xFFFE) out.SubFormat = le16(s.format, 24);
  }
}

}  // namespace

QOV_API uint8_t QOVAviInfoGet(const char* name, QOVAviInfo* info) {
  if (!info) return 0;
  // Cleared before the name or file can fail, so a caller that gets 0 for either still finds an
  // all-zero record.
  std::memset(info, 0, sizeof *info);
  if (!name) return 0;
  QOVAVIInit();
  const std::unique_ptr<qov::avi::AviFile> file = qov::avi::AviFile::open(name);
  if (!file) return 0;
  switch (file->indexKind()) {
    case qov::avi::IndexKind::Rebuilt:
      info->IndexKind = QOV_AVI_INDEX_REBUILT;
      break;
    case qov::avi::IndexKind::Idx1:
      info->IndexKind = QOV_AVI_INDEX_IDX1;
      break;
    case qov::avi::IndexKind::OpenDML:
      info->IndexKind = QOV_AVI_INDEX_OPENDML;
      break;
  }
  info->TotalFrames = file->totalFrames();
  info->MicroSecPerFrame = file->mainHeader().microSecPerFrame;
  info->Riffs = static_cast<uint32_t>(file->moviCount());
  info->StreamCount = static_cast<uint32_t>(file->streamCount());
  // StreamCount keeps the file's full count, but Streams is filled only up to
  // QOV_AVI_INFO_STREAMS, so code walking the array needs the same bound.
  const size_t described = std::min<size_t>(file->streamCount(), QOV_AVI_INFO_STREAMS);
  for (size_t i = 0; i < described; ++i)
    describe(file->stream(i), info->Streams[i]);
  return 1;
}
