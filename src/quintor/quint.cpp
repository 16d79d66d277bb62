#include "quintor/quint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "compress/zelk_audio_decoder.h"
#include "platform/profile.h"
#include "qovutil/memory.h"
#include "quintor/quint_sound.h"
#include "util/byte_reader.h"
#include "util/file_probe.h"
#include "util/zeroed_block.h"

namespace qov::quintor {
namespace {

constexpr uint32_t kBlock = 4096;        // ring reads are whole blocks at block offsets
constexpr uint32_t kDirectRead = 16384;  // the largest read straight into a frame
constexpr uint32_t kMinRing = 8192;
constexpr uint32_t kSpare = 8;       // bytes past a buffer's end that stay zero
constexpr uint32_t kSlotBytes = 12;  // a tree's recent slots beside its nodes

// ---- the diagnostic log ------------------------------------------------------

// "Debug" in section "Quintor" of the profile, read once per process: when its
// low 8 bits are 1, opens and closes write lines to standard error.
bool logging() {
  static const bool on = (platform::profileInt("Quintor", "Debug", 0) & 0xFF) == 1;
  return on;
}

void logLine(const char* text, const std::string& value = {}) {
  if (logging()) std::fprintf(stderr, "%s%s%s", text, value.c_str(), value.empty() ? "" : "\r\n");
}

std::string address(const void* p) {
  return std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(p)));
}

// ---- file reads --------------------------------------------------------------

// Reads up to n bytes at the file position and moves it on; returns the
// count (fewer at the end of the file or on a read error).
uint64_t readOn(Quint& q, uint8_t* dest, uint64_t n) {
  const uint64_t got = preadFully(q.Fd, dest, static_cast<size_t>(n), q.FilePos);
  q.FilePos += got;
  return got;
}

uint32_t frameSize(const Quint& q, uint32_t entry) {
  return q.Sizes[entry] & ~3u;
}

// Delivers n bytes from the ring, reading the file in whole blocks: what the
// ring holds, then whole blocks straight into dest, then a refilled ring for
// the last part block. False (and the read error set) when the file runs
// short.
bool deliver(Quint& q, uint8_t* dest, uint32_t n) {
  for (;;) {
    const uint32_t take = std::min(n, q.RingCount);
    std::memcpy(dest, q.Ring + q.RingRead, take);
    q.RingRead += take;
    q.RingCount -= take;
    q.LogicalPos += take;
    dest += take;
    n -= take;
    if (q.RingCount == 0) q.RingRead = 0;
    if (n == 0) return true;
    while (n > kBlock) {
      const uint32_t ask = std::min(n / kBlock * kBlock, kDirectRead);
      const auto got = static_cast<uint32_t>(readOn(q, dest, ask));
      q.LogicalPos += got;
      dest += got;
      n -= got;
      if (got < ask) {
        q.ReadError = 1;
        return false;
      }
    }
    if (n == 0) return true;
    // The ring is empty here: refill it from its start.
    const uint32_t ask = (n + kBlock - 1) / kBlock * kBlock;
    q.RingCount = static_cast<uint32_t>(readOn(q, q.Ring, ask));
    q.RingRead = 0;
    if (q.RingCount < n) {
      q.ReadError = 1;
      return false;
    }
  }
}

// Empties the ring and moves the file to `offset`, reading up to the next
// block boundary into the ring so that later reads start on one.
void restartRing(Quint& q, uint64_t offset) {
  q.RingRead = 0;
  q.RingCount = 0;
  q.LogicalPos = offset;
  q.FilePos = offset;
  if (offset % kBlock)
    q.RingCount = static_cast<uint32_t>(readOn(q, q.Ring, kBlock - offset % kBlock));
}

// Ring mode: reads the current frame (the next bytes of the file) into the
// frame buffer.
void readFrame(Quint& q) {
  const uint32_t size = frameSize(q, q.CurrentFrame);
  // The frame buffer holds the largest frame the file can hold; a larger one
  // runs past the file's end.
  if (size > q.FrameBufferSize) {
    q.ReadError = 1;
    return;
  }
  deliver(q, q.FrameBuffer, size);
}

