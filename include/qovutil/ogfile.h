/* Graphics output: the OGFile handle. A program creates one for an output
   name, hands it one frame per call and closes it. The name's extension
   chooses what is written: a FLIC animation, an AVI file, or one still image
   per frame (BMP, JPEG, PNG, TGA, TIFF, PCX, GIF), numbered when more than
   one frame is expected. An existing file is only replaced after the user
   agreed (overwrite). */
#ifndef QOVUTIL_OGFILE_H
#define QOVUTIL_OGFILE_H

#include "api.h"
#include "flic.h"
#include "image.h"
#include "status.h"

QOV_BEGIN_DECLS

/* Output kinds (OGFile.Kind). */
#define OGFILE_KIND_FLIC 0
#define OGFILE_KIND_BMP 1
#define OGFILE_KIND_JPEG 2
#define OGFILE_KIND_TGA 3
#define OGFILE_KIND_TIF 4
#define OGFILE_KIND_PCX 5
#define OGFILE_KIND_GIF 6
#define OGFILE_KIND_PNG 7
#define OGFILE_KIND_AVI 128

/* Create flags. */
#define OGFILE_DIALOG                                                                        \
  0x1                      /* questions go to a box owned by the dialog; an unsupported name \
                              fails without a message */
#define OGFILE_REPLACE 0x2 /* no overwrite question: existing files are replaced */

/* The PCM format of an AVI sound track (18 bytes as stored in the file). */
typedef struct OGWaveFormat {
  uint16_t FormatTag; /* 1: PCM */
  uint16_t Channels;
  uint32_t SamplesPerSec;
  uint32_t AvgBytesPerSec;
  uint16_t BlockAlign;
  uint16_t BitsPerSample;
  uint16_t ExtraSize; /* 0 */
} OGWaveFormat;

/* The graphics output record. A caller reads Description, BytesWritten,
   Error, FailedFile and LatestFile; everything else belongs to the library. */
typedef struct OGFile {
  /* The name as given (still images: with StemLength and NumberDigits, the
     pattern of the numbered names). */
  char OutputName[QOV_NAME_BYTES];
  /* Name and extension of the first still image written ("" before). */
  char FirstFile[QOV_NAME_BYTES];
  /* FLIC, AVI: the output name; stills: the first file, then
     "<first> to <latest>". */
  char Description[QOV_NAME_BYTES];
  uint32_t Output24; /* 1: frames are 32-bit (written as 24-bit); 0: 8-bit */
  uint32_t Width, Height;
  uint32_t FrameCount; /* frames the caller expects to write */
  uint32_t RateNum, RateDen;
  int32_t SourcePitch;   /* pixels between the starts of successive rows of the caller's frames;
                            negative for bottom-up frames */
  uint32_t NextFrame;    /* number of the next still image or AVI frame */
  uint32_t Kind;         /* OGFILE_KIND_* */
  uint32_t BitsPerPixel; /* of the images handed to the image layer: 8 or 24 */
  uint64_t BytesWritten; /* running total of output bytes */
  uint32_t Error;        /* 1 once a frame or sound write failed (or, in OGFileClose, the
                            completion of the file); never cleared */
  uint32_t CompressionChosen; /* AVI: the compression choice was confirmed */
  MessageCallback Callback;
  QOVOFlic* Flic;     /* kind OGFILE_KIND_FLIC */
  ImageDesc Image;    /* still kinds: the picture handed to the image layer's writers */
  int32_t ImagePitch; /* negative: the picture's rows run upwards in Image */
  uint8_t* ImageTop;  /* the top row of the picture inside Image */
  /* AVI output. */
  void* AviFile;
  void* VideoStream;        /* compressed stream when one was made, else the plain one */
  void* UncompressedStream; /* kept for release when a compressed stream wraps it */
  int32_t DibPitch;         /* negative: -(((bits x width + 31) / 32) x 4) */
  uint8_t* DibTop;          /* the top row of the bottom-up bitmap */
  QOVRgbQuad* DibColours;   /* 256 colour entries after the bitmap header (8-bit frames) */
  uint8_t* DibBlock;        /* bitmap header, colour table (8-bit), bitmap bits */
  void* SoundStream;
  uint32_t SoundTotal;       /* bytes of sound for the expected length */
  uint32_t SoundRemaining;   /* SoundTotal minus bytes submitted */
  uint32_t SoundSubmitted;   /* bytes submitted so far */
  uint32_t SoundSubmissions; /* OGFilePutSound calls so far */
  uint32_t SoundLead;        /* bytes of the initial lead (three quarters of a second) */
  uint32_t SoundPosition;    /* sample frames written so far */
  OGWaveFormat SoundFormat;
  uint32_t JPEGQuality; /* kind OGFILE_KIND_JPEG: 1-100 */
  /* Numbered still names: the name is cut at StemLength bytes and the number,
     padded to NumberDigits digits, goes in front of the extension. With
     NumberDigits 0 every file is OutputName itself. */
  uint32_t StemLength;
  uint32_t NumberDigits;
  uint8_t Palette[768]; /* the latest colours of 8-bit frames (red, green, blue) */
  uint8_t* FlicFrame;   /* FLIC: frames repacked to the writer's row length, when the
                           caller's pitch differs from it */
  /* The first file a write failed on: the FLIC file or a still image ("" while
     none); the caller may read it. */
  char FailedFile[QOV_NAME_BYTES];
  /* Still images: the latest file written or tried ("" before the first); the
     caller may read it. */
  char LatestFile[QOV_NAME_BYTES];
} OGFile;

