/* Graphics input: the GFile handle. A caller opens a file (movie, animation,
   still image, raw frames, list or numbered sequence) with GFileOpen and pulls
   frames with GFileGet in one output format, reading the record's fields
   directly. */
#ifndef QOVUTIL_GFILE_H
#define QOVUTIL_GFILE_H

#include "api.h"
#include "image.h"
#include "qovfile.h"

QOV_BEGIN_DECLS

/* Open flags (GFileOpen's flags argument; GFileCommandLine builds the same word). */
#define GFILE_FORMAT_MASK 0x0007  /* 0 = 32-bit; 1-7 = 8-bit with palette mode (value - 1) */
#define GFILE_KEEP_ALPHA 0x0100   /* keep alpha in 32-bit output */
#define GFILE_HALF_HEIGHT 0x0200  /* halve the scaled height */
#define GFILE_HALF_WIDTH 0x0400   /* halve the scaled width */
#define GFILE_FIELD_FIRST 0x0800  /* deinterlace: keep the even rows */
#define GFILE_FIELD_SECOND 0x1000 /* deinterlace: keep the odd rows */
#define GFILE_FIELD_BLEND 0x2000  /* deinterlace by blending instead of line doubling */
#define GFILE_FILTER1 0x4000      /* resampling filter 1 */
#define GFILE_FILTER2 0x8000      /* resampling filter 2 (filter 1 wins when both are set) */

/* Source kinds (GFile.Kind). Codes below 32 are still images. */
#define GFILE_KIND_BMP 3
#define GFILE_KIND_GIF 4
#define GFILE_KIND_TIF 5
#define GFILE_KIND_JPEG 6
#define GFILE_KIND_TGA 7
#define GFILE_KIND_PNG 8
#define GFILE_KIND_PCX 9
#define GFILE_KIND_AVI 32
#define GFILE_KIND_QUICKTIME 33
#define GFILE_KIND_DIRECTSHOW 34
#define GFILE_KIND_FLIC 128
#define GFILE_KIND_QUINTOR 129
#define GFILE_KIND_RAW 130
#define GFILE_KIND_ZELK 131
#define GFILE_KIND_RLA 132
#define GFILE_KIND_LIST 256
#define GFILE_KIND_SOUND 512

typedef int32_t (*StillLoaderFn)(const char* name, ImageDesc* image);
typedef int32_t (*AlphaLoaderFn)(const char* name, ImageDesc* image, ImageDesc* alpha);

typedef struct GFile GFile;
/* The operations of a source kind; internal to the library. */
struct GFileSource;

/* The graphics input record. Frames and palettes delivered by GFileGet live
   here and stay valid until the next call on the handle. */