// Makes `frame` current and brings its bytes in, as a rewind does.
void positionOn(Quint& q, uint32_t frame) {
  if (frame == 0) std::memset(q.Palette, 0, sizeof q.Palette);
  uint64_t offset = 0;
  for (uint32_t i = 0; i < frame; ++i)
    offset += frameSize(q, i);
  q.CurrentFrame = frame;
  if (q.MemoryMode) {
    q.FramePos = offset;
    return;
  }
  const uint64_t at = q.FirstFrame + offset;
  if (at >= q.LogicalPos && at - q.LogicalPos < q.RingCount) {
    const auto skip = static_cast<uint32_t>(at - q.LogicalPos);
    q.RingRead += skip;
    q.RingCount -= skip;
    q.LogicalPos = at;
  } else {
    restartRing(q, at);
  }
  readFrame(q);
}

// Finds the prepared frame's chunks and applies its palette.
void prepare(Quint& q) {
  if (q.CurrentFrame >= q.FrameCount) {
    if (!(q.HeaderFlags & kQuintRingFrame))
      positionOn(q, 0);
    else if (q.CurrentFrame > q.FrameCount)
      positionOn(q, 1);
    else if (!q.MemoryMode)
      readFrame(q);  // the ring frame follows the last frame in the file
  }
  q.PaletteChunk = nullptr;
  std::fill(std::begin(q.SoundChunks), std::end(q.SoundChunks), nullptr);
  std::fill(std::begin(q.SoundChunkBytes), std::end(q.SoundChunkBytes), 0u);
  std::fill(std::begin(q.SoundCursors), std::end(q.SoundCursors), QuintSoundCursor{});
  q.Video = q.FrameEnd = nullptr;
  q.PaletteChanged = 0;
  q.CurrentFrameSize = frameSize(q, q.CurrentFrame);
  if (q.ReadError) return;
  if (q.MemoryMode && q.FramePos + q.CurrentFrameSize > q.HeldBytes) {
    // The file ended inside this frame.
    q.ReadError = 1;
    return;
  }
  const uint8_t* p = q.FrameBuffer + (q.MemoryMode ? q.FramePos : 0);
  const uint8_t* end = p + q.CurrentFrameSize;
  const uint8_t type = q.Types[q.CurrentFrame];
  auto skip = [&](uint64_t bytes) {
    p += std::min<uint64_t>(bytes, static_cast<uint64_t>(end - p));
  };
  if (type & 1) {
    q.PaletteChunk = p;
    skip(p < end ? uint64_t{*p} * 4 : 0);
  }
  for (uint32_t i = 0; i < kQuintTracks; ++i) {
    if (!(type & (2u << i))) continue;
    q.SoundChunks[i] = p;
    const uint64_t length = end - p >= 4 ? loadLe32(p) : 0;
    q.SoundChunkBytes[i] = static_cast<uint32_t>(std::min<uint64_t>(length, end - p));
    skip(length);
  }
  q.Video = p;
  q.FrameEnd = end;
  if (q.PaletteChunk) {
    // The chunk's length byte does not limit the parse; the frame's end does.
    QuintApplyPalette(q.Palette, q.PaletteChunk + std::min<ptrdiff_t>(1, end - q.PaletteChunk),
                      end);
    q.PaletteChanged = q.CurrentFrame == q.LastPaletteFrame ? 0 : 1;
  }
}

// Frees what an open made and the handle; closes a file the open opened.
void release(Quint* q) {
  for (compress::ZelkAudioDecoder*& d : q->ZelkDecoders)
    compress::ZelkAudioDecoderClose(d);
  for (QuintDifferential* d : q->Differentials) {
    if (!d) continue;
    d->~QuintDifferential();
    utilfree(d);
  }
  if (q->OwnsFd && q->Fd >= 0) ::close(q->Fd);
  QuintFreeTrees(q->Trees);
  utilfree(q->Sizes);
  utilfree(q->FrameBuffer);
  utilfree(q->Ring);
  std::memset(q, 0, sizeof *q);
  utilfree(q);
}

