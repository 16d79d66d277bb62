/* What the media framework sees in a movie or sound file, for tools that show
   it: the container, each stream's codec and the element that decodes it,
   and the decoders the file needs that this build lacks. */
#ifndef QOVUTIL_MOVIE_H
#define QOVUTIL_MOVIE_H

#include "api.h"

QOV_BEGIN_DECLS

#define QOV_MOVIE_INFO_STREAMS 8 /* streams described; the rest are counted */
#define QOV_MOVIE_TEXT 64        /* bytes of each text field, NUL included */

typedef struct QOVMovieStreamInfo {
  char Kind[16];                 /* "video", "audio", or another family ("text") */
  char Codec[QOV_MOVIE_TEXT];    /* "VP8", "Vorbis", "H.264", "Uncompressed I420" */
  char Decoder[QOV_MOVIE_TEXT];  /* the element that decodes it; "" when none does */
  uint32_t Width, Height;        /* coded picture size; 0 when unknown */
  uint32_t RateNum, RateDen;     /* coded frame rate; 0/0 when the stream gives none */
  uint32_t SampleRate, Channels; /* coded sound format; 0 when unknown */
} QOVMovieStreamInfo;

typedef struct QOVMovieInfo {
  char Container[QOV_MOVIE_TEXT]; /* "WebM", "Ogg", "Audio Video Interleave" */
  uint32_t StreamCount;           /* all streams; the first QOV_MOVIE_INFO_STREAMS are described */
  QOVMovieStreamInfo Streams[QOV_MOVIE_INFO_STREAMS];
  /* The first decoder the file needs and this build lacks, as a codec and
     a kind ("H.264 video"); "" when nothing is missing. */
  char Missing[QOV_MOVIE_TEXT];
} QOVMovieInfo;

/* Describes the movie or sound file `name` as the media framework plays it.
   Only files whose first bytes look like a movie, sound or picture
   container are handed to it. Returns 1 when a stream plays (video, else
   sound), or 0 with *info zeroed apart from Missing, which names a lacking
   decoder when that is why nothing plays. */
QOV_API uint8_t QOVMovieInfoGet(const char* name, QOVMovieInfo* info);

QOV_END_DECLS

#endif