struct GFile {
  char Name[QOV_NAME_BYTES]; /* the file actually opened (with any default extension) */
  char TypeName[128];        /* display name of the kind */
  uint32_t TrueColour;
  uint32_t KeepAlpha;
  uint32_t Kind;                      /* GFILE_KIND_* */
  uint32_t WindowWidth, WindowHeight; /* the delivered frame */
  uint32_t SourceWidth, SourceHeight;
  uint32_t HasSound;
  uint32_t HasAlpha;
  uint32_t ItemFlags;  /* open flags rebuilt for list items and palette sources */
  int32_t FramePeriod; /* minus the output frame period in 10 us units */
  uint32_t OutRateNum, OutRateDen;
  uint32_t PlayRateNum, PlayRateDen;
  uint32_t SourceRateNum, SourceRateDen;
  uint32_t Frames;        /* source frames in the chosen range */
  uint32_t FramesRead;    /* source frames read since open or reset */
  uint32_t OutFrames;     /* output frames the handle delivers */
  uint32_t OutFramesRead; /* output frames delivered since open or reset */
  uint32_t ScaledWidth, ScaledHeight;
  int32_t WidthArg, HeightArg;
  void* Scaler[2]; /* the two resampler passes (first, second), or NULL */
  uint32_t FilterKind;
  uint8_t* WorkBuffer[2];
  uint8_t* FrameStart;  /* top-left pixel of the current source frame */
  uint32_t SourceDepth; /* bits per source pixel; 32 when the scaled size differs */
  uint32_t FrameDepth;  /* bits per pixel of the frame at hand while reading */
  uint32_t NativeDepth; /* bits per source pixel before the change to 32 */
  uint8_t* OutBuffer;   /* the delivered frame */
  uint32_t OutPitch;
  uint32_t FrameBytes; /* stored size of the last source frame read */
  uint64_t FileSize;   /* bytes; for a list the sum over its items */
  uint32_t AllFrames;  /* frames in the source before the range was applied */
  uint8_t Palette[768];
  uint32_t AtEnd;
  uint32_t CropX, CropY; /* first column and row of the scaled image the window shows */
  int32_t XArg, YArg;    /* window origin as given */
  /* The window is VisibleWidth image columns with -PadLeft columns before and
     PadRight after them (rows the same), so the three always add up to the
     window size. */
  uint32_t VisibleWidth, VisibleHeight;
  uint32_t PadRight, PadBottom;
  int32_t PadLeft, PadTop; /* 0 or negative */
  uint32_t PaletteUpdated;
  uint8_t SourcePalette[768];
  uint8_t* RemapTable;
  uint8_t* ColourCache;
  uint32_t AnalysisPending;
  void* Flic;
  uint8_t* FrameBuffer;
  void* QuintorHandle;
  int32_t PaletteCountdown;
  MessageCallback Callback;
  uint32_t Skip; /* frames before the first delivered one */
  uint32_t TrackRates[8];
  GFile* PaletteSource;
  QOVFile* RawFile; /* raw frame file, open while the handle is */
  uint8_t* FrameCrop;
  int32_t FramePitch;
  uint32_t PaletteFirst, PaletteCount, PaletteMode, PreDither, PaletteInterval, StaticColours;
  char PaletteFile[QOV_NAME_BYTES];
  char Activity[36];
  uint32_t PlainPaletteFile;
  void* Histogram;
  uint32_t Started;
  QOVFile* ListFile;
  GFile* ListItem;
  char Pattern[QOV_NAME_BYTES];
  uint32_t SeqNext, SeqEnd, SeqReverse;
  uint8_t* FramePalette;
  void* AviStream;
  uint32_t AviFirst;
  uint32_t AviSoundBytes;
  void* AviFrame;
  void* AviGetFrame;
  StillLoaderFn StillLoader;
  AlphaLoaderFn AlphaLoader;
  struct ImageDesc* Image;
  struct ImageDesc* AlphaImage;
  uint8_t* RgbaFrame;
  void* QuickTime;
  void* DirectShow;
  uint32_t Deinterlace;
  uint32_t PaletteFromFile;
  uint32_t PaletteReserve;
  uint32_t PaletteHalf;
  uint32_t PaletteFirstArg, PaletteCountArg;
  int32_t ExeHandle; /* file descriptor of a program file holding a movie; -1 when none */
  uint32_t ExeOffset;
  void* ZelkHandle;
  uint8_t* ZelkBuffer;
  uint32_t TrackIds[8];
  void* Rla;
  uint8_t* RlaBuffer;
  uint32_t RepeatCount;
  char RepeatLine[QOV_LINE_BYTES];
  uint32_t RepeatStart, RepeatEnd;
  uint32_t PlayRateArgNum, PlayRateArgDen, OutRateArgNum, OutRateArgDen;
  /* The kind's operations (read, reset, close) and its private state; the
     library's own, not for the caller. */
  const struct GFileSource* Source;
  void* SourceState;
  struct ImageDesc ImageDesc;      /* image of a still source */
  struct ImageDesc AlphaImageDesc; /* its alpha plane */
  /* Source frames since open or reset that could not be read, or were read
     only in part (each was replaced by the previous picture or by what the
     decoder left); for a list, its items' frames too. */
  uint32_t FramesDamaged;
};

