/*
 * Turns the handle's frames and sound into an AVI file. createAvi settles overwriting, opens the
 * writer, builds one bitmap block, picks a compressor and adds the video stream, in that order,
 * since later steps use what earlier ones made. putAvi then copies a frame into the block,
 * compresses it and writes the result. The sound track is added by the first aviSoundAmount call,
 * whose answer tells the caller how many bytes to hand to putAviSound. closeAvi finishes the file
 * and releaseAvi frees the state hung on AviFile. The compressor preset and the segment limit are
 * shared by the whole process.
 */
#include "goutput/ogfile_avi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "goutput/ogfile_messages.h"
#include "platform/avi/avi_compress.h"
#include "platform/avi/avi_writer.h"
#include "platform/picture_limit.h"
#include "platform/profile.h"
#include "qovutil/gfile.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "ui/window_layer.h"
#include "util/text_field.h"

namespace qov::goutput {
namespace {

constexpr const char* kSection = "QOV Video Tools";
constexpr uint32_t kBitmapHeader = 40;

constexpr const char* kSystemCrash =
    "Windows crashed while creating the output AVI file.\n\nThis means the Windows multimedia "
    "subsystem is broken somehow.\n\nThere isn't anything Zelk can do to work around this "
    "problem.";
constexpr const char* kCodecCrash =
    "Windows crashed while creating the output AVI file.\n\nThis usually means that the codec "
    "you chose is broken somehow.\n\nThere isn't anything Zelk can do to work around this "
    "problem.";
constexpr const char* kFrameCrash =
    "Windows crashed while compressing this frame of the AVI file.\n\nThis usually means that "
    "the codec you chose is broken somehow.\n\nZelk will skip this compressing this frame, but "
    "you might get a corrupted AVI file as a result.";
constexpr const char* kSoundCrash =
    "Windows crashed while submitting new audio to the AVI file.\n\nThis usually means that the "
    "Windows multimedia subsystem is broken somehow.\n\nZelk will skip this sound, but you might "
    "get a corrupted or out of synch AVI file as a result.";
constexpr const char* kFrameError = "Error writing frame...";
constexpr const char* kSoundNotCreated = "Error creating the output sound track.";
constexpr int32_t kCodeProgress = 0;
constexpr int32_t kCodeWarning = 4;

// Once per process each, never reset.
bool frameCrashTold = false;
bool soundCrashTold = false;

// Returned by reference so that presetAviChoice can assign through it. The value belongs to the
// process, not to a handle, and stays in force for later creates until it is replaced or cleared.
std::optional<AviChoice>& preset() {
  static std::optional<AviChoice> choice;
  return choice;
}

uint64_t& segmentLimit() {
  static uint64_t limit = 0;
  return limit;
}

// What the AVI kind holds beyond the record's described fields.
struct AviState {
  std::unique_ptr<avi::AviWriter> writer;
  std::unique_ptr<avi::FrameCompressor> compressor;
  uint32_t video = 0;
  uint32_t sound = 0;
  // Kept here because OutputName is filled in only after createAvi returns, while fail() already
  // needs the name to erase the file.
  std::string name;
  std::vector<uint8_t> pending;  // sound bytes short of a whole sample frame
};

// AviFile is an untyped pointer to the AviState. It is null before createAvi and after releaseAvi,
// so callers that may run then test the result.
AviState* state(OGFile* o) {
  return static_cast<AviState*>(o->AviFile);
}

// Offset of the pixel bits in DibBlock: 40 for 24-bit frames, 40 + 256 * 4 = 1064 for 8-bit ones.
uint32_t bitmapBytes(const OGFile* o) {
  return kBitmapHeader + (o->Output24 ? 0 : 1024);
}

// DibPitch is negative for the bottom-up layout, so it is negated to get the padded row length
// back.
uint32_t imageBytes(const OGFile* o) {
  return static_cast<uint32_t>(-o->DibPitch) * o->Height;
}

// Low byte first whatever the host's byte order, as the bitmap and wave headers require.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// The bitmap block: header, colour table (8-bit), bottom-up bits.
bool makeDib(OGFile* o) {
  const uint32_t bits = o->Output24 ? 24 : 8;
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
  // 32 bytes. The arithmetic is 64-bit so that the limit test below sees the true total before
  // anything is narrowed.
  const uint64_t pitch = (uint64_t{bits} * o->Width + 31) / 32 * 4;
  const uint64_t total = bitmapBytes(o) + pitch * o->Height;
  if (o->Width == 0 || o->Height == 0 || !platform::pictureWithinLimit(o->Width, o->Height) ||
      total > 0x7FFFFFFFu)
    return false;
  o->DibBlock = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(total)));
  if (!o->DibBlock) return false;
  // Clearing supplies the header fields not set below, the fourth byte of the colour entries and
  // the row padding, none of which fillDib writes.
  std::memset(o->DibBlock, 0, static_cast<size_t>(total));
  uint8_t* h = o->DibBlock;
  put32(h, kBitmapHeader);
  put32(h + 4, o->Width);
  put32(h + 8, o->Height);
  put16(h + 12, 1);
  put16(h + 14, bits);
  put32(h + 16, 0);
  put32(h + 20, static_cast<uint32_t>(pitch * o->Height));
  put32(h + 32, o->Output24 ? 0 : 256);
  o->DibPitch = -static_cast<int32_t>(pitch);
  o->DibColours = o->Output24 ? nullptr : reinterpret_cast<QOVRgbQuad*>(h + kBitmapHeader);
  uint8_t* bitsStart = h + bitmapBytes(o);
  // The picture's top row lies last in memory. Stepping from here by the negative DibPitch walks
  // down the picture.
  o->DibTop = bitsStart + pitch * (o->Height - 1);
  return true;
}

