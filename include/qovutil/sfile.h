/* Sound input: the SFile handle. A caller opens a sound source (a WAV file, a
   headerless PCM file, a list file or numbered sequence of sound files, or the
   sound track of a movie) with SFileOpen and pulls PCM with SFileGet in one
   delivered format, reading the record's fields directly.

   PCM here is 8-bit unsigned (silence 128) or 16-bit signed little-endian
   samples, one or two channels, left first. A sample frame is one sample of
   every channel. */
#ifndef QOVUTIL_SFILE_H
#define QOVUTIL_SFILE_H

#include "api.h"
#include "qovfile.h"

QOV_BEGIN_DECLS

/* Source kinds (SFile.Kind). */
#define SFILE_KIND_WAVE 1       /* "Wave": a WAV file or a headerless PCM file */
#define SFILE_KIND_QUINTOR 2    /* "Quintor": the sound track of a Quintor movie */
#define SFILE_KIND_AVI 3        /* "AVI": the audio stream of an AVI file */
#define SFILE_KIND_LIST 4       /* "List": a list file or a numbered sequence */
#define SFILE_KIND_QUICKTIME 5  /* "QuickTime": the sound track of a QuickTime movie */
#define SFILE_KIND_ZELK 6       /* "Zelk": the sound track of a Zelk movie */
#define SFILE_KIND_DIRECTSHOW 7 /* "DirectShow": sound the media framework plays */

/* Raw format word (SFileOpen's raw argument): rate x 8, plus 1 for stereo,
   plus 2 for 16-bit samples; 4 may be set as well and is ignored. 0 = the file
   has a header. */
#define SFILE_RAW_STEREO 1
#define SFILE_RAW_16BIT 2

typedef struct SFile SFile;
/* The operations of a source kind; internal to the library. */
struct SFileSource;

/* The sound input record. Every field starts at zero. */
struct SFile {
  char Name[QOV_NAME_BYTES]; /* the name opened, with the default extension that was added */
  char TypeName[128]; /* "Wave", "Quintor", "AVI", "List", "QuickTime", "Zelk", "DirectShow" */
  uint32_t AtEnd;     /* 1 once all sound has been delivered (at open when there is none) */
  uint32_t OutRate, OutBits, OutChannels; /* the delivered format */
  uint32_t OutFrameBytes;                 /* OutChannels x OutBits / 8 */
  uint32_t OutCount;                      /* sample frames delivered so far */
  uint32_t SrcRate, SrcBits, SrcChannels; /* the source's own format */
  uint32_t SrcFrameBytes;                 /* SrcChannels x SrcBits / 8 */
  uint32_t SrcCount;                      /* source sample frames consumed so far */
  uint8_t* Buffer;                        /* source read buffer, allocated at the first read */
  uint8_t* BufferEnd;                     /* end of the filled part of Buffer */
  uint8_t* BufferPos;                     /* read position in Buffer */
  uint32_t BufferSize;
  uint32_t QuintorTrackMask; /* 0x2000 << the Quintor track index (0-6) */
  uint32_t Kind;             /* SFILE_KIND_* */
  /* Upsampler state: the source frame approached, the interpolated value and
     the step per delivered frame, both x 1024. */
  int32_t NextLeft, NextRight;
  int32_t AccLeft, AccRight;
  int32_t StepLeft, StepRight;
  MessageCallback Callback; /* where messages go; may be NULL */
  uint64_t Remaining;       /* source bytes still to be read */
  uint64_t Total;           /* source bytes to be read in all, after trimming */
  QOVFile* WaveFile;        /* the WAV or raw file */
  uint64_t DataStart;       /* file position of the first sound byte (WAV and raw) */
  int32_t ExeHandle;        /* file descriptor of a program file holding a movie; -1 when none */
  void* QuintorHandle;
  void* ZelkHandle;
  void* ZelkTrack;
  uint64_t PendingSkip; /* source bytes still to be dropped before delivery starts */
  uint64_t InitialSkip; /* the bytes dropped at the start; SFileReset drops them again */
  QOVFile* ListFile;
  SFile* ListEntry;             /* the list entry being read */
  char Pattern[QOV_NAME_BYTES]; /* numbered-name pattern of the current list line */
  uint32_t SeqNext;             /* next number of the pattern */
  uint32_t SeqEnd;              /* one past the last number; 0 = no range */
  void* AviStream;
  int32_t AviFirst;    /* the stream's first sample */
  int32_t AviPos;      /* current sample relative to AviFirst */
  int32_t AviStartPos; /* AviPos after start trimming */
  void* QuickTime;
  int32_t QuickTimeStart; /* start in milliseconds the QuickTime reader is moved to */
  void* DirectShow;
  int32_t RepeatCount;             /* further deliveries of RepeatLine still due */
  char RepeatLine[QOV_LINE_BYTES]; /* list line saved for repeating */
  int32_t RepeatStart, RepeatEnd;
  /* 1 once the source failed to give bytes it had announced (a read error, or
     a file cut while it was open): the sound ended there, short. For a list,
     set when an entry's source failed so. */
  uint32_t ReadError;
  /* Internal: the kind's operations, its private state, whether a pattern
     given as the name has started yielding its numbers, and SrcCount and
     OutCount without their 32-bit wrap (the rate converter compares them). */
  const struct SFileSource* Source;
  void* SourceState;
  uint32_t PatternStarted;
  uint64_t SrcFrames;
  uint64_t OutFrames;
};