Quint* fail(Quint* q, const char* line) {
  if (line) logLine(line);
  release(q);
  return nullptr;
}

// Reads the tables and the trees, and chooses the buffering. False when the
// file is broken or memory runs out (having logged what the log names).
bool readLayout(Quint& q, uint32_t ringSize, const char** line) {
  const uint64_t tables = uint64_t{q.Entries} * 5;
  const uint64_t afterHeader = q.MovieStart + kQuintHeaderBytes;
  // The tables and the tree data must lie inside the file.
  if (q.FileEnd < afterHeader || q.FileEnd - afterHeader < tables + q.TreeDataSize) return false;

  auto* block = allocZeroed(tables + 4);
  if (!block) {
    *line = "Couldn't allocate track table\r\n";
    return false;
  }
  q.Sizes = reinterpret_cast<uint32_t*>(block);
  q.Types = block + uint64_t{q.Entries} * 4;
  q.FilePos = afterHeader;
  // The bytes were there at the open; a read that fails now is an error.
  if (readOn(q, block, uint64_t{q.Entries} * 4) != uint64_t{q.Entries} * 4 ||
      readOn(q, q.Types, q.Entries) != q.Entries)
    return false;
  for (uint32_t i = 0; i < q.Entries; ++i)
    q.Sizes[i] = loadLe32(block + 4 * uint64_t{i});

  uint8_t* trees = allocZeroed(uint64_t{q.TreeDataSize} + kSpare);
  if (!trees) {
    *line = "Couldn't allocate input buffer\r\n";
    return false;
  }
  if (readOn(q, trees, q.TreeDataSize) != q.TreeDataSize) {
    utilfree(trees);
    return false;
  }
  // A node takes at least one bit of the tree data, so no tree needs more
  // than this: larger reservations are cut to it.
  const uint64_t most = uint64_t{q.TreeDataSize} * 8 * 4 + 4 + kSlotBytes;
  uint32_t reserved[4];
  for (int i = 0; i < 4; ++i)
    reserved[i] = static_cast<uint32_t>(std::min<uint64_t>(q.TreeSizes[i], most));
  q.Trees = QuintUnpackTrees(trees, trees + q.TreeDataSize, reserved);
  utilfree(trees);
  if (!q.Trees) return false;

  q.FirstFrame = afterHeader + tables + q.TreeDataSize;
  uint64_t total = 0;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < q.Entries; ++i) {
    total += q.Sizes[i];
    largest = std::max(largest, q.Sizes[i]);
  }
  const uint64_t ring =
      std::max<uint64_t>((uint64_t{ringSize} + kBlock - 1) / kBlock * kBlock, kMinRing);
  if (4 * total / 5 <= ring) {
    // Small: every frame is read now and decoded in place.
    q.MemoryMode = true;
    q.FrameBufferSize = total;
    q.FrameBuffer = allocZeroed(total + kSpare);
    if (!q.FrameBuffer) {
      *line = "Couldn't allocate I/O buffer\r\n";
      return false;
    }
    q.FilePos = q.FirstFrame;
    q.HeldBytes = readOn(q, q.FrameBuffer, total);
    if (q.OwnsFd) ::close(q.Fd);
    q.Fd = -1;
    return true;
  }
  q.RingSize = static_cast<uint32_t>(std::min<uint64_t>(ring, UINT32_MAX - kBlock));
  q.Ring = allocZeroed(uint64_t{q.RingSize} + kBlock);
  if (!q.Ring) return false;
  // No frame can be larger than what the file holds after the tables.
  q.FrameBufferSize = std::min<uint64_t>(largest & ~3u, q.FileEnd - q.FirstFrame);
  q.FrameBuffer = allocZeroed(q.FrameBufferSize + kSpare);
  if (!q.FrameBuffer) {
    *line = "Couldn't allocate I/O buffer\r\n";
    return false;
  }
  restartRing(q, q.FirstFrame);
  readFrame(q);
  return true;
}

