#include "platform/avi/avi_stream.h"

#include <algorithm>

namespace qov::avi {

std::unique_ptr<AviStream> AviStream::openFromFile(const char* path, uint32_t type, uint32_t index,
                                                   std::string* error) {
  std::shared_ptr<const AviFile> file = AviFile::open(path, error);
  if (!file) return nullptr;
  auto stream = open(std::move(file), type, index);
  if (!stream && error) *error = "no such stream";
  return stream;
}

std::unique_ptr<AviStream> AviStream::open(std::shared_ptr<const AviFile> file, uint32_t type,
                                           uint32_t index) {
  const int number = file->findStream(type, index);
  if (number < 0) return nullptr;
  return std::unique_ptr<AviStream>(new AviStream(std::move(file), size_t(number)));
}

StreamInfo AviStream::info() const {
  const Stream& s = stream();
  StreamInfo i;
  i.type = s.header.type;
  i.handler = s.header.handler;
  i.left = s.header.left;
  i.top = s.header.top;
  i.right = s.header.right;
  i.bottom = s.header.bottom;
  // Writers that leave the rectangle empty give the picture's size.
  VideoFormat format;
  if (s.header.type == kStreamVideo && i.right <= i.left && parseVideoFormat(s.format, format)) {
    i.left = i.top = 0;
    i.right = format.width;
    i.bottom = format.height < 0 ? -format.height : format.height;
  }
  i.rate = s.header.rate;
  i.scale = s.header.scale;
  i.start = s.header.start;
  i.length = s.length();
  i.sampleSize = s.sampleSize;
  i.suggestedBufferSize = s.header.suggestedBufferSize;
  i.name = s.name;
  return i;
}

std::vector<uint8_t> AviStream::coloursAt(uint64_t frame) const {
  VideoFormat format;
  if (!parseVideoFormat(stream().format, format)) return {};
  std::vector<uint8_t> colours = format.colourTable;
  applyPaletteChanges(colours, 0, frame);
  return colours;
}

void AviStream::applyPaletteChanges(std::vector<uint8_t>& colours, uint64_t from,
                                    uint64_t to) const {
  const std::vector<PaletteChange>& changes = stream().paletteChanges;
  // The changes are in frame order.
  auto change = std::lower_bound(changes.begin(), changes.end(), from,
                                 [](const PaletteChange& c, uint64_t f) { return c.frame < f; });
  std::vector<uint8_t> chunk, bgrx;
  for (; change != changes.end() && change->frame <= to; ++change) {
    chunk.resize(change->size);
    uint32_t first = 0;
    if (!file_->readAt(change->offset, chunk.data(), chunk.size()) ||
        !parsePaletteChange(chunk, first, bgrx))
      continue;
    const size_t end = std::min(colours.size(), size_t(first) * 4 + bgrx.size());
    if (size_t(first) * 4 < end)
      std::copy(bgrx.begin(), bgrx.begin() + ptrdiff_t(end - first * 4),
                colours.begin() + ptrdiff_t(first * 4));
  }
}

std::vector<uint8_t> AviStream::readFormat(uint64_t position) const {
  const Stream& s = stream();
  if (s.header.type != kStreamVideo || s.paletteChanges.empty()) return s.format;
  VideoFormat format;
  if (!parseVideoFormat(s.format, format)) return s.format;
  format.colourTable = coloursAt(position);
  return serializeVideoFormat(format);
}

std::unique_ptr<FrameGetter> FrameGetter::open(const AviStream& stream) {
  const Stream& s = stream.stream();
  VideoFormat format;
  if (s.header.type != kStreamVideo || !parseVideoFormat(s.format, format)) return nullptr;
  std::unique_ptr<Decompressor> decoder = findDecompressor(format);
  if (!decoder) return nullptr;
  const bool rle = format.compression == kBiRle8 || format.compression == kBiRle4;
  return std::unique_ptr<FrameGetter>(new FrameGetter(stream, std::move(decoder), rle));
}

bool FrameGetter::decodeOne(uint64_t frame) {
  const Stream& s = stream_.stream();
  if (!s.paletteChanges.empty() && decoder_->bitCount() == 8) {
    // Going on from the colours of an earlier frame reads only the changes
    // since; a step back starts again from the format's colours.
    if (coloursFrame_ == UINT64_MAX || frame < coloursFrame_)
      colours_ = stream_.coloursAt(frame);
    else if (frame > coloursFrame_)
      stream_.applyPaletteChanges(colours_, coloursFrame_ + 1, frame);
    coloursFrame_ = frame;
    decoder_->setColours(0, colours_);
  }
  const Chunk& chunk = s.chunks[size_t(frame)];
  // A frame whose index entry names the stored bytes of the picture in the
  // bitmap is that picture again (indexes name one chunk for a run of equal
  // frames): it is neither read nor decoded a second time. For frames that
  // draw over the one before this holds too: drawing the same bytes again
  // changes nothing.
  if (chunk.size == 0 || (chunk.offset == decodedOffset_ && chunk.size == decodedSize_))
    return true;  // a zero-length frame repeats the picture too
  decodedSize_ = 0;
  bool decoded = false;
  const Decompressor::DirectRead direct = decoder_->directRead(chunk.size);
  if (direct.at) {
    decoded = stream_.file().readAt(chunk.offset, direct.at, direct.take) && direct.whole;
  } else {
    decoded =
        stream_.file().readChunk(stream_.number(), size_t(frame), data_) && decoder_->decode(data_);
  }
  if (decoded) {
    decodedOffset_ = chunk.offset;
    decodedSize_ = chunk.size;
  }
  return decoded;
}

const uint8_t* FrameGetter::getFrame(uint64_t frame) {
  const Stream& s = stream_.stream();
  if (frame >= s.chunks.size()) return nullptr;
  if (frame == current_) return decoder_->dib();
  // Where decoding starts: the frame itself when each frame replaces the
  // picture (back over zero-length frames, which repeat the one before);
  // for frames that draw over the one before, the next frame after the
  // current one, or the last key frame.
  uint64_t from = frame;
  if (drawsOver_) {
    if (current_ != UINT64_MAX && current_ < frame) {
      from = current_ + 1;
    } else {
      while (from > 0 && !(s.chunks[size_t(from)].flags & kIndexKeyFrame))
        --from;
    }
  } else {
    // No further back than the frame decoded last, when it is before.
    while (from > 0 && s.chunks[size_t(from)].size == 0 && from - 1 != current_)
      --from;
  }
  for (uint64_t f = from; f <= frame; ++f) {
    if (!decodeOne(f)) {
      current_ = UINT64_MAX;
      return nullptr;
    }
  }
  current_ = frame;
  return decoder_->dib();
}

}  // namespace qov::avi