/* Opens a graphics source and computes the scaled size, window, frame range
   and output rate.

   Arguments in order: name; flags (GFILE_*); play rate num, den (the rate
   source frames are timed at; 0 in either = the source's own); output rate
   num, den (0 in either = the timing rate); scaled width and height (0 = the
   source size, -1 = keep the aspect ratio, -2..-1000 = that multiple of the
   source size, below -1000 = thousandths: -1500 = half); window origin x, y
   in the scaled image (may be negative); window width and height (0 = the
   scaled size); first and last frame (1-based, inclusive, 0 = open end);
   palette interval (0 = 65536), first entry, entry count, reserve, static
   colours; pre-dither (0 automatic, 1 always, 2 never); palette file (NULL or
   empty = none); activity word for progress texts (NULL = "Processing");
   message callback (NULL = silence).

   The name is tried as each kind of source in a fixed order; a name without
   an extension is tried with each kind's default extension, and Name then
   holds the name actually opened. Returns the handle, or NULL: when memory
   for the record is exhausted (no message), or after sending
   "Error opening: <name>" with code 2 when no kind takes the name (also for
   a missing file). Names of up to QOV_NAME_BYTES - 1 (4095) bytes are taken;
   a longer name, or palette file name, is refused: "Error opening: <name>"
   is followed by a second code 2 text that says so. */
QOV_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t playRateNum,
                         uint32_t playRateDen, uint32_t outRateNum, uint32_t outRateDen,
                         int32_t width, int32_t height, int32_t x, int32_t y, uint32_t windowWidth,
                         uint32_t windowHeight, uint32_t first, uint32_t last,
                         uint32_t paletteInterval, uint32_t paletteFirst, uint32_t paletteCount,
                         uint32_t paletteReserve, uint32_t staticColours, uint32_t preDither,
                         const char* paletteFile, const char* activity, MessageCallback callback);
/* Delivers the next output frame into OutBuffer: WindowHeight rows of
   OutPitch bytes, top row first, WindowWidth pixels each of 4 bytes
   (0xAARRGGBB, 32-bit output) or 1 byte (palette indexes, with the palette in
   Palette). Source frames are read as the output rate asks (dropped or shown
   again), the first call passes the frames before the range, and the frame
   is scaled, filtered and cut to the window. Window pixels the image does
   not cover stay zero. After the last frame the last picture is delivered
   again (AtEnd is 1).

   median: nonzero for a 3 x 3 median filter. soften: horizontal (low 16
   bits) and vertical (high 16 bits) softening in 1/256 percent (25600 =
   100 %). contrast: stretch by 0-128 (more counts as 128). brightness:
   percent (100 = unchanged). gamma: exponent (1.0 = unchanged). threshold:
   pixels with red, green and blue all at most this become black.

   Progress goes to the callback as "<activity> frame <n> of <total>..."
   (code 0). Returns 1 when a frame was delivered, 0 when the callback
   answered that text with nonzero (cancel), when memory for the output ran
   out ("Out of memory", code 2), when the palette image cannot be opened,
   or for NULL. A decoder that fails on a frame is survived: its warning
   (code 4, once per process and place) and the previous picture again. */
QOV_API uint8_t GFileGet(GFile* g, uint32_t median, uint32_t soften, uint32_t contrast,
                         uint32_t brightness, float gamma, uint32_t threshold);
/* Computes a palette from the next run of frames of `source` (the palette
   source of a handle delivering 8-bit output, which calls this itself):
   source's frames are produced with the filter settings median ...
   threshold (as in GFileGet) and their colours, at 6 bits a channel, are
   counted until PaletteInterval frames have been read, the source ends, or
   (palette mode 2) the source's own palette changes; window pixels the
   image does not cover count as black. The colours are reduced to the
   entries of source's range [PaletteFirst, PaletteFirst + PaletteCount)
   that the static colours leave free (StaticColours 0 or 1 puts them in
   entries 0-9 and 246-255; 2 means none), and placed into those entries of
   the 768-byte `palette` so that the frame on screen changes as little as
   possible. A source in palette mode 0 with 8-bit frames and an interval of
   32000 or more passes its own palette through instead.

   pixels, width, height, pitch: the frame on screen (8-bit indexes into
   `palette`, rows pitch bytes apart), or NULL pixels; every pixel of it,
   padding included, weighs its entry. padLeft ... padBottom describe its
   window padding and are accepted for the caller's convenience.

   Progress goes to source's callback: "<activity> frame <n> of
   <total>..." per frame (code 1 for the first), "Reducing the number of
   colors (<n>%)..." per split (code 1 for the first) and "Minimizing
   palette changes..." (code 1). A nonzero answer to a frame text cancels;
   to a splitting text it keeps the colours found so far.

   Returns the number of frames analysed, 65536 when the source reached its
   end, and 0 when cancelled (or for a NULL source or palette). */
