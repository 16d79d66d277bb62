// qovconv INPUT OUTPUT [switches]: the typical run of the suite. Opens any
// picture source, delivers its frames through the graphics input switches
// (scaling, window, range, rates, filters, 8-bit palettes) and writes them as
// a FLIC animation or numbered still images, with progress and Cancel.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qovutil.h"

namespace {

std::atomic<bool> cancelled{false};
bool failed = false;
bool declined = false;

void onCancel() {
  cancelled = true;
}

uint8_t onMessage(const char* text, int32_t code) {
  switch (code) {
    case 0:
    case 1:
      if (text) StatusSet(text);
      StatusCheck();
      return cancelled ? 1 : 0;
    case 2:
      failed = true;
      if (text && *text) std::fprintf(stderr, "qovconv: %s\n", text);
      return 0;
    case 3:
      declined = true;
      return 0;
    default:
      if (text && *text) std::fprintf(stderr, "qovconv: warning: %s\n", text);
      return 0;
  }
}

void usage(FILE* out) {
  std::fprintf(
      out,
      "usage: qovconv INPUT OUTPUT [switches]\n"
      "Converts any picture source the QOV library reads (stills, numbered\n"
      "sequences such as shot????.png, .lst lists, FLIC, RLA, raw frames) into\n"
      "a FLIC animation (.flc) or numbered still images (.bmp .jpg .png .tga\n"
      ".tif .pcx .gif; several frames give name000.ext, name001.ext, ...).\n"
      "\n"
      "Switches (a slash, a letter, a value right behind it):\n"
      "  /Sn /En      first and last frame (1-based)\n"
      "  /(w /)h      scaled width and height: pixels, -1 keeps the aspect,\n"
      "               -0.5 half the source size, -2 twice it\n"
      "  /Xn /Yn /Wn /Hn  window origin and size in the scaled picture\n"
      "  /Fr /Ar      timing and output frame rates (29.97, 30000;1001, or\n"
      "               negative: a period in milliseconds)\n"
      "  /Zn          format: 0 32-bit, 1-7 8-bit with palette mode n-1;\n"
      "               +100 triangle filter, +200 box filter, +1000 keep alpha\n"
      "  /;n          deinterlace: 1 even rows, 2 odd rows, +8 blend\n"
      "  /Un /In /Qn  frames per palette, first entry and entries of 8-bit palettes\n"
      "  /&file       take the palette from this image\n"
      "  /[n          brightness in percent (100)     /]g  gamma (/]2 = 0.5)\n"
      "  /~n          contrast 0-128                   /:n  threshold\n"
      "  /{n          soften (1/256 %%, high 16 bits vertical)\n"
      "  /}n          palette entries reserved for changes\n"
      "  /$n          static colours (0 kept, 1 written, 2 none)\n"
      "  /Dn          3x3 median when nonzero          /Tn  pre-dither 0 auto, 1, 2 never\n"
      "A later /-c cancels an earlier /c. FLIC, PCX and GIF output are 8-bit:\n"
      "without /Z they take palettes made from the pictures.\n"
      "Exit status 0 on success, 1 on failure or cancel, 2 for bad usage.\n");
}

// True when the output kind takes only 8-bit frames.
bool needsPalette(const char* output) {
  const char* ext = HasExtension(output);
  if (!ext) return true;  // no extension: FLIC
  for (const char* e : {".flc", ".pcx", ".gif"})
    if (strcasecmp(ext, e) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc < 3) {
    usage(stderr);
    return 2;
  }
  const char* input = argv[1];
  const char* output = argv[2];

  // Switches come as separate arguments; file names never go through the
  // switch parser.
  std::string line;
  for (int i = 3; i < argc; ++i)
    (line += ' ') += argv[i];
  std::string buffer(line.size() + 1, '\0');
  std::memcpy(buffer.data(), line.c_str(), line.size() + 1);
  std::string paletteImage(buffer.size() + 1, '\0');

  RemoveMinusSwitches(buffer.data());
  uint32_t flags = 0, playNum = 0, playDen = 0, outNum = 0, outDen = 0;
  int32_t contrast = 0, threshold = 0, soften = 0, brightness = 100, reserve = 0;
  float gamma = 1.0f;
  int32_t width = 0, height = 0, x = 0, y = 0, windowWidth = 0, windowHeight = 0, first = 0,
          last = 0, staticColours = 0;
  uint32_t interval = 0, paletteFirst = 0, paletteCount = 0;
  uint8_t median = 0, preDither = 0;
  GFileCommandLine(buffer.data(), &flags, &playNum, &playDen, &outNum, &outDen, &contrast,
                   &threshold, &soften, &brightness, &gamma, &reserve, &width, &height, &x, &y,
                   &windowWidth, &windowHeight, &first, &last, &interval, &paletteFirst,
                   &paletteCount, &staticColours, &median, &preDither, paletteImage.data());
  Trim(buffer.data());
  if (buffer[0]) {
    std::fprintf(stderr, "qovconv: unknown switch or argument: %s\n", buffer.c_str());
    return 2;
  }
  if ((flags & GFILE_FORMAT_MASK) == 0 && needsPalette(output)) flags |= 1;

  StatusInit(nullptr, nullptr, 1);
  const std::string title = std::string(input) + " -> " + output;
  StatusOpen("qovconv", title.c_str(), onCancel);
  if (!CheckForDup(input, output)) {
    StatusClose(0);
    return 1;
  }

  GFile* g = GFileOpen(input, flags, playNum, playDen, outNum, outDen, width, height, x, y,
                       static_cast<uint32_t>(windowWidth), static_cast<uint32_t>(windowHeight),
                       static_cast<uint32_t>(first), static_cast<uint32_t>(last), interval,
                       paletteFirst, paletteCount, static_cast<uint32_t>(reserve),
                       static_cast<uint32_t>(staticColours), preDither,
                       paletteImage[0] ? paletteImage.c_str() : nullptr, "Converting", onMessage);
  if (!g) {
    if (!failed) std::fprintf(stderr, "qovconv: cannot open %s\n", input);
    StatusClose(0);
    return 1;
  }
  OGFile* o = OGFileCreate(StatusGetHWND(), output, g->OutFrames, g->OutRateNum, g->OutRateDen,
                           g->WindowWidth, g->WindowHeight, static_cast<int32_t>(g->WindowWidth),
                           onMessage, 0, flags & GFILE_FORMAT_MASK);
  if (!o) {
    if (declined)
      std::fprintf(stderr, "qovconv: %s exists; not overwritten\n", output);
    else if (!failed)
      std::fprintf(stderr, "qovconv: cannot create %s\n", output);
    GFileClose(g);
    StatusClose(0);
    return 1;
  }

  uint32_t written = 0;
  bool ok = true;
  while (written < g->OutFrames) {
    if (!GFileGet(g, median, static_cast<uint32_t>(soften), static_cast<uint32_t>(contrast),
                  static_cast<uint32_t>(brightness), gamma, static_cast<uint32_t>(threshold))) {
      ok = false;
      break;
    }
    OGFilePut(o, g->OutBuffer, g->TrueColour ? nullptr : g->Palette);
    ++written;
  }
  const bool writeError = o->Error != 0;
  char description[sizeof o->Description];
  std::memcpy(description, o->Description, sizeof description);
  const uint64_t bytes = OGFileClose(o);
  GFileClose(g);
  StatusClose(0);

  if (cancelled) {
    std::fprintf(stderr, "qovconv: cancelled after %u frames\n", written);
    return 1;
  }
  if (!ok || writeError || failed) {
    if (writeError) std::fprintf(stderr, "qovconv: error writing %s\n", output);
    return 1;
  }
  std::printf("qovconv: %u frames, %" PRIu64 " bytes: %s\n", written, bytes, description);
  return 0;
}