void fillDib(OGFile* o, const void* pixels, const uint8_t* palette) {
  for (uint32_t y = 0; y < o->Height; ++y) {
    uint8_t* row = o->DibTop + static_cast<ptrdiff_t>(y) * o->DibPitch;
    if (o->Output24) {
      // SourcePitch counts pixels, hence the factor 4 for 32-bit frames. The first three bytes
      // keep their order and the fourth is dropped.
      const uint8_t* in =
          static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * o->SourcePitch * 4;
      for (uint32_t x = 0; x < o->Width; ++x) {
        row[3 * x] = in[4 * x];
        row[3 * x + 1] = in[4 * x + 1];
        row[3 * x + 2] = in[4 * x + 2];
      }
    } else {
      const uint8_t* in =
          static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * o->SourcePitch;
      std::memcpy(row, in, o->Width);
    }
  }
  // The caller's palette is red, green, blue, and the bitmap's table is blue, green, red. A frame
  // without a palette keeps the colours of the last one that had one.
  if (!o->Output24 && palette) {
    auto* c = reinterpret_cast<uint8_t*>(o->DibColours);
    for (int i = 0; i < 256; ++i) {
      c[4 * i] = palette[3 * i + 2];
      c[4 * i + 1] = palette[3 * i + 1];
      c[4 * i + 2] = palette[3 * i];
    }
  }
}

// The registry's compressors, then Cancel; the one the profile names is the
// default (what a box closed without an answer, or a back end without a
// user, takes).
std::optional<AviChoice> askChoice(QOVWindow owner, const char* name) {
  // A preset answers without showing the question, so creates can run unattended.
  if (preset()) return preset();
  const AviChoice def = defaultAviChoice();
  const std::span<const avi::CompressorInfo> compressors = avi::listCompressors();
  std::vector<std::string> labels;
  int defaultIndex = 0;
  for (const avi::CompressorInfo& c : compressors) {
    if (c.kind == def.compression) defaultIndex = static_cast<int>(labels.size());
    labels.push_back(c.hasQuality
                         ? std::string(c.description) + ", quality " + std::to_string(def.quality)
                         : c.description);
  }
  labels.push_back("Cancel");
  const int index =
      ui::choose(owner, "Video Compression", std::string("Choose the compressor for ") + name + ".",
                 labels, defaultIndex, static_cast<int>(compressors.size()));
  // Cancel sits just past the last compressor, so its index fails this test along with any other
  // index outside the list. createAvi then gives up.
  if (index < 0 || index >= static_cast<int>(compressors.size())) return std::nullopt;
  return AviChoice{compressors[static_cast<size_t>(index)].kind, def.quality};
}

