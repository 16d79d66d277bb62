// qovinfo INPUT: shows what the library sees in a file - the kind of picture
// source, its size, depth, alpha, frame rate, frame count and file size - and
// then its sound: kind, rate, sample size, channels and length.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qovutil.h"

namespace {

std::string lastError;

uint8_t onMessage(const char* text, int32_t code) {
  if (code == 2 && text) lastError = text;
  if (code == 4 && text) std::fprintf(stderr, "qovinfo: warning: %s\n", text);
  return 0;
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: qovinfo INPUT\n"
               "Shows what the QOV library sees in a picture source: kind, source size,\n"
               "depth, alpha, frame rate, frames and file size; then what it sees of the\n"
               "sound: kind, sample rate, bits, channels, bytes and seconds.\n"
               "Exit status 0 when the file opens as pictures or as sound, 1 when it\n"
               "opens as neither, 2 for bad usage.\n");
}

void showPictures(const GFile* g) {
  const char* typeName = g->TypeName[0] ? g->TypeName : "raw frame file";
  std::printf("file:       %s\n", g->Name);
  std::printf("kind:       %u (%s)\n", g->Kind, typeName);
  std::printf("size:       %u x %u\n", g->SourceWidth, g->SourceHeight);
  std::printf("depth:      %u bits\n", g->NativeDepth);
  std::printf("alpha:      %s\n", g->HasAlpha ? "yes" : "no");
  std::printf("sound:      %s\n", g->HasSound ? "yes" : "no");
  std::printf("rate:       %u/%u frames per second\n", g->SourceRateNum, g->SourceRateDen);
  std::printf("frames:     %u\n", g->AllFrames);
  std::printf("file size:  %" PRIu64 " bytes\n", g->FileSize);
}

// The sound lines; a file without sound says so.
void showSound(const SFile* s) {
  if (!s) {
    std::printf("sound kind: no sound\n");
    return;
  }
  std::printf("sound kind: %u (%s)\n", s->Kind, s->TypeName);
  std::printf("sound rate: %u Hz\n", s->SrcRate);
  std::printf("sound bits: %u\n", s->SrcBits);
  std::printf("channels:   %u\n", s->SrcChannels);
  std::printf("sound data: %" PRIu64 " bytes\n", s->Total);
  const double seconds =
      static_cast<double>(s->Total) / (static_cast<double>(s->SrcRate) * s->SrcFrameBytes);
  std::printf("duration:   %.3f seconds\n", seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc != 2) {
    usage(stderr);
    return 2;
  }
  const char* name = argv[1];
  GFile* g = GFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                       nullptr, onMessage);
  const std::string pictureError = lastError;
  SFile* s = SFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, onMessage);
  if (!g && !s) {
    std::fprintf(
        stderr, "qovinfo: %s\n",
        pictureError.empty() ? (std::string("cannot open ") + name).c_str() : pictureError.c_str());
    return 1;
  }
  if (g)
    showPictures(g);
  else
    std::printf("file:       %s\nkind:       no pictures\n", s->Name);
  showSound(s);
  GFileClose(g);
  SFileClose(s);
  return 0;
}
