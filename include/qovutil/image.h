/* The image layer: information, load and save calls for BMP, PCX, TGA, GIF,
   TIFF, JPEG and PNG still images, over one image descriptor.

   Contract shared by every call here:
   - Status results: 0 (QOV_IMG_OK) on success, a negative QOV_IMG_* code
     otherwise. No call ever reads or writes outside its buffers, whatever the
     file holds.
   - An ImageDesc is bottom-up: Pixels is the bottom row of the picture, rows
     are Pitch bytes apart (Pitch = ((Width * Bits + 31) / 32) * 4) and row r
     of the picture (0 = top) starts at Pixels + (Height - 1 - r) * Pitch.
   - Bits is 8 (palette indexes, with a 256-entry colour table whose first
     Colours entries are in use), 24 (blue, green, red bytes) or 32 (blue,
     green, red, alpha). 1- and 4-bit files are delivered as 8-bit indexes.
   - A loader fills an image the caller allocated with allocimage: it converts
     the file's pixels to the image's Bits (8 bits only for files of 8 bits or
     fewer; 24 for anything) and places them at the top-left, clipped to the
     image's size. Pixels the file does not cover are left as they were. An
     8-bit load sets the colour table and Colours.
   - The alpha loaders also fill an 8-bit alpha image (whose colour table is
     a grey ramp) with the file's alpha values, top-left as well.
   - Files are untrusted. An information call reads the file's header and
     only what its answer needs (a GIF's frame count walks its blocks); a
     loader refuses a picture of more pixels than the picture limit ("MaxPixels"
     in section "QOV Video Tools" of qov.ini, 256000000 by default) with
     QOV_IMG_NOMEM before it allocates anything for it. Whatever a file
     claims, a call allocates little beyond the picture the file declares
     and takes time in proportion to it. */
#ifndef QOVUTIL_IMAGE_H
#define QOVUTIL_IMAGE_H

#include "api.h"

QOV_BEGIN_DECLS

#define QOV_IMG_OK 0
#define QOV_IMG_NOFILE -1      /* the file cannot be opened */
#define QOV_IMG_BADFORMAT -2   /* not a file of this format, or corrupt */
#define QOV_IMG_NOMEM -3       /* out of memory */
#define QOV_IMG_BADARG -4      /* bad descriptor, size or depth */
#define QOV_IMG_UNSUPPORTED -5 /* a valid file of a variant this layer does not handle */
#define QOV_IMG_WRITE -6       /* the output file cannot be written */

/* A colour-table entry. */
typedef struct QOVRgbQuad {
  uint8_t Blue, Green, Red, Reserved;
} QOVRgbQuad;

/* The 40-byte device-independent bitmap header (little-endian on disk). */
typedef struct QOVBitmapHeader {
  uint32_t Size;
  int32_t Width;
  int32_t Height;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
} QOVBitmapHeader;

/* Image descriptor. allocimage fills every field; freeimage clears them. */
typedef struct ImageDesc {
  uint8_t* Pixels;         /* bottom row of the picture */
  int32_t Width, Height;   /* extents in pixels */
  int32_t Pitch;           /* bytes between rows, a multiple of 4 */
  QOVRgbQuad* Palette;     /* 256 entries for 8 bits, else NULL */
  int32_t Colours;         /* colour-table entries in use */
  int32_t Bits;            /* image type: bits per pixel, 8, 24 or 32 */
  QOVBitmapHeader* Header; /* bitmap header, followed by the colour table */
  void* Bitmap;            /* platform bitmap handle: always NULL here */
} ImageDesc;

/* Information records. Width, Height and BitsPerPixel (of the file: 1, 4, 8,
   16, 24, 32 ...) are common to all. */
typedef struct BmpInfo {
  int32_t Width, Height, BitsPerPixel;
  uint32_t Compression; /* 0 none, 1 RLE8, 2 RLE4, 3 bit fields */
  int32_t Colours;      /* colour-table entries */
} BmpInfo;

typedef struct PcxInfo {
  int32_t Width, Height, BitsPerPixel;
  int32_t Planes; /* colour planes; BitsPerPixel = bits per plane pixel x planes */
} PcxInfo;

typedef struct TgaInfo {
  int32_t Width, Height, BitsPerPixel;
  int32_t ColourBits; /* bits of colour per pixel (24 for true colour with alpha) */
  int32_t AlphaBits;  /* attribute (alpha) bits per pixel */
  int32_t ImageType;  /* 1, 2, 3 plain; 9, 10, 11 run-length coded */
} TgaInfo;

typedef struct GifInfo {
  int32_t Width, Height, BitsPerPixel; /* logical screen; BitsPerPixel 1-8 */
  int32_t Frames;                      /* number of images in the file */
} GifInfo;

typedef struct TiffInfo {
  int32_t Width, Height, BitsPerPixel; /* BitsPerPixel = BitsPerSample x SamplesPerPixel */
  int32_t BitsPerSample;
  int32_t SamplesPerPixel;
  int32_t Photometric; /* 0 min-is-white, 1 min-is-black, 2 RGB, 3 palette, ... */
  int32_t Compression;
} TiffInfo;