// The track a track bit names (the lowest one set), or kQuintTracks.
uint32_t trackOf(uint32_t trackBit) {
  uint32_t track = 0;
  while (track < kQuintTracks && !(trackBit & (kQuintTrackBit << track)))
    ++track;
  return track;
}

// The differential decoder of a track, made on first use.
QuintDifferential* differentialOf(Quint& q, uint32_t track) {
  QuintDifferential*& d = q.Differentials[track];
  if (!d) {
    void* block = utilmalloc(sizeof(QuintDifferential));
    if (block) d = new (block) QuintDifferential;
  }
  return d;
}

// The most sound a differential frame may decode to: two seconds of the
// track or four frame periods, whichever is more, at least 64 KiB and at
// most 16 MiB.
uint64_t mostDifferentialSound(const Quint& q, uint32_t descriptor) {
  const uint64_t second = uint64_t{descriptor & kQuintTrackRateMask} *
                          (descriptor & kQuintStereo ? 2 : 1) * (descriptor & kQuint16Bit ? 2 : 1);
  const uint64_t frames = second * q.FramePeriod * 4 / 100000;
  return std::clamp<uint64_t>(std::max(2 * second, frames), 64 * 1024, 16 * 1024 * 1024);
}

// The track's cursor on the prepared frame's sound, set at the chunk's start
// when the frame's sound has not been asked for yet.
QuintSoundCursor& cursorOn(Quint& q, uint32_t track) {
  QuintSoundCursor& c = q.SoundCursors[track];
  if (c.coding != QuintSoundCursor::kUnread) return c;
  c.coding = QuintSoundCursor::kDone;  // until a sound is found
  const uint8_t* chunk = q.SoundChunks[track];
  const uint32_t length = q.SoundChunkBytes[track];
  if (!chunk || length <= 4) return c;
  c.end = chunk + length;
  const uint32_t descriptor = q.TrackDescriptors[track];
  if (!(descriptor & kQuintCompressed)) {
    c.coding = QuintSoundCursor::kPcm;
    c.next = chunk + 4;
    c.left = length - 4;
    return c;
  }
  if (length < 8) return c;
  const uint32_t decoded = loadLe32(chunk + 4);
  if (decoded == 0 || decoded == UINT32_MAX) return c;
  c.next = chunk + 8;
  if (!(descriptor & (kQuintZelk | kQuintZelkVariant))) {
    // Absent trees decode deltas in no bits, so a few bytes can declare any
    // count: more than a frame can hold is a broken file.
    if (decoded > mostDifferentialSound(q, descriptor)) {
      q.ReadError = 1;
      return c;
    }
    QuintDifferential* d = differentialOf(q, track);
    if (d && d->start(c.next, c.end, decoded)) c.coding = QuintSoundCursor::kDifferential;
    return c;
  }
  compress::ZelkAudioDecoder*& d = q.ZelkDecoders[track];
  const uint32_t rate = descriptor & kQuintTrackRateMask;
  if (!d && rate != 0)
    d = compress::ZelkAudioDecoderOpen(rate, descriptor & kQuintStereo ? 2 : 1,
                                       descriptor & kQuintZelkVariant ? 1 : 0);
  if (!d) return c;
  c.coding = QuintSoundCursor::kTransform;
  c.left = decoded;
  return c;
}

