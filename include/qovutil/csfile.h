/* CSFile: the compressed sound writer. It reads a sound through an SFile and
   writes it as packets, one per CSFilePut call: each packet is one sound chunk
   of a movie track. A tool opens a writer, gives it the output file, and then
   asks once per movie frame for that frame's sound bytes.

   Level: level mod 100 is the quality (0 is the finest); the hundreds choose
   the coding. 0-99 differential (deltas with a bounded error, Huffman coded
   with byte trees; lossless at level 0), 100-199 Zelk audio with the cosine
   variant, 200 and above Zelk audio with the Fourier variant. Zelk audio needs
   16-bit sound delivered at 16000 Hz or more; otherwise the differential
   coding is used. A raw source word of 4 or more gives uncompressed packets.

   Packets (little-endian, every length a multiple of 4):
     uncompressed  u32 L (its own 4 bytes included); PCM; zero bytes to a
                   multiple of 4
     differential  u32 L; u32 D (sound bytes); the bit stream below, byte
                   aligned; zero bytes to a multiple of 4
     Zelk audio    u32 L; u32 D; whole Zelk audio blocks
   The differential bit stream, lowest bit first: 3 bits (1 + 2 x stereo +
   4 x 16-bit); the byte trees (8-bit mono: delta; 8-bit stereo: left, right;
   16-bit mono: low, high; 16-bit stereo: left low, left high, right low,
   right high); the first sample frame raw, a byte at a time (8-bit stereo:
   right, left; 16-bit: each channel high byte then low byte, right channel
   first); then for every further frame, left channel first, the code of each
   channel's delta (16-bit: its low byte, then its high byte); zero bits to a
   byte boundary.

   All byte counts are in the SFile's delivered format (OutFrameBytes bytes a
   sample frame).

   Threads: a writer is used by one thread at a time. A differential
   CSFilePut builds Huffman trees with process-wide scratch tables, so only
   one writer in the process may be in a differential CSFilePut at a time. */
#ifndef QOVUTIL_CSFILE_H
#define QOVUTIL_CSFILE_H

#include "api.h"
#include "huff.h"
#include "qovfile.h"
#include "sfile.h"

QOV_BEGIN_DECLS

typedef struct CSFile CSFile;

/* The writer record. The last four fields report each packet, since
   CSFilePut returns nothing. */
struct CSFile {
  SFile* Source;         /* the sound being read */
  void* Encoder;         /* the Zelk audio encoder (internal); NULL with the other codings */
  uint32_t Quality;      /* level mod 100 */
  uint32_t Uncompressed; /* 1 for the uncompressed coding */
  uint32_t Fill;         /* four silence bytes: each 0x80 for 8-bit sound, 0 for 16-bit */
  uint32_t LeadLeft;     /* bytes of leading silence still to deliver */
  uint32_t Lead;         /* bytes of leading silence, restored at each loop */
  uint32_t LengthLeft;   /* bytes still to deliver before the length is reached */
  uint32_t Length;       /* the length in bytes (leading silence included), restored at each
                            loop */
  uint32_t DeltaMask;    /* differential: the bits of a delta that may be kept */
  int32_t ErrorLimit;    /* differential: the largest error a dropped bit may make */
  uint32_t Repeat;       /* nonzero: restart the sound when it ends before the length */
  uint32_t Loop;         /* nonzero: after the length, start again with the leading silence */
  QOVFile* OutFile;      /* the output, set by CSFileSetOutput */
  Huff* Trees[4];        /* byte-mode encoders of the differential coding; NULL with Zelk audio */
  uint32_t LastDecoded;  /* sound bytes in the last packet */
  uint32_t LastBytes;    /* bytes of the last packet, its length word included; 0 when none */
  uint32_t TotalDecoded; /* sound bytes in all packets */
  uint32_t TotalBytes;   /* bytes of all packets */
  /* Internal: the packet buffer, and whether a repeat has found the sound
     empty (it then pads with silence instead of restarting). */
  uint8_t* Scratch;
  uint32_t ScratchBytes;
  uint32_t SourceEmpty;
};

/* Opens a writer on a sound. level: see above. repeat, loop: flags. leadMs:
   leading silence; lengthMs: the length including that silence, 0 = the
   leading silence and then the whole sound (a raw source always takes the
   whole sound). Both are rounded up to whole sample frames, and a length or
   silence past 4 GiB is cut to the largest whole frame count below it. The
   rest are SFileOpen's arguments; rawSkip is the low 32 bits of the raw
   header skip. Returns the handle, or NULL when the sound cannot be opened
   (SFileOpen reported why through callback) or memory runs out. */
QOV_API CSFile* CSFileOpen(const char* name, uint32_t level, uint32_t repeat, uint32_t loop,
                           uint32_t leadMs, uint32_t lengthMs, uint32_t rate, uint32_t bits,
                           uint32_t channels, int32_t start, int32_t end, uint32_t track,
                           uint32_t raw, uint32_t rawSkip, MessageCallback callback);

/* Sets the output: a QOVFile open for writing. Packets go at its position. */
QOV_API void CSFileSetOutput(CSFile* h, QOVFile* file);

/* Appends at most one packet of `bytes` sound bytes (rounded down to whole
   frames; without loop, no more than remain) and sets LastDecoded, LastBytes
   and the totals. A Zelk audio packet holds whole blocks, so its D may pass
   the bytes asked for by less than a block. A differential packet holds at
   most 2^20 sample frames (so that no Huffman code passes 30 bits); the rest
   comes with the next call. Write errors show in the QOVFile's WriteError. */
QOV_API void CSFilePut(CSFile* h, uint32_t bytes);

/* Closes the source and frees the encoders and the record. The output file
   stays open. NULL does nothing. */
QOV_API void CSFileClose(CSFile* h);

/* Takes the writer's switches out of a command line (changed in place): /L
   the level (104 when absent), /P a flag the caller may use (1 when present),
   then the sound input switches of SFileCommandLine. A NULL place leaves its
   switch in the line. */
QOV_API void CSFileCommandline(char* line, uint32_t* level, uint32_t* p, uint32_t* rate,
                               uint32_t* bits, uint32_t* channels, int32_t* start, int32_t* end,
                               uint32_t* track, uint32_t* raw, uint32_t* rawSkip);

QOV_END_DECLS

#endif