/* Creates an output handle.

   Arguments in order: owner window of boxes (may be NULL); output name; frame
   count (how many frames the caller expects; it sets the width of still-image
   numbers); rate numerator and denominator (frames per second = num / den);
   width and height in pixels; source pitch in pixels; message callback (NULL
   = silence); flags (OGFILE_DIALOG, OGFILE_REPLACE); pixel format (the
   GFILE_FORMAT_MASK bits of GFileOpen's flags: 0 = 32-bit frames, 1-7 =
   8-bit frames with a palette).

   The extension (compared without regard to ASCII case, exactly) chooses the
   kind: ".flc" or none with 8-bit frames FLIC; ".avi" AVI; ".bmp", ".jpg",
   ".png", ".tga" (always 24-bit), ".tif", and with 8-bit frames ".pcx" and
   ".gif" still images. Still images are named <name><number><.ext> with the
   number zero-padded to 1-5 digits by the frame count (none for 0 or 1
   frames, 5 from 10000 on); JPEG quality comes from the profile key
   "JPEGLevel" of section "QOV Video Tools" (default 100). An AVI file takes
   its compressor (full frames, or Motion-JPEG with a quality) from
   OGFilePresetCompression, else from a choice question (on a terminal it is
   asked; without one it is "AVICompressor" = raw|mjpeg and "AVIQuality" of
   that section, else full frames; "Cancel" fails the create). Past 1 GB an
   AVI file goes on in extended (RIFF AVIX) segments.

   Unless OGFILE_REPLACE is set, an existing output file is replaced only
   after overwrite() said yes; for still images every numbered name of the
   expected frames is looked for (in one listing of the folder), and when
   several exist one question "N files exist, replace them?" (default No)
   stands for them all. A no sends code 3 with an empty text. Returns the handle, or NULL after code
   3 or one of these with code 2: "Unsupported output file type or color depth." (not with
   OGFILE_DIALOG), "Error creating the output flic.", "Out of memory.", "Error creating the output
   AVI file." (the file or its compressor could not be made, or the compression choice was
   cancelled), "Output file name is too long." (names of
   QOV_NAME_BYTES (4096) bytes or more, numbered names and the FLIC name with its added ".flc"
   included). */
QOV_API OGFile* OGFileCreate(QOVWindow owner, const char* name, uint32_t frameCount,
                             uint32_t rateNum, uint32_t rateDen, uint32_t width, uint32_t height,
                             int32_t sourcePitch, MessageCallback callback, uint32_t flags,
                             uint32_t pixelFormat);

/* Writes one frame: Height rows of SourcePitch pixels from `pixels` (the top
   row), 4 bytes per pixel (blue, green, red, alpha; alpha is dropped) or 1
   palette index per pixel with `palette` (768 bytes of red, green, blue;
   ignored for 32-bit frames; NULL keeps the previous colours). Still images
   go to the next numbered file; FLIC frames need a pitch of the width rounded
   up to a multiple of 4 to be passed through without a copy. A failed write
   sets Error and FailedFile (once), and later frames are still written; the
   callback hears of it when the handle is closed. NULL does nothing. */
QOV_API void OGFilePut(OGFile* o, const void* pixels, const uint8_t* palette);

/* AVI output: bytes of sound (rate, bits per sample, channels as in the
   first call) wanted before the next frame. 0 for every other kind and for
   NULL. */
QOV_API uint32_t OGFilePutSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels);

/* AVI output: writes `bytes` bytes of PCM sound. Nothing for other kinds. */
QOV_API void OGFilePutSound(OGFile* o, const void* data, uint32_t bytes);

/* AVI output: presets the compression choice of the next creates instead of
   asking: compressor "raw" (full frames) or "mjpeg" (Motion-JPEG at
   `quality`, 1-100, clamped). NULL asks again. Returns 1, or 0 for an
   unknown compressor (the preset is then left as it was). */
QOV_API uint8_t OGFilePresetCompression(const char* compressor, int32_t quality);

/* Finishes the output (FLIC: the rest of the buffered frames, the loop frame
   and the completed header, then the file is put on disk and closed), frees
   the handle and everything it owns, and returns the bytes that are on disk:
   the FLIC file's size, the AVI file's size, or the sum of the still images'
   sizes. When any write failed, a frame's or one of the close's, the
   callback gets code 2 with "Error writing the output file NAME." once,
   NAME being the FLIC file or the first still image that failed; the files
   are left as they are (a FLIC file then is incomplete; still images from
   the one named on may be cut or missing), and the result counts what they
   hold. 0 for NULL. */
QOV_API uint64_t OGFileClose(OGFile* o);

QOV_END_DECLS

#endif