// Common exit for createAvi once the overwrite question is settled. A crash text, where given,
// goes out before the general message.
bool fail(OGFile* o, const char* crash) {
  if (crash) report(o, crash, kCodeError);
  report(o, kAviNotCreated, kCodeError);
  // No handle comes back, so no file is left behind either.
  AviState* s = state(o);
  // A writer means a file was made. It is closed before the erase, and both happen before
  // releaseAvi deletes the name.
  if (s && s->writer) {
    s->writer->close();
    s->writer.reset();
    QOVFileErase(s->name.c_str());
  }
  releaseAvi(o);
  return false;
}

void noteFailure(OGFile* o) {
  noteWriteFailure(o, state(o)->name.c_str());
}

}  // namespace

AviChoice defaultAviChoice() {
  if (preset()) return *preset();
  AviChoice c;
  // A profile name that the registry does not know leaves the full-frames default in place.
  const std::string name = platform::profileString(kSection, "AVICompressor", "raw");
  if (const avi::CompressorInfo* info = avi::findCompressor(name.c_str()))
    c.compression = info->kind;
  c.quality =
      std::clamp(platform::profileInt(kSection, "AVIQuality", avi::kDefaultJpegQuality), 1, 100);
  return c;
}

void presetAviChoice(std::optional<AviChoice> choice) {
  // The quality can come straight from an exported call, so it is brought into 1-100 here: 0
  // becomes 1 and 250 becomes 100.
  if (choice) choice->quality = std::clamp(choice->quality, 1, 100);
  preset() = choice;
}

std::optional<AviChoice> aviChoicePreset() {
  return preset();
}

void setAviSegmentLimit(uint64_t bytes) {
  // Read when createAvi opens a writer, so a file already being written keeps its limit.
  segmentLimit() = bytes;
}

bool createAvi(OGFile* o, QOVWindow owner, const char* name, uint32_t flags) {
  // Asked before anything is allocated: a refusal has sent its own code, and returning here rather
  // than through fail() avoids a second message.
  if (!mayReplace(o, name, flags)) return false;
  o->Kind = OGFILE_KIND_AVI;
  auto* s = new (std::nothrow) AviState;
  if (!s) return fail(o, nullptr);
  o->AviFile = s;
  s->name = name;
  try {
    QOVAVIInit();
    QOVFileErase(name);
    avi::WriterOptions options;
    // A limit of 0 leaves the writer's own default untouched.
    if (segmentLimit()) options.segmentLimit = segmentLimit();
    s->writer = avi::AviWriter::create(name, options);
  } catch (...) {
    return fail(o, kSystemCrash);
  }
  if (!s->writer || !makeDib(o)) return fail(o, nullptr);

  const std::optional<AviChoice> choice = askChoice(owner, name);
  if (!choice) return fail(o, nullptr);
  try {
    // The compressor is shown only the header and colour table, which is why makeDib has to come
    // first. No pixels exist yet.
    s->compressor = avi::makeFrameCompressor(choice->compression, choice->quality,
                                             std::span<const uint8_t>(o->DibBlock, bitmapBytes(o)));
  } catch (...) {
    return fail(o, kCodecCrash);
  }
  if (!s->compressor) return fail(o, nullptr);
  o->CompressionChosen = 1;

  avi::StreamSettings info;
  info.type = avi::fourcc("vids");
  info.handler = s->compressor->handler();
  // Rate over scale is frames per second, so 30000 / 1001 is stored exactly rather than rounded.
  info.rate = o->RateNum;
  info.scale = o->RateDen;
  info.suggestedBufferSize = imageBytes(o);
  // These fields are signed 16-bit, so larger sizes are held at 32767. The bitmap header carries
  // the full size.
  info.width = static_cast<int16_t>(std::min<uint32_t>(o->Width, 0x7FFF));
  info.height = static_cast<int16_t>(std::min<uint32_t>(o->Height, 0x7FFF));
  const std::vector<uint8_t>& format = s->compressor->format();
  if (!s->writer->addStream(info, format.data(), static_cast<uint32_t>(format.size()), &s->video))
    return fail(o, nullptr);
  o->VideoStream = s;
  copyText(o->Description, name);
  return true;
}