// Zelk audio: whole blocks until they reach the decoded count; a block that
// would not fit the room waits for the next call.
uint32_t takeBlocks(QuintSoundCursor& c, compress::ZelkAudioDecoder* d, uint8_t* dest,
                    uint32_t room) {
  uint32_t produced = 0;
  const uint32_t blockBytes = d->BlockBytes - d->OverlapBytes;
  while (c.left > 0 && c.next < c.end && room - produced >= blockBytes) {
    const compress::ZelkAudioBlock b = compress::ZelkAudioDecode(d, c.next, c.end);
    std::memcpy(dest + produced, b.samples, b.bytes);
    produced += b.bytes;
    c.left -= std::min(c.left, b.bytes);
    if (!b.complete || b.next == c.next) {
      c.left = 0;  // the data end here
      break;
    }
    c.next = b.next;
  }
  if (c.left == 0 || c.next >= c.end) c.coding = QuintSoundCursor::kDone;
  return produced;
}

}  // namespace

Quint* QuintOpen(const char* name, uint32_t flags, uint32_t ringSize, int fd) {
  const bool byHandle = flags & kQuintOpenHandle;
  if (!byHandle && !name) return nullptr;
  if (byHandle)
    logLine("QuintOpen - file handle: ", std::to_string(fd));
  else
    logLine("QuintOpen - file: ", name);

  bool owns = false;
  if (!byHandle) {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    owns = fd >= 0;
  }
  struct stat st {};
  off_t start = 0;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (byHandle && (start = ::lseek(fd, 0, SEEK_CUR)) < 0)) {
    if (owns) ::close(fd);
    logLine("Couldn't open the Quintor file\r\n");
    return nullptr;
  }
  if (owns) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto* q = static_cast<Quint*>(utilmalloc(sizeof(Quint)));
  if (!q) {
    if (owns) ::close(fd);
    logLine("Couldn't allocate Quint structure\r\n");
    return nullptr;
  }
  std::memset(q, 0, sizeof *q);
  q->Fd = fd;
  q->OwnsFd = owns;
  q->MovieStart = static_cast<uint64_t>(start);
  q->FileEnd = static_cast<uint64_t>(st.st_size);
  q->LastPaletteFrame = -1;

  uint8_t h[kQuintHeaderBytes] = {};
  if (preadFully(fd, h, sizeof h, q->MovieStart) != sizeof h)
    return fail(q, "Wasn't a Quintor file\r\n");
  q->Signature = loadLe32(h);
  if (std::memcmp(h, "QNT2", 4) != 0 && std::memcmp(h, "QNT4", 4) != 0)
    return fail(q, "Wasn't a Quintor file\r\n");
  q->Version4 = h[3] == '4';
  q->Width = loadLe32(h + 4);
  q->StoredHeight = loadLe32(h + 8);
  q->FrameCount = loadLe32(h + 12);
  q->FrameRate = static_cast<int32_t>(loadLe32(h + 16));
  q->HeaderFlags = loadLe32(h + 20);
  for (uint32_t i = 0; i < kQuintTracks; ++i) {
    q->TrackValues[i] = loadLe32(h + 24 + 4 * i);
    q->TrackDescriptors[i] = loadLe32(h + 72 + 4 * i);
  }
  q->TreeDataSize = loadLe32(h + 52);
  for (int i = 0; i < 4; ++i)
    q->TreeSizes[i] = loadLe32(h + 56 + 4 * i);
  const int64_t rate = q->FrameRate;
  q->FramePeriod =
      static_cast<uint32_t>(std::min<int64_t>(rate > 0 ? rate * 100 : -rate, UINT32_MAX));
  const uint32_t rowFlags = q->HeaderFlags & (kQuintInterlaced | kQuintDoubled);
  q->Rows = rowFlags == kQuintInterlaced ? QuintRows::Interlaced
            : rowFlags == kQuintDoubled  ? QuintRows::Doubled
                                         : QuintRows::Normal;
  // A movie without frames, or one whose delivered height does not fit its
  // word, has nothing to show.
  const bool twice = q->Rows != QuintRows::Normal;
  const uint64_t entries = uint64_t{q->FrameCount} + (q->HeaderFlags & kQuintRingFrame);
  if (q->FrameCount == 0 || entries > UINT32_MAX || (twice && q->StoredHeight > UINT32_MAX / 2))
    return fail(q, nullptr);
  q->Entries = static_cast<uint32_t>(entries);

  const char* line = nullptr;
  if (!readLayout(*q, ringSize, &line)) return fail(q, line);
  prepare(*q);
  q->Height = twice ? 2 * q->StoredHeight : q->StoredHeight;
  logLine("QuintOpen returned: ", address(q));
  return q;
}

