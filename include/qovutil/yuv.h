/* YUV conversion: 8-bit luma, 4:2:0 chroma and alpha planes to 32-bit
   pixels, optionally stretched by two in either direction.

   Pixel (x, y) of the luma and alpha planes pairs with chroma sample
   (x / 2, y / 2). Output pixels are 32-bit little-endian words: byte 0 blue,
   byte 1 green, byte 2 red, byte 3 zero (YUV_blit_32bpp) or the alpha plane's
   byte unchanged (YUV_blit_32abpp; the colour is not premultiplied).

   Colour of a pixel with luma y and chroma cb, cr, with L the luma table of
   the converters in use and every division truncating toward zero:
     B = clamp(L[y] + 66120 (cb - 128) / 32768)
     G = clamp(L[y] + 12827 (128 - cb) / 32768 + 26656 (128 - cr) / 32768)
     R = clamp(L[y] + 52291 (cr - 128) / 32768)
   Fast converters (the default; SIMD, the widest the processor has):
     L[y] = 19077 max(y - 16, 0) / 16384, grey = clamp(L[y]).
   Plain converters (YUV_PLAIN):
     L[y] = (38146 y - 593953) / 32768, grey = 0 up to y = 16,
     38329 (y - 16) / 32768 up to 234, 255 from 235.
   clamp limits to 0..255.

   Threads: the tables are built once per process, by whichever call comes
   first (two threads racing to build them are safe), and are only read
   afterwards. YUV_init and the blits may run on any number of threads at
   once; a blit writes its destination rectangle and nothing else, so blits
   into separate (or not overlapping) destinations may run side by side. */
#ifndef QOVUTIL_YUV_H
#define QOVUTIL_YUV_H

#include "api.h"

QOV_BEGIN_DECLS

/* One plane of a plane set; with present 0 or a NULL address it is missing. */
typedef struct YUVPlane {
  uint32_t present;       /* nonzero when the plane exists */
  const uint8_t* address; /* first byte of row 0 */
  int32_t pitch;          /* bytes from one row to the next */
} YUVPlane;

/* The planes of one picture, the record the blits read. Flag bits 11 and 16
   clear: Y is the luma plane, Cr the red-driving and Cb the blue-driving
   chroma plane, Alpha the alpha plane. The alpha plane is read with the luma
   plane's pitch. */
typedef struct YUVPlaneSet {
  YUVPlane Y;
  YUVPlane Cr;
  YUVPlane Cb;
  YUVPlane Alpha;
} YUVPlaneSet;

/* The frame buffers of a decoder: one or two plane sets of one geometry (two
   when the previous picture must stay available). A blit converts
   Sets[CurrentSet]. */
typedef struct YUVPlaneDescriptor {
  uint32_t SetCount;    /* 1 or 2 */
  uint32_t YPitch;      /* decoded width rounded up to a multiple of 8 */
  uint32_t YRows;       /* decoded height rounded up to a multiple of 8 */
  uint32_t ChromaPitch; /* ((decoded width + 1) / 2) rounded up to a multiple of 8 */
  uint32_t ChromaRows;  /* ((decoded height + 1) / 2) rounded up to a multiple of 8 */
  uint32_t CurrentSet;  /* index of the set holding the current picture */
  YUVPlaneSet Sets[2];
} YUVPlaneDescriptor;

/* Flags, the last argument of the blits. Other bits are ignored. */
#define YUV_SWAP_ALPHA 0x800u      /* the Alpha plane is read as luma, the Y plane as alpha */
#define YUV_SWAP_RED_BLUE 0x10000u /* the computed red goes to byte 0, blue to byte 2 */
#define YUV_GREY 0x20000u          /* chroma planes not read: B = G = R = grey of the luma */
#define YUV_PLAIN 0x40000u         /* plain converters and tables instead of the fast ones */
#define YUV_STRETCH_SHIFT 28       /* bits 28-30: stretch mode 0-7 */
#define YUV_STRETCH_MASK 0x70000000u

/* Stretch modes. The rectangle is given in source pixels; x and y of the
   destination are in destination pixels and rows, the rows counted with the
   mode's destination pitch (twice the given pitch in modes 2, 5 and 6).
     0, 7  each source row to one destination row
     1     height doubled: each source row to two consecutive rows
     2     each source row to every second row; the rows between not written
     3     width doubled: each source pixel written twice across
     4     width and height doubled (modes 3 and 1 together)
     5     width doubled, each source row to every second row
     6     every second row: the start row and the row count are halved and
           every pitch (source planes, chroma included, and destination) is
           doubled; the rows between are not written. Source rows 4k and
           4k + 2 then share chroma row 2k. */

/* Prepares the conversion tables for an output type. Type 3 (before
   YUV_blit_32bpp), type 5 (before YUV_blit_32abpp) and every other type
   outside 7 to 12 build the 32-bit tables, once per process; types 7 to 12
   name 16-bit layouts that no blit writes and prepare nothing. Every call
   makes sure the processor checks are made. The blits prepare what they need
   themselves, so calling YUV_init first is optional. No result. */
QOV_API void YUV_init(int32_t type);

/* Converts the rectangle (sourceX, sourceY, width, height) of planes, in
   source pixels, to 32-bit pixels blue, green, red, 0 at destination + 4 x +
   pitch y, stretched as flags' mode says. pitch is signed (negative for
   bottom-up). Nothing is written when destination or planes is NULL, the
   rectangle is empty, the luma plane is missing, or (without YUV_GREY) a
   chroma plane is missing. No result. The caller makes sure the rectangle
   lies inside the planes and the stretched area inside the destination. */
QOV_API void YUV_blit_32bpp(void* destination, int32_t x, int32_t y, int32_t pitch,
                            const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
                            uint32_t width, uint32_t height, uint32_t flags);

/* As YUV_blit_32bpp, with byte 3 of every pixel the alpha plane's byte (0
   when the set has no alpha plane). */
QOV_API void YUV_blit_32abpp(void* destination, int32_t x, int32_t y, int32_t pitch,
                             const YUVPlaneSet* planes, uint32_t sourceX, uint32_t sourceY,
                             uint32_t width, uint32_t height, uint32_t flags);

QOV_END_DECLS

#endif