void putAvi(OGFile* o, const void* pixels, const uint8_t* palette) {
  AviState* s = state(o);
  try {
    fillDib(o, pixels, palette);
    const std::span<const uint8_t> header(o->DibBlock, bitmapBytes(o));
    const std::span<const uint8_t> bits(o->DibBlock + bitmapBytes(o), imageBytes(o));
    const avi::CodedFrame* frame = s->compressor->compress(header, bits);
    // A compressor that returns nothing is handled like one that throws: the frame is skipped with
    // a message, and neither Error nor NextFrame changes.
    if (!frame) throw std::runtime_error("compressor failed");
    // The coded frame brings its own format, which is passed on before its data so that the two
    // agree.
    if (!s->writer->setFormat(s->video, frame->format.data(),
                              static_cast<uint32_t>(frame->format.size()))) {
      noteFailure(o);
      return;
    }
    // Counted once compression has succeeded, so a frame whose write then fails still takes a
    // number, though its bytes are not added.
    ++o->NextFrame;
    if (!s->writer->write(s->video, frame->bytes.data(), static_cast<uint32_t>(frame->bytes.size()),
                          1, true)) {
      noteFailure(o);
      return;
    }
    o->BytesWritten += frame->bytes.size();
  } catch (...) {
    // The long explanation is shown once per process, the short line for each skipped frame.
    if (!frameCrashTold) report(o, kFrameCrash, kCodeWarning);
    frameCrashTold = true;
    report(o, kFrameError, kCodeProgress);
  }
}

uint32_t aviSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels) {
  AviState* s = state(o);
  // The first call fixes the format. Later calls ignore rate, bits and channels and only work out
  // the next amount.
  if (!o->SoundStream) {
    const uint32_t frameBytes = bits * channels / 8;
    avi::StreamSettings info;
    info.type = avi::fourcc("auds");
    info.scale = frameBytes;
    info.rate = rate * frameBytes;
    info.sampleSize = frameBytes;
    // Three quarters of a second in sample frames, brought to a multiple of 4: 44100 gives 33075 +
    // 3 = 33078, then 33076.
    info.initialFrames = (3 * rate / 4 + 3) & ~uint32_t{3};
    OGWaveFormat& f = o->SoundFormat;
    f.FormatTag = 1;
    f.Channels = static_cast<uint16_t>(channels);
    f.SamplesPerSec = rate;
    f.AvgBytesPerSec = (bits / 8) * rate * channels;
    f.BlockAlign = static_cast<uint16_t>((bits / 8) * channels);
    f.BitsPerSample = static_cast<uint16_t>(bits);
    f.ExtraSize = 0;
    uint8_t wave[18];
    put16(wave, f.FormatTag);
    put16(wave + 2, f.Channels);
    put32(wave + 4, f.SamplesPerSec);
    put32(wave + 8, f.AvgBytesPerSec);
    put16(wave + 12, f.BlockAlign);
    put16(wave + 14, f.BitsPerSample);
    put16(wave + 16, f.ExtraSize);
    bool made = false;
    try {
      // Only 8 or 16 bits and one or two channels are accepted. On failure SoundStream stays null,
      // so putAviSound drops its data and the next amount call tries again.
      made = frameBytes != 0 && (bits == 8 || bits == 16) && (channels == 1 || channels == 2) &&
             s->writer->addStream(info, wave, sizeof(wave), &s->sound);
    } catch (...) {
      made = false;
    }
    if (!made) {
      report(o, kSoundNotCreated, kCodeError);
      return 0;
    }
    // Serves as the mark that the track exists.
    o->SoundStream = s;
    o->SoundLead = info.initialFrames * bits * channels / 8;
    uint32_t total = 0;
    if (o->RateNum) {
      // Length of the video in sound bytes: 300 frames at 30 / 1 with 176400 bytes per second give
      // 1764000. It is capped at 32 bits below.
      const uint64_t t = uint64_t{o->RateDen} * o->FrameCount * f.AvgBytesPerSec / o->RateNum;
      total = static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFFu));
    }
    // Rounds down to whole sample frames. The mask works because the accepted formats have a
    // BlockAlign of 1, 2 or 4.
    o->SoundTotal = total & ~(uint32_t{f.BlockAlign} - 1);
    o->SoundRemaining = o->SoundTotal;
  }
  if (!o->RateNum) return 0;
  // SoundSubmissions acts as the clock, one submission per video frame. For 16-bit stereo at 44100
  // and 30 frames per second the first answer is the lead, 33076 * 4 = 132304 bytes, and once that
  // is submitted the next is 5880. A caller that sent too much is asked for less, down to 0.
  const uint64_t due =
      uint64_t{o->SoundFormat.AvgBytesPerSec} * o->SoundSubmissions * o->RateDen / o->RateNum +
      o->SoundLead;
  const uint64_t wanted = due > o->SoundSubmitted ? due - o->SoundSubmitted : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, o->SoundRemaining));
}