/* Opens a sound source.
   name: file name; ".wav" is appended when it has no extension, and each
   reader tries the name with its own default extension.
   rate: delivered sample rate, 0 = the source's. bits: 8 or 16, anything else
   = the source's. channels: 1 or 2, anything else = the source's.
   start, end: 0 = none; a positive value is milliseconds from the beginning;
   -n is movie frame n (the beginning of frame n as a start, its end as an
   end) for sources with a frame rate, and n milliseconds for WAV, raw and
   list sources.
   track: sound track of a movie (0 = the default).
   raw: raw format word; nonzero reads the file as headerless PCM (a word
   whose rate is 0 is refused). rawSkipLow, rawSkipHigh: header bytes to skip
   at the start of a raw file, low and high 32 bits.
   callback: gets the failure messages with code 2, and SFileGet's progress
   with codes 1 and 0; its result is not read.
   Returns the handle, or NULL: no reader took the file ("Error opening the
   audio input file."), a movie without sound, a list without sound ("No
   files in the list file."), a ".lst" file that cannot be opened, or no
   memory (no message for the last two). A name of QOV_NAME_BYTES (4096)
   bytes or more is refused: "Error opening the audio input file." is
   followed by a second code 2 text that says so. Sources whose samples are not 8 or
   16 bits, or that have more than two channels or a rate of 0, are refused. */
QOV_API SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels,
                         int32_t start, int32_t end, uint32_t track, uint32_t raw,
                         uint32_t rawSkipLow, uint32_t rawSkipHigh, MessageCallback callback);

/* Fills buffer with the next sound in the delivered format. bytes is rounded
   down to whole delivered sample frames. Returns the bytes written: fewer than
   asked at the end of the sound and, for lists, at the end of each entry. A
   result of 0 is not the end by itself: the end is AtEnd = 1. */
QOV_API uint32_t SFileGet(SFile* handle, void* buffer, uint32_t bytes);

/* Rewinds to the position right after open. The rate conversion's state runs
   on. */
QOV_API void SFileReset(SFile* handle);

/* Frees everything the handle holds, and the handle. NULL does nothing. */
QOV_API void SFileClose(SFile* handle);

/* Takes the sound input switches out of a command line (changed in place) and
   stores their values in the places given; a NULL place leaves its switch in
   the line. /R rate, /C channels, /B bits, /S start, /E end, /T track, /Y raw
   (a preset 1-5 with /D its rate, default 11025, and /K the header bytes to
   skip; or a raw format word taken as it is), in that order. Defaults 0. */
QOV_API void SFileCommandLine(char* line, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                              int32_t* start, int32_t* end, uint32_t* track, uint32_t* raw,
                              uint32_t* rawSkip);

QOV_END_DECLS

#endif