void QuintClose(Quint* q) {
  if (!q) return;
  logLine("QuintClose: ", address(q));
  release(q);
}

void QuintSetTarget(Quint* q, uint32_t left, uint32_t top, uint32_t pitch, uint32_t height,
                    uint8_t* buffer, uint32_t /*flags*/) {
  if (q) q->Target = QuintTarget{buffer, left, top, pitch, height};
}

void QuintDecodeFrame(Quint* q) {
  if (!q || q->ReadError) return;
  if (q->PaletteChanged) q->LastPaletteFrame = q->CurrentFrame;
  if (!q->Target.buffer || !q->Video) return;
  QuintDecodeVideo(q->Trees, q->Video, q->FrameEnd, q->Width, q->StoredHeight, q->Version4, q->Rows,
                   q->Target);
}

void QuintNextFrame(Quint* q) {
  if (!q) return;
  if (q->ReadError) {
    ++q->CurrentFrame;
    return;
  }
  if (q->MemoryMode) q->FramePos += q->CurrentFrameSize;
  ++q->CurrentFrame;
  if (!q->MemoryMode && q->CurrentFrame < q->FrameCount) readFrame(*q);
  prepare(*q);
}

void QuintRewind(Quint* q) {
  if (!q || q->ReadError) return;
  // Sound starts afresh: no block overlaps what was decoded before.
  for (compress::ZelkAudioDecoder*& d : q->ZelkDecoders) {
    compress::ZelkAudioDecoderClose(d);
    d = nullptr;
  }
  std::fill(std::begin(q->SoundCursors), std::end(q->SoundCursors), QuintSoundCursor{});
  if (q->CurrentFrame == 0) return;
  positionOn(*q, 0);
  prepare(*q);
}

uint32_t QuintGetTrackData(Quint* q, uint32_t trackBit, uint8_t* dest, uint32_t room) {
  const uint32_t track = trackOf(trackBit);
  if (!q || track == kQuintTracks) return 0;
  q->SoundCursors[track] = QuintSoundCursor{};
  return QuintGetMoreTrackData(q, trackBit, dest, room);
}

uint32_t QuintGetMoreTrackData(Quint* q, uint32_t trackBit, uint8_t* dest, uint32_t room) {
  const uint32_t track = trackOf(trackBit);
  if (!q || q->ReadError || track == kQuintTracks) return 0;
  QuintSoundCursor& c = cursorOn(*q, track);
  switch (c.coding) {
    case QuintSoundCursor::kPcm: {
      const uint32_t n = std::min(c.left, room);
      std::memcpy(dest, c.next, n);
      c.next += n;
      c.left -= n;
      return n;
    }
    case QuintSoundCursor::kDifferential:
      return q->Differentials[track]->take(dest, room);
    case QuintSoundCursor::kTransform:
      return takeBlocks(c, q->ZelkDecoders[track], dest, room);
    default:
      return 0;
  }
}

uint64_t QuintTrackDataLeft(Quint* q, uint32_t trackBit) {
  const uint32_t track = trackOf(trackBit);
  if (!q || q->ReadError || track == kQuintTracks) return 0;
  const QuintSoundCursor& c = cursorOn(*q, track);
  switch (c.coding) {
    case QuintSoundCursor::kPcm:
      return c.left;
    case QuintSoundCursor::kDifferential:
      return q->Differentials[track]->left();
    case QuintSoundCursor::kTransform: {
      if (c.next >= c.end) return 0;
      const uint64_t block =
          q->ZelkDecoders[track]->BlockBytes - q->ZelkDecoders[track]->OverlapBytes;
      return (c.left + block - 1) / block * block;
    }
    default:
      return 0;
  }
}

}  // namespace qov::quintor