void putAviSound(OGFile* o, const void* data, uint32_t bytes) {
  if (!o->SoundStream) return;
  AviState* s = state(o);
  const uint32_t align = o->SoundFormat.BlockAlign;
  uint32_t frames = 0;
  try {
    // Chunks hold whole sample frames: the bytes of a part frame wait for
    // the next call, so every byte submitted reaches the track.
    const auto* in = static_cast<const uint8_t*>(data);
    s->pending.insert(s->pending.end(), in, in + bytes);
    // With a BlockAlign of 4, 10 bytes make 2 frames and leave 2 bytes waiting; 6 more then
    // complete another 2.
    frames = static_cast<uint32_t>(s->pending.size() / align);
    if (frames) {
      const uint32_t whole = frames * align;
      if (!s->writer->write(s->sound, s->pending.data(), whole, frames, false))
        noteFailure(o);
      else
        o->BytesWritten += whole;
      s->pending.erase(s->pending.begin(), s->pending.begin() + whole);
    }
  } catch (...) {
    if (!soundCrashTold) report(o, kSoundCrash, kCodeWarning);
    soundCrashTold = true;
    report(o, kFrameError, kCodeProgress);
    // Dropping the held bytes keeps a failed call from affecting the next one.
    s->pending.clear();
    frames = 0;
  }
  o->SoundPosition += frames;
  // Advanced even when the write failed, so that pacing stays in step with the video.
  o->SoundSubmitted += bytes;
  // The min stops the unsigned count from wrapping when more is submitted than was left.
  o->SoundRemaining -= std::min(bytes, o->SoundRemaining);
  ++o->SoundSubmissions;
}

uint64_t closeAvi(OGFile* o) {
  AviState* s = state(o);
  if (!s) return 0;
  bool complete = false;
  try {
    complete = s->writer->close();
  } catch (...) {
    complete = false;
  }
  if (!complete) noteFailure(o);
  // Measured after close() so that what it writes is counted, and before releaseAvi deletes the
  // name.
  const uint64_t bytes = qovfilesize(s->name.c_str());
  releaseAvi(o);
  return bytes == ~uint64_t{0} ? 0 : bytes;
}

// Runs twice on some paths, from closeAvi or fail() and again when the handle is released. The
// pointers are cleared so that the second pass has nothing left to free.
void releaseAvi(OGFile* o) {
  delete state(o);
  o->AviFile = nullptr;
  o->VideoStream = nullptr;
  o->SoundStream = nullptr;
  utilfree(o->DibBlock);
  o->DibBlock = nullptr;
  o->DibTop = nullptr;
  o->DibColours = nullptr;
}

}  // namespace qov::goutput
