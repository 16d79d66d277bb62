/* qovcopy INPUT OUTPUT: reads every frame of any picture source the library
   opens (a still, a numbered sequence such as shot????.png*1-3, a .lst list, a
   FLIC animation, ...) and writes the frames to OUTPUT, whose extension
   chooses the kind: .flc for a FLIC animation, or .bmp .png .jpg .tga .tif
   .pcx .gif for numbered stills. An existing OUTPUT is replaced.
   Exit status 0 on success, 1 on failure. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "qovutil.h"

static int failed = 0;

/* Every open and read reports through this: errors (code 2) and warnings
   (code 4) go to stderr, progress (0, 1) is ignored and never cancels. */
static uint8_t on_message(const char* text, int32_t code) {
  if (code == 2) failed = 1;
  if ((code == 2 || code == 4) && text && *text) fprintf(stderr, "qovcopy: %s\n", text);
  return 0;
}

/* FLIC, PCX and GIF take 8-bit frames with a palette; the rest 32-bit ones. */
static uint32_t format_for(const char* output) {
  const char* ext = strrchr(output, '.');
  if (!ext || strchr(ext, '/')) return 1; /* no extension: FLIC */
  if (!strcasecmp(ext, ".flc") || !strcasecmp(ext, ".pcx") || !strcasecmp(ext, ".gif")) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: qovcopy INPUT OUTPUT\n");
    return 1;
  }
  const char* input = argv[1];
  const char* output = argv[2];
  const uint32_t format = format_for(output);

  /* Source size, rate and frame range as they are; 8-bit frames get one
     palette for every 65536 frames over all 256 entries. */
  GFile* g = GFileOpen(input, format, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, NULL,
                       "Converting", on_message);
  if (!g) {
    if (!failed) fprintf(stderr, "qovcopy: cannot open %s\n", input);
    return 1;
  }
  OGFile* o =
      OGFileCreate(NULL, output, g->OutFrames, g->OutRateNum, g->OutRateDen, g->WindowWidth,
                   g->WindowHeight, (int32_t)g->WindowWidth, on_message, OGFILE_REPLACE, format);
  if (!o) {
    if (!failed) fprintf(stderr, "qovcopy: cannot create %s\n", output);
    GFileClose(g);
    return 1;
  }

  /* Frames without median, softening or contrast; brightness 100 %, gamma 1. */
  uint32_t frames = 0;
  while (frames < g->OutFrames && GFileGet(g, 0, 0, 0, 100, 1.0f, 0)) {
    OGFilePut(o, g->OutBuffer, g->TrueColour ? NULL : g->Palette);
    ++frames;
  }
  const int complete = frames == g->OutFrames && !o->Error;
  /* The close writes what is left and reports a failure through on_message. */
  const uint64_t bytes = OGFileClose(o);
  GFileClose(g);
  if (!complete || failed) {
    fprintf(stderr, "qovcopy: failed after %u frames\n", (unsigned)frames);
    return 1;
  }
  printf("%u frames, %llu bytes\n", (unsigned)frames, (unsigned long long)bytes);
  return 0;
}
