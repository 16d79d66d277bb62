// movie_read MOVIE: opens MOVIE with GFileOpen (32-bit output at its own
// size) and pulls every frame with GFileGet, as a whole process, so that a
// benchmark can time it beside gst-launch-1.0 decoding the same file.
// Prints the number of frames delivered.
#include <cstdio>

#include "qovutil.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: movie_read MOVIE\n");
    return 2;
  }
  GFile* g = GFileOpen(argv[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2, nullptr,
                       nullptr, nullptr);
  if (!g) {
    std::fprintf(stderr, "movie_read: cannot open %s\n", argv[1]);
    return 1;
  }
  uint32_t delivered = 0;
  while (delivered < g->Frames && GFileGet(g, 0, 0, 0, 100, 1.0f, 0))
    ++delivered;
  std::printf("%u\n", delivered);
  GFileClose(g);
  return delivered == 0 ? 1 : 0;
}
