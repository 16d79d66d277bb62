/* Graphics-input switches of the suite's command lines. */
#ifndef QOVUTIL_GSWITCHES_H
#define QOVUTIL_GSWITCHES_H

#include "api.h"

/* Takes every graphics-input switch out of `line` (in place) and stores its
   value, already in the form GFileOpen and GFileGet take. A null output means
   its switch is not looked for and stays in the line; the rate pairs are read
   only when both pointers are given, and /I only together with /Q.

     /Z /;  flags        open-flags word (format, alpha, filter, deinterlace); 0
     /F     playRate     timing rate, fraction or period (see below); 0/0
     /A     outRate      output rate, same reading; 0/0
     /~ /: /{ /} /$      plain integers for the calling program; 0
     /[     brightness   integer; 100
     /]     gamma        n/d stored as the exponent d/n; 1.0
     /( /)  width height size value: pixels, -1 keeps the aspect ratio,
                         -k becomes -1000 - 1000*k (k times the source); 0
     /X /Y /W /H         window origin and size; 0
     /S /E  first last   frame range; 0
     /U     paletteInterval  frames per palette, 0 or above 65536 -> 65536
     /Q     paletteCount     palette entries, 0 or above 256 -> 256
     /I     paletteFirst     first entry, (256 - Q) / 2 by default, at most 256 - Q
     /D /T  dSwitch tSwitch  low 8 bits of an integer; 0
     /&     paletteImage     text value; empty. The buffer must hold the value.

   Rates: a positive value is frames per second as written (/F29.97 = 2997/100);
   a negative value is a frame period, in milliseconds down to -1500 and in
   1/100000 s below that (/F-40 = 25/1, /F-6666 = 50000/3333). No result. */
QOV_API void GFileCommandLine(char* line, uint32_t* flags, uint32_t* playRateNum,
                              uint32_t* playRateDen, uint32_t* outRateNum, uint32_t* outRateDen,
                              int32_t* tilde, int32_t* colon, int32_t* openBrace,
                              int32_t* brightness, float* gamma, int32_t* closeBrace,
                              int32_t* width, int32_t* height, int32_t* x, int32_t* y,
                              int32_t* windowWidth, int32_t* windowHeight, int32_t* first,
                              int32_t* last, uint32_t* paletteInterval, uint32_t* paletteFirst,
                              uint32_t* paletteCount, int32_t* dollar, uint8_t* dSwitch,
                              uint8_t* tSwitch, char* paletteImage);

#endif