typedef struct JpegInfo {
  int32_t Width, Height, BitsPerPixel; /* 8 grey, 24 colour */
  int32_t Components;
  int32_t CodingType; /* 0 baseline, 1 extended sequential, 2 progressive, -1 unusable */
} JpegInfo;

typedef struct PngInfo {
  int32_t Width, Height, BitsPerPixel;
  int32_t ColourType; /* the file's colour type */
  int32_t HasAlpha;   /* 1 with an alpha channel or transparency */
} PngInfo;

/* Allocates a bottom-up image of width x height at bits (1-32 accepted; 8 or
   fewer get a 256-entry colour table, a grey ramp, Colours = 2^bits), its
   pixels cleared. Returns QOV_IMG_OK; QOV_IMG_BADARG for sides outside
   1-65535 or bits outside 1-32; QOV_IMG_NOMEM when the memory cannot be had
   (sizes are computed in 64 bits: a block is whole or not given). */
QOV_API int32_t allocimage(ImageDesc* image, int32_t width, int32_t height, int32_t bits);
/* Releases an image's memory and clears the descriptor. NULL or an empty
   descriptor does nothing. */
QOV_API void freeimage(ImageDesc* image);
/* There is no display on this platform: returns QOV_IMG_UNSUPPORTED. */
QOV_API int32_t viewimage(const ImageDesc* image);
/* Expands an 8-bit image into a 24-bit image of the same size (allocated by
   the caller). */
QOV_API int32_t convertpaltorgb(ImageDesc* dest24, const ImageDesc* src8);
/* Reduces a 24- or 32-bit image to an 8-bit image of the same size
   (allocated by the caller) with at most `colours` (2-256) colours chosen
   from the picture. */
QOV_API int32_t convertrgbtopal(ImageDesc* dest8, const ImageDesc* src, int32_t colours);

/* Information calls: fill the record from the file's header. Return
   QOV_IMG_OK; QOV_IMG_NOFILE when the file cannot be opened; QOV_IMG_BADFORMAT
   when it is not a file of the format or is corrupt; QOV_IMG_UNSUPPORTED for
   a variant the loader does not handle; QOV_IMG_BADARG for a null record.
   The record is left as it was on failure. jpeginfo also takes a JPEG file of
   a coding this layer cannot decode, with CodingType -1. */
QOV_API int32_t bmpinfo(const char* name, BmpInfo* info);
QOV_API int32_t pcxinfo(const char* name, PcxInfo* info);
QOV_API int32_t tgainfo(const char* name, TgaInfo* info);
QOV_API int32_t gifinfo(const char* name, GifInfo* info);
QOV_API int32_t tiffinfo(const char* name, TiffInfo* info);
QOV_API int32_t jpeginfo(const char* name, JpegInfo* info);
QOV_API int32_t pnginfo(const char* name, PngInfo* info);

/* Loaders: decode the file's (first) picture into the image, as described
   above. Return QOV_IMG_OK; QOV_IMG_NOFILE, QOV_IMG_BADFORMAT or
   QOV_IMG_UNSUPPORTED as the information calls do; QOV_IMG_NOMEM for a
   picture over the picture limit or when memory is short; QOV_IMG_BADARG for
   an image that cannot receive the picture (a colour picture into an 8-bit
   image). A failed load may leave part of the picture in the image. */
QOV_API int32_t loadbmp(const char* name, ImageDesc* image);
QOV_API int32_t loadpcx(const char* name, ImageDesc* image);
QOV_API int32_t loadtga(const char* name, ImageDesc* image);
QOV_API int32_t loadgif(const char* name, ImageDesc* image);
QOV_API int32_t loadtif(const char* name, ImageDesc* image);
QOV_API int32_t loadjpg(const char* name, ImageDesc* image);
QOV_API int32_t loadpng(const char* name, ImageDesc* image);
/* Colour into image, alpha into the 8-bit alpha image (both allocated by the
   caller; alpha of the file's size or larger). */
QOV_API int32_t loadtgawithalpha(const char* name, ImageDesc* image, ImageDesc* alpha);
QOV_API int32_t loadtifwithalpha(const char* name, ImageDesc* image, ImageDesc* alpha);

/* Writers: 8-bit images with their colour table or 24-bit images.
   savebmp option 0: uncompressed. savejpg: quality 1-100 (8-bit images are
   written as colour). savetga option 1: run-length coded (24-bit images),
   0: plain. savetif option 1: LZW, 0: none. savepng option 0: default
   compression. savegif writes 8-bit images only. */
QOV_API int32_t savebmp(const char* name, const ImageDesc* image, int32_t option);
QOV_API int32_t savepcx(const char* name, const ImageDesc* image);
QOV_API int32_t savetga(const char* name, const ImageDesc* image, int32_t option);
QOV_API int32_t savegif(const char* name, const ImageDesc* image);
QOV_API int32_t savetif(const char* name, const ImageDesc* image, int32_t option);
QOV_API int32_t savejpg(const char* name, const ImageDesc* image, int32_t quality);
QOV_API int32_t savepng(const char* name, const ImageDesc* image, int32_t option);

QOV_END_DECLS

#endif
