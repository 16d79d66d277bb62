/* FLIC animations (FLI and FLC): 8-bit palettised frames stored as a first
   frame followed by deltas. QOVFlic reads them frame by frame into a caller's
   buffer; QOVOFlic writes FLC files. Frame periods are negative numbers of
   10-microsecond units (-4000 is 25 frames per second). */
#ifndef QOVUTIL_FLIC_H
#define QOVUTIL_FLIC_H

#include "api.h"
#include "qovfile.h"

QOV_BEGIN_DECLS

/* Results of QOVFlicGetNext and QOVFlicGoto. */
#define QOVFLIC_FAILED 0        /* no frame decoded: see QOVFlicGetNext */
#define QOVFLIC_FRAME 1         /* a frame was decoded */
#define QOVFLIC_FRAME_PALETTE 2 /* a frame was decoded and it carried new colours */

/* An open FLIC file. The caller reads the fields directly. */
typedef struct QOVFlic {
  uint32_t FileSize;   /* the header's file-size field, as stored */
  uint32_t Pitch;      /* bytes per row of the frame buffer: Width rounded up to a multiple of 4 */
  uint32_t Rows;       /* rows of the frame buffer: Height rounded up to a multiple of 4 */
  uint32_t FrameCount; /* frames before the loop frame (which is never read) */
  int32_t FramePeriod; /* minus the time per frame in 10 us units */
  uint32_t Width;      /* picture width in pixels */
  uint32_t Height;     /* picture height in pixels */
  QOVFile* File;       /* open for reading until QOVFlicClose */
  uint32_t FramesDone; /* frames decoded since open or the last rewind */
  uint32_t LastFrameSize;    /* data bytes of the last frame chunk read (its size minus 16) */
  uint32_t FirstFrameOffset; /* file offset of the first frame chunk */
  uint8_t Palette[768];      /* 256 entries of red, green, blue (0-255) */
} QOVFlic;

/* Opens a FLIC file for reading. A name without an extension is tried as
   name.flc, then name.fli. The file stays at its first frame. Returns the
   handle, or NULL when no name opens, the 128-byte header is short, the magic
   is neither FLI (0xAF11) nor FLC (0xAF12), or an FLC header has a width or
   height over 8192 or a depth other than 8. */
QOV_API QOVFlic* QOVFlicOpen(const char* name);

/* Decodes the next frame into buffer: Pitch x Rows bytes, one palette index
   per pixel, top row first, holding the previous frame (every frame after
   the first is a delta on it). The first frame after open or a rewind starts
   from a cleared buffer and leaves the row and bottom padding at 0. After the
   last frame the next call starts over at the first frame. Damaged chunk data
   is dropped, never written outside the buffer.
   Returns QOVFLIC_FRAME_PALETTE when the frame changed colours, QOVFLIC_FRAME
   for other frames, and QOVFLIC_FAILED (0) when no frame was decoded:
   - NULL handle or buffer, or no file: nothing changes;
   - the 16-byte frame header cannot be read (the file ends): the frame is
     not counted;
   - the frame's data cannot be read in full (the file ends inside the
     frame, a read fails, or there is no memory for it): the frame is
     counted (FramesDone and LastFrameSize move on, the file moves past it)
     and the buffer keeps the previous picture. Memory for a frame's data is
     only taken for bytes the file holds.
   A frame whose size runs at most 4 bytes past the end of the file (some
   writers declare the last frame a byte or so long) is decoded from the
   bytes that are there, as a frame whose last subchunk is cut short. A raw
   picture subchunk is read up to the end of its frame when it declares
   fewer bytes than the picture holds. */
QOV_API uint32_t QOVFlicGetNext(QOVFlic* flic, uint8_t* buffer);

/* Decodes up to frame number frame (the number of frames done afterwards;
   limited to FrameCount). A number at or before FramesDone first rewinds to
   the start, so QOVFlicGoto(flic, 0, buffer) only rewinds. Returns 0 as soon
   as a QOVFlicGetNext fails (FramesDone then tells how far it got), otherwise QOVFLIC_FRAME_PALETTE
   when any frame on the way changed colours, else QOVFLIC_FRAME. */
QOV_API uint32_t QOVFlicGoto(QOVFlic* flic, uint32_t frame, uint8_t* buffer);

/* The handle's 768-byte palette (valid until close); NULL for NULL. */
QOV_API uint8_t* QOVFlicGetPalette(QOVFlic* flic);

/* Copies the open file's name into dest (when not NULL) and returns the
   file's own copy; NULL when there is no open file. */
QOV_API char* QOVFlicGetName(QOVFlic* flic, char* dest);

/* Closes the file and frees the handle. NULL does nothing. */
QOV_API void QOVFlicClose(QOVFlic* flic);

/* An FLC file being written. Frames are Width x Height bytes, rows top to
   bottom without padding. */
typedef struct QOVOFlic {
  QOVFile* File;                /* the output file */
  uint32_t Width;               /* frame width (even) = bytes per row */
  uint32_t Height;              /* frame height in rows */
  uint32_t Error;               /* 1 once the file reported a short write; never cleared */
  uint32_t FramesWritten;       /* frames put so far (the loop frame included once closing) */
  uint8_t* PreviousFrame;       /* the last frame put (all 0 before the first) */
  uint8_t* FirstFrame;          /* the first frame, for the loop frame */
  uint8_t* ChunkBuffer;         /* where the compressed pixel data is built */
  uint32_t SecondFrameOffset;   /* file offset just past the first frame */
  uint8_t PreviousPalette[768]; /* the last palette put (all 0 before the first) */
  uint8_t FirstPalette[768];    /* the first frame's palette */
} QOVOFlic;

/* Creates (or replaces) an FLC file; a name without an extension gets
   ".flc". width must be even (and at most 65534; height at most 65535).
   period: negative in 10 us units, positive in milliseconds. The file header
   is written at once and completed by QOVOFlicClose. Returns the handle, or
   NULL for an odd, zero or too large size, no memory, or a file that cannot
   be created. */
QOV_API QOVOFlic* QOVOFlicCreate(const char* name, uint32_t width, uint32_t height, int32_t period);

/* Appends a frame (Width x Height palette indexes) with its palette (768
   bytes of red, green, blue; NULL keeps the previous colours; the first
   frame needs one). Only what changed is stored: the changed colours, and a
   delta on the previous frame when it is smaller than the raw picture,
   otherwise the picture run-length coded or, when that is not smaller
   either, raw. An unchanged frame stores no pixels. Returns 1, or 0
   for NULL arguments or when the file has reported a short write (Error is
   then set). */
QOV_API uint8_t QOVOFlicPutNext(QOVOFlic* flic, const uint8_t* frame, const uint8_t* palette);

/* Appends the loop frame (back to the first frame), completes the header,
   closes the file and frees the handle. Returns the file size in bytes (0
   for NULL). */
QOV_API uint32_t QOVOFlicClose(QOVOFlic* flic);

QOV_END_DECLS

#endif
