/* QuickTime-family movies (.mov, .qt, .mp4, .m4v): QTFile delivers the video
   frames of a movie as 32-bit pixels, QTSFile its sound as PCM. Frame counts,
   rates and the frame shown at each step come from the movie's own tables
   (its time scale, duration and the video track's sample times); decoding is
   done by the system's media framework. Movie times are in the movie's time
   units (TimeScale per second). */
#ifndef QOVUTIL_QUICKTIME_H
#define QOVUTIL_QUICKTIME_H

#include "api.h"

QOV_BEGIN_DECLS

/* A movie open for its pictures. The caller reads the fields directly. */
typedef struct QTFile {
  uint32_t Width, Height;    /* size of the decoded picture */
  uint32_t Pitch;            /* bytes per row of Buffer */
  uint32_t Depth;            /* bits per pixel: 32 (blue, green, red, alpha bytes) */
  uint32_t Frames;           /* frames the reader delivers (at least 1) */
  uint32_t RateNum;          /* frame rate: Frames x time scale ... */
  uint32_t RateDen;          /* ... over the duration (reduced to fit 32 bits) */
  uint32_t FrameBytes;       /* stored bytes of the last frame delivered */
  uint32_t HasSound;         /* 1 when the movie has a sound track */
  uint32_t HasAlpha;         /* 1 when the video's sample description has depth 32 */
  uint8_t ColourTable[1024]; /* 256 x (blue, green, red, 0); for 8-bit pictures (unused at 32) */
  uint8_t* Pixels;           /* top-left pixel of the frame (top row first) */
  void* Movie;               /* the reader's movie state */
  void* Track;               /* the video track's tables */
  void* World;               /* not used on this platform (always NULL) */
  void* SavedPort;           /* not used on this platform (always NULL) */
  void* SavedDevice;         /* not used on this platform (always NULL) */
  uint64_t Duration;         /* movie duration in movie time units */
  uint64_t CurrentTime;      /* movie time of the frame last shown */
  uint32_t NextFrame;        /* index of the next frame QTFileGet delivers */
  uint8_t* Buffer;           /* Height x Pitch bytes, owned by the reader */
} QTFile;

/* Opens a movie for its pictures. rateNum/rateDen is the caller's timing
   rate, used for a movie whose video track gives no samples (15/1 when
   either is 0). Also takes a picture file the media framework decodes as a
   single picture (Frames 1). Returns the reader, positioned at frame 0, or
   NULL when the file is not a movie with a decodable video track; a name
   that cannot be opened as a file at all warns (code 4) through callback. */
QOV_API QTFile* QTFileOpen(const char* name, uint32_t rateNum, uint32_t rateDen,
                           MessageCallback callback);

/* Delivers frame NextFrame in Pixels: the last video sample that starts at or
   before NextFrame x Duration / Frames. Past the end, or when decoding
   fails, Pixels keeps the last picture. Returns 0. */
QOV_API int32_t QTFileGet(QTFile* movie);

/* Makes frame `frame` the next one QTFileGet delivers. Returns movie. */
QOV_API QTFile* QTFileGoto(QTFile* movie, uint32_t frame);

/* Closes the reader and frees everything it holds. NULL does nothing. */
QOV_API void QTFileClose(QTFile* movie);

/* A movie open for one of its sound tracks, delivered as PCM: 16-bit signed
   little-endian or 8-bit unsigned, interleaved, at most 2 channels. */
typedef struct QTSFile {
  uint32_t Rate;          /* sample frames per second */
  uint32_t Bits;          /* bits per delivered sample: 8 or 16 */
  uint32_t Channels;      /* 1 or 2 */
  uint64_t TotalBytes;    /* length of the sound in delivered bytes */
  uint64_t VideoTime;     /* video samples x time scale; 0 without video */
  uint64_t VideoDuration; /* movie duration; VideoTime / VideoDuration is the frame rate */
  uint32_t FrameBytes;    /* bytes per sample frame: Channels x Bits / 8 */
  void* Movie;            /* the reader's movie state */
  uint64_t Time;          /* next movie time to deliver */
  void* SoundTrack;       /* the sound track's tables */
  void* Exporter;         /* the decoder of the sound */
  uint8_t* Data;          /* the block of converted sound in hand */
  uint8_t* DataPtr;       /* its unread part ... */
  uint32_t DataLeft;      /* ... of this many bytes */
  uint32_t TimeScale;     /* movie time units per second */
  uint64_t MovieLength;   /* movie duration */
  uint64_t TimeLeft;      /* movie time still to deliver */
} QTSFile;

/* Opens sound track `track` (1 = the first, 0 the same) of a movie. Returns
   the reader at time 0, or NULL when the file is not a movie, has no such
   track, or its sound cannot be decoded (which warns, code 4, through
   callback). */
QOV_API QTSFile* QTSFileOpen(const char* name, uint32_t track, MessageCallback callback);

/* Writes up to `bytes` bytes of sound (whole sample frames) to buffer and
   returns how many. When nothing at all can be delivered (the sound has
   ended or fails to decode), 16 bytes of silence are written and 16 is
   returned. */
QOV_API uint32_t QTSFileGet(QTSFile* sound, uint8_t* buffer, uint32_t bytes);

/* Moves the sound to `milliseconds` from its start. */
QOV_API void QTSFileGoto(QTSFile* sound, uint32_t milliseconds);

/* Closes the reader and frees everything it holds. NULL does nothing. */
QOV_API void QTSFileClose(QTSFile* sound);

/* Ends the readers' process-wide start-up; the next open starts again. Open
   readers stay usable. */
QOV_API void QOVQTShutdown(void);

QOV_END_DECLS

#endif