QOV_API uint32_t GFileBestPalette(GFile* source, uint8_t* palette, const uint8_t* pixels,
                                  uint32_t width, uint32_t height, uint32_t pitch, int32_t padLeft,
                                  int32_t padTop, uint32_t padRight, uint32_t padBottom,
                                  uint32_t median, uint32_t soften, uint32_t contrast,
                                  uint32_t brightness, float gamma, uint32_t threshold);
/* Releases the handle and everything it owns (its reader, buffers, palette
   source, list file and list item). NULL does nothing. */
QOV_API void GFileClose(GFile* g);
/* Rewinds to the first frame of the range: clears the read counters and
   palettes, zeroes OutBuffer, closes the palette source and list item, and
   moves the source back to its start (raw files to byte 20; other kinds on
   the next read). NULL does nothing. */
QOV_API void GFileReset(GFile* g);
/* Initialises the AVI layer once per process; later calls do nothing. The
   library calls it itself before its first AVI use. */
QOV_API void QOVAVIInit(void);

/* What an AVI file holds, as its headers and index tell it (QOVAviInfoGet). */
#define QOV_AVI_INFO_STREAMS 16 /* streams described; the rest are counted */
#define QOV_AVI_INDEX_REBUILT 0 /* no usable index: rebuilt from the data */
#define QOV_AVI_INDEX_IDX1 1
#define QOV_AVI_INDEX_OPENDML 2
typedef struct QOVAviStreamInfo {
  uint32_t Type;        /* four characters, first in the low byte: "vids", "auds", ... */
  uint32_t Handler;     /* the stream header's codec characters, or 0 */
  uint32_t Rate, Scale; /* Rate / Scale samples a second */
  uint64_t Length;      /* samples, counted from the index */
  /* Video: the bitmap's compression (0 uncompressed, 1 RLE8, 2 RLE4, 3 bit
     fields, else four characters), bits per pixel, size; Decodable 1 when
     the codec registry has a decompressor for it. */
  uint32_t Compression, BitCount, Width, Height;
  uint8_t Decodable;
  /* Sound: the format tag (1 PCM; 0xFFFE extensible, its sub-format's tag in
     SubFormat), samples a second, bits per sample, channels. */
  uint16_t FormatTag, SubFormat;
  uint32_t SampleRate, SampleBits, Channels;
} QOVAviStreamInfo;
typedef struct QOVAviInfo {
  uint32_t IndexKind;   /* QOV_AVI_INDEX_* */
  uint32_t TotalFrames; /* the OpenDML total when there is one, else the main header's */
  uint32_t MicroSecPerFrame;
  uint32_t Riffs;       /* RIFF lists holding data: 1, or more in an OpenDML file */
  uint32_t StreamCount; /* all streams; the first QOV_AVI_INFO_STREAMS are described */
  QOVAviStreamInfo Streams[QOV_AVI_INFO_STREAMS];
} QOVAviInfo;
/* Reads the headers and index of the AVI file `name` into *info. Returns 1,
   or 0 (info zeroed) when the file cannot be opened or is not an AVI file. */
QOV_API uint8_t QOVAviInfoGet(const char* name, QOVAviInfo* info);
/* Initialises the image layer once per process; returns 1 when the layer is
   usable (always, on this platform). */
QOV_API uint8_t QOVVICInit(void);

QOV_END_DECLS

#endif
