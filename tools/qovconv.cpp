// qovconv [options] INPUT OUTPUT [switches]: the typical run of the suite.
// Opens any picture source, delivers its frames through the graphics input
// switches (scaling, window, range, rates, filters, 8-bit palettes; long
// options stand for the common ones) and writes them as a FLIC animation or
// numbered still images, or as an AVI file with the input's sound, with
// progress and Cancel. An OUTPUT ending in .wav
// takes the input's sound instead, converted by the sound input switches, as
// a PCM WAV file.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conv_arguments.h"
#include "open_failure.h"
#include "qovutil.h"
#include "run_outputs.h"
#include "sequence_range.h"
#include "tool_output.h"
#include "wav_writer.h"

namespace {

std::atomic<bool> cancelled{false};
// SIGINT or SIGTERM, once one arrived: the run stops as if cancelled.
volatile std::sig_atomic_t signalled = 0;
// The signal a cancelled run ends with, once its output is gone: the one
// that stopped it, else SIGINT for a Cancel (as a shell expects of a program
// the user interrupted).
int endingSignal = 0;
qovtools::ConvArguments args;
qovtools::RunOutputs outputs;
bool failed = false;
bool declined = false;
// When set, failure messages name it: the sound input's own messages do not
// say which file they are about.
const char* messageSubject = nullptr;
// Set while the picture output is closed: a failure it reports is kept for
// the one line that also says what became of the output, not printed.
bool closingOutput = false;
std::string closeFailure;
// The last failure the library reported: an open failure that names a file
// gets a second line saying why.
std::string lastFailure;

void onCancel() {
  cancelled = true;
}

void onSignal(int signal) {
  signalled = signal;
}

// SIGINT and SIGTERM stop the run cleanly. A signal ignored when the program
// started (a shell's background job) stays ignored. On a terminal the status
// window takes Ctrl-C over while it is open: it asks first.
void catchSignals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
  }
}

bool stopRequested() {
  return cancelled || signalled != 0;
}

// What a stopped run returns, its outputs removed: the signal to end with is
// raised by main once standard output is flushed.
int endStopped() {
  endingSignal = signalled != 0 ? static_cast<int>(signalled) : SIGINT;
  return 128 + endingSignal;
}

uint8_t onMessage(const char* text, int32_t code) {
  switch (code) {
    case 0:
    case 1:
      if (text && !args.quiet) StatusSet(text);
      StatusCheck();
      return stopRequested() ? 1 : 0;
    case 2:
      failed = true;
      if (closingOutput) {
        if (text && *text && closeFailure.empty()) closeFailure = text;
        return 0;
      }
      // As a message of the status window, which starts on a line of its own
      // below the progress line: "qovconv: <text>".
      if (text && *text) {
        lastFailure = text;
        const std::string line = messageSubject ? std::string(messageSubject) + ": " + text : text;
        StatusMessageTitle(line.c_str(), "qovconv", 1);
      }
      return 0;
    case 3:
      declined = true;
      return 0;
    default:
      if (text && *text)
        StatusMessageTitle((std::string("warning: ") + text).c_str(), "qovconv", 0);
      return 0;
  }
}

void usage(FILE* out) {
  std::fprintf(
      out,
      "usage: qovconv [options] INPUT OUTPUT [switches]\n"
      "Converts any picture source the QOV library reads (stills, numbered\n"
      "sequences such as shot????.png, .lst lists, FLIC, RLA, raw frames) into\n"
      "an AVI file with the input's sound (.avi), a FLIC animation (.flc) or\n"
      "numbered still images (.bmp .jpg .png .tga\n"
      ".tif .pcx .gif; several frames give name000.ext, name001.ext, ...).\n"
      "OUTPUT needs an extension; '-' names no file here (./- does).\n"
      "A numbered name without a range (shot????.png) takes the files present,\n"
      "from the lowest number through the last one before a gap.\n"
      "\n"
      "Options, anywhere on the line (--opt VALUE or --opt=VALUE), and the\n"
      "switch each stands for (give one or the other, not both):\n"
      "  --first N          /SN      first frame (1-based)\n"
      "  --last N           /EN      last frame (not before the first)\n"
      "  --size WxH         /(W /)H  scaled size: pixels, -1 keeps the aspect,\n"
      "                              -0.5 half the source size, -2 twice it\n"
      "  --window X,Y,WxH   /XX /YY /WW /HH  window in the scaled picture\n"
      "  --fps R            /FR      timing rate (29.97, 30000;1001, or negative:\n"
      "                              a period in milliseconds); above 0 and at\n"
      "                              most 1000 frames a second\n"
      "  --out-fps R        /AR      output frame rate, read the same way\n"
      "  --colours N        /QN      entries of 8-bit palettes (1-256)\n"
      "  --palette FILE     /&FILE   take the palette from this image\n"
      "                              (either one, without /Z, makes a .bmp, .png,\n"
      "                              .tif or .avi output 8-bit; .jpg and .tga\n"
      "                              refuse it)\n"
      "  --brightness V     /[V      brightness in percent (100)\n"
      "  --gamma V          /]V      gamma (2 gives the exponent 0.5)\n"
      "  --deinterlace      /;1      keep the even rows\n"
      "  --filter F                  scaling filter: mitchell (the default),\n"
      "                              triangle (/Z+100) or box (/Z+200)\n"
      "  --codec raw|mjpeg           AVI output: full frames or Motion-JPEG\n"
      "                              (else asked, or taken from qov.ini)\n"
      "  --quality N                 Motion-JPEG quality 1-100 (default 90)\n"
      "  --sound FILE                AVI output: the sound of FILE instead of INPUT's\n"
      "  -y, --yes                   replace existing outputs without asking\n"
      "      --strict                stop at the first frame or sound that cannot\n"
      "                              be read, instead of going on without it\n"
      "  -q, --quiet                 show no progress\n"
      "  -h, --help                  this text\n"
      "  -V, --version               the version\n"
      "Short flags may be run together (-yq); after -- no word is an option.\n"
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
      "\n"
      "An OUTPUT ending in .wav (any case) takes the input's sound instead: a WAV\n"
      "or headerless PCM file, a .lst list or numbered sequence of sound files\n"
      "(played one after another), or a movie's sound track, written as a PCM\n"
      "WAV file. The switches are then the sound ones (of the options, only\n"
      "-y, -q, -h, -V and their long forms, and --strict, apply):\n"
      "  /Rn          sample rate in Hz (the source's when absent)\n"
      "  /Bn          bits per sample: 8 or 16       /Cn  channels: 1 or 2\n"
      "  /Sn /En      start and end in milliseconds; for a movie -n is frame n\n"
      "  /Tn          sound track of a movie\n"
      "  /Yn          headerless input: 1 8-bit mono, 2 8-bit stereo, 3 16-bit\n"
      "               mono, 4 16-bit stereo, with /Dn its rate (11025) and /Kn\n"
      "               the header bytes to skip; or a raw format word\n"
      "               (rate x 8, +1 stereo, +2 16-bit) taken as it is\n"
      "\n"
      "An input that does not open gets a second line saying why: the system's\n"
      "error, or what the file is when this build does not read it.\n"
      "\n"
      "A frame that cannot be read is replaced by the previous picture, and sound\n"
      "that cannot be read ends the sound; the run then says so and ends with\n"
      "status 3. A failed, cancelled or stopped run removes what it wrote.\n"
      "\n"
      "Exit status: 0 success; 1 failure while working (opening, reading or\n"
      "writing; an input none of whose frames could be read; damaged input with\n"
      "--strict); 2 bad usage; 3 finished with damaged input (frames or sound\n"
      "that could not be read). A run cancelled or stopped by SIGINT ends as\n"
      "interrupted by SIGINT (130 in a shell), one stopped by SIGTERM as by\n"
      "SIGTERM (143).\n");
}

// True when the output kind takes only 8-bit frames.
bool needsPalette(const char* output) {
  const char* ext = HasExtension(output);
  if (!ext) return true;  // no extension: FLIC
  for (const char* e : {".flc", ".pcx", ".gif"})
    if (strcasecmp(ext, e) == 0) return true;
  return false;
}

// The one line for a picture output that a write failed on. Every file the
// run wrote is removed: a FLIC file is incomplete, and of still images a
// part of the sequence is no result either.
// single: the output is one file (FLIC, AVI), not a run of still images.
void reportFailedOutput(const char* output, bool single, const std::string& message) {
  std::string line = message.empty() ? std::string("error writing ") + output : message;
  const size_t removed = outputs.removeAll();
  if (single)
    line += removed ? " The incomplete file was removed." : " The file is incomplete.";
  else if (removed == 1)
    line += " The still image written was removed.";
  else if (removed > 1)
    line += " The " + std::to_string(removed) + " still images written were removed.";
  std::fprintf(stderr, "qovconv: %s\n", line.c_str());
}

// The status window and the duplicate check both paths begin with. False
// (the window closed again) when the output names the input.
bool openStatus(const char* input, const char* output) {
  StatusInit(nullptr, nullptr, 1);
  const std::string title = std::string(input) + " -> " + output;
  StatusOpen("qovconv", title.c_str(), onCancel);
  if (CheckForDup(input, output)) return true;
  StatusClose(0);
  return false;
}

// True when the output is a WAV file: the sound path.
bool isWaveOutput(const char* output) {
  const char* ext = HasExtension(output);
  return ext && strcasecmp(ext, ".wav") == 0;
}

int convertPictures(const char* input, const char* output, char* line) {
  std::string paletteImage(std::strlen(line) + 2, '\0');
  uint32_t flags = 0, playNum = 0, playDen = 0, outNum = 0, outDen = 0;
  int32_t contrast = 0, threshold = 0, soften = 0, brightness = 100, reserve = 0;
  float gamma = 1.0f;
  int32_t width = 0, height = 0, x = 0, y = 0, windowWidth = 0, windowHeight = 0, first = 0,
          last = 0, staticColours = 0;
  uint32_t interval = 0, paletteFirst = 0, paletteCount = 0;
  uint8_t median = 0, preDither = 0;
  GFileCommandLine(line, &flags, &playNum, &playDen, &outNum, &outDen, &contrast, &threshold,
                   &soften, &brightness, &gamma, &reserve, &width, &height, &x, &y, &windowWidth,
                   &windowHeight, &first, &last, &interval, &paletteFirst, &paletteCount,
                   &staticColours, &median, &preDither, paletteImage.data());
  Trim(line);
  if (line[0]) {
    std::fprintf(stderr, "qovconv: unknown switch or argument: %s\n", line);
    return 2;
  }
  if (args.filterFlags) flags = (flags & ~(GFILE_FILTER1 | GFILE_FILTER2)) | *args.filterFlags;
  if (args.paletteImage) paletteImage = *args.paletteImage;
  qovtools::PictureChoices choices{first,
                                   last,
                                   playNum,
                                   playDen,
                                   outNum,
                                   outDen,
                                   paletteCount,
                                   paletteImage[0] != 0,
                                   flags & GFILE_FORMAT_MASK};
  const std::string choiceError = qovtools::checkPictureChoices(choices, output);
  if (!choiceError.empty()) {
    std::fprintf(stderr, "qovconv: %s\n", choiceError.c_str());
    return 2;
  }
  flags = (flags & ~GFILE_FORMAT_MASK) | choices.format;
  if ((flags & GFILE_FORMAT_MASK) == 0 && needsPalette(output)) flags |= 1;

  if (!openStatus(input, output)) return 1;

  GFile* g = GFileOpen(input, flags, playNum, playDen, outNum, outDen, width, height, x, y,
                       static_cast<uint32_t>(windowWidth), static_cast<uint32_t>(windowHeight),
                       static_cast<uint32_t>(first), static_cast<uint32_t>(last), interval,
                       paletteFirst, paletteCount, static_cast<uint32_t>(reserve),
                       static_cast<uint32_t>(staticColours), preDither,
                       paletteImage[0] ? paletteImage.c_str() : nullptr, "Converting", onMessage);
  if (!g) {
    if (!failed) std::fprintf(stderr, "qovconv: cannot open %s\n", input);
    StatusClose(0);
    // "Error opening: NAME" names the file; another message says why itself.
    const std::string file = failed ? qovtools::nameInOpenError(lastFailure) : input;
    if (!file.empty()) qovtools::reportUnreadable("qovconv", file, qovtools::InputSide::kPictures);
    return 1;
  }
  // --quality alone means Motion-JPEG; without either the choice is asked.
  if (args.codec || args.quality)
    OGFilePresetCompression(args.codec.value_or("mjpeg").c_str(), args.quality.value_or(90));
  OGFile* o = OGFileCreate(StatusGetHWND(), output, g->OutFrames, g->OutRateNum, g->OutRateDen,
                           g->WindowWidth, g->WindowHeight, static_cast<int32_t>(g->WindowWidth),
                           onMessage, args.yes ? OGFILE_REPLACE : 0, flags & GFILE_FORMAT_MASK);
  if (!o) {
    // The question named the output itself, or (numbered stills) the files
    // its frames would replace.
    struct stat st {};
    if (declined && ::stat(output, &st) == 0)
      std::fprintf(stderr, "qovconv: %s exists; not overwritten\n", output);
    else if (declined)
      std::fprintf(stderr, "qovconv: the files %s would write exist; not overwritten\n", output);
    else if (!failed)
      std::fprintf(stderr, "qovconv: cannot create %s\n", output);
    GFileClose(g);
    StatusClose(0);
    return 1;
  }

  const bool flic = o->Kind == OGFILE_KIND_FLIC;
  const bool avi = o->Kind == OGFILE_KIND_AVI;
  if (flic) outputs.add(o->Flic->File->Name);
  if (avi) outputs.add(output);
  // An AVI output takes the input's sound too, when it has any: a source
  // without sound is no failure, so its open speaks to no one. A sound file
  // named with --sound must open.
  bool ok = true, strictStop = false;
  SFile* sound = nullptr;
  if (avi && args.sound) {
    messageSubject = args.sound->c_str();
    sound = SFileOpen(args.sound->c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, onMessage);
    messageSubject = nullptr;
    if (!sound) {
      if (!failed) std::fprintf(stderr, "qovconv: cannot open %s\n", args.sound->c_str());
      failed = true;
      ok = false;
    }
  } else if (avi) {
    sound = SFileOpen(input, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  }
  std::vector<uint8_t> soundBlock;

  uint32_t written = 0;
  while (ok && written < g->OutFrames && !stopRequested()) {
    if (!GFileGet(g, median, static_cast<uint32_t>(soften), static_cast<uint32_t>(contrast),
                  static_cast<uint32_t>(brightness), gamma, static_cast<uint32_t>(threshold))) {
      ok = false;
      break;
    }
    if (args.strict && g->FramesDamaged) {
      strictStop = true;
      break;
    }
    if (sound) {
      // The track leads the pictures by the amount the output asks for.
      const uint32_t want =
          OGFilePutSoundAmount(o, sound->OutRate, sound->OutBits, sound->OutChannels);
      soundBlock.resize(want);
      uint32_t got = 0;
      while (got < want && !sound->AtEnd) {
        const uint32_t n = SFileGet(sound, soundBlock.data() + got, want - got);
        if (n == 0) break;
        got += n;
      }
      OGFilePutSound(o, soundBlock.data(), got);
    }
    OGFilePut(o, g->OutBuffer, g->TrueColour ? nullptr : g->Palette);
    if (!flic && !avi) outputs.add(o->LatestFile);
    ++written;
  }
  const uint32_t damaged = g->FramesDamaged, sourceFrames = g->FramesRead;
  const std::string description = o->Description;
  bool writeError = o->Error != 0;
  if (sound) SFileClose(sound);
  closingOutput = true;
  const uint64_t bytes = OGFileClose(o);
  closingOutput = false;
  writeError = writeError || !closeFailure.empty();
  GFileClose(g);
  StatusClose(0);

  // A failed write comes first: even a cancelled run says what it left.
  if (writeError) {
    reportFailedOutput(output, flic || avi, closeFailure);
    return stopRequested() ? endStopped() : 1;
  }
  if (stopRequested()) {
    outputs.removeAll();
    std::fprintf(stderr, "qovconv: %s after %u frames; the output was removed\n",
                 signalled == SIGTERM ? "stopped" : "cancelled", written);
    return endStopped();
  }
  if (strictStop) {
    outputs.removeAll();
    std::fprintf(stderr, "qovconv: %s: frame %u could not be read; the output was removed\n", input,
                 sourceFrames);
    return 1;
  }
  if (!ok || failed) {
    outputs.removeAll();
    return 1;
  }
  if (sourceFrames > 0 && damaged >= sourceFrames) {
    outputs.removeAll();
    std::fprintf(stderr, "qovconv: %s: none of its frames could be read; no output was written\n",
                 input);
    return 1;
  }
  std::printf("qovconv: %u frames, %" PRIu64 " bytes: %s\n", written, bytes, description.c_str());
  if (damaged) {
    std::fprintf(stderr,
                 "qovconv: damaged input: %u of the %u frames read from %s could not be read "
                 "whole; the previous picture or what was read stands in for them\n",
                 damaged, sourceFrames, input);
    return 3;
  }
  return 0;
}

// Sound is moved in blocks of this many bytes (a whole number of frames of
// every delivered format).
constexpr uint32_t kSoundBlock = 64 * 1024;
// Reads in a row that deliver nothing (a list stepping over empty entries)
// before the input counts as stuck.
constexpr int kMaxEmptyReads = 1 << 16;

struct SoundSwitches {
  uint32_t rate = 0, bits = 0, channels = 0, track = 0, raw = 0, rawSkip = 0;
  int32_t start = 0, end = 0;
};

// The sound the open handle will deliver, in bytes, when it is known before
// reading: the source's bytes carried through the rate and format change.
uint64_t expectedSoundBytes(const SFile& s) {
  const unsigned __int128 frames =
      static_cast<unsigned __int128>(s.Total / s.SrcFrameBytes) * s.OutRate / s.SrcRate;
  const unsigned __int128 bytes = frames * s.OutFrameBytes;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

int convertSound(const char* input, const char* output, char* line) {
  SoundSwitches sw;
  SFileCommandLine(line, &sw.rate, &sw.bits, &sw.channels, &sw.start, &sw.end, &sw.track, &sw.raw,
                   &sw.rawSkip);
  Trim(line);
  if (line[0]) {
    std::fprintf(stderr, "qovconv: unknown switch or argument: %s\n", line);
    return 2;
  }
  // The sound input takes any other value as "the source's": said aloud here
  // rather than delivering another format than the one asked for.
  if (sw.bits != 0 && sw.bits != 8 && sw.bits != 16) {
    std::fprintf(stderr, "qovconv: /B takes 8 or 16, not %d\n", static_cast<int32_t>(sw.bits));
    return 2;
  }
  if (sw.channels > 2) {
    std::fprintf(stderr, "qovconv: /C takes 1 or 2, not %d\n", static_cast<int32_t>(sw.channels));
    return 2;
  }

  if (!openStatus(input, output)) return 1;
  messageSubject = input;
  SFile* s = SFileOpen(input, sw.rate, sw.bits, sw.channels, sw.start, sw.end, sw.track, sw.raw,
                       sw.rawSkip, 0, onMessage);
  messageSubject = nullptr;
  if (!s) {
    if (!failed) std::fprintf(stderr, "qovconv: cannot open %s\n", input);
    StatusClose(0);
    // The sound input's message names no file: the one it tried first is
    // looked at, unless it is a list that opens (whose entry then failed).
    const std::string file = qovtools::firstFileOf(input);
    const char* ext = HasExtension(file.c_str());
    if (!(ext && strcasecmp(ext, ".lst") == 0 && access(file.c_str(), R_OK) == 0))
      qovtools::reportUnreadable("qovconv", file, qovtools::InputSide::kSound);
    return 1;
  }

  std::string error;
  qovtools::WavWriter wav;
  if (expectedSoundBytes(*s) > qovtools::WavWriter::kMaxDataBytes + s->OutFrameBytes)
    error = std::string("the sound of ") + input + " passes the 4 GiB a WAV file can describe";
  else if (!args.yes && !overwrite(output, 0))
    error = std::string(output) + " exists; not overwritten";
  else if (!wav.create(output, s->OutRate, s->OutBits, s->OutChannels))
    error = wav.error();

  std::vector<uint8_t> block(kSoundBlock);
  int emptyReads = 0;
  while (error.empty() && !s->AtEnd) {
    // Progress reaches the status line through the callback; Cancel is
    // looked at here, between blocks.
    if (StatusCheck()) cancelled = true;
    if (stopRequested()) break;
    const uint32_t got = SFileGet(s, block.data(), kSoundBlock);
    if (got == 0) {
      if (s->ReadError) break;
      if (++emptyReads > kMaxEmptyReads)
        error = std::string("the sound of ") + input + " stopped before its end";
      continue;
    }
    emptyReads = 0;
    if (!wav.write(block.data(), got)) error = wav.error();
    if (args.strict && s->ReadError) break;
  }
  // Sound the source announced and could not give: what was read is kept,
  // unless nothing was or the run is strict.
  const bool damaged = s->ReadError != 0;
  if (error.empty() && damaged && args.strict)
    error = std::string(input) + ": its sound could not all be read; the output was removed";
  else if (error.empty() && damaged && wav.dataBytes() == 0)
    error = std::string(input) + ": none of its sound could be read; no output was written";
  const uint32_t rate = s->OutRate, bits = s->OutBits, channels = s->OutChannels;
  const uint64_t frames = wav.dataBytes() / s->OutFrameBytes;
  const uint64_t expectedFrames = expectedSoundBytes(*s) / s->OutFrameBytes;
  SFileClose(s);
  if (error.empty() && !stopRequested() && !wav.finish()) error = wav.error();
  wav.discard();  // a run that did not finish leaves no file
  StatusClose(0);

  if (!error.empty()) {
    std::fprintf(stderr, "qovconv: %s\n", error.c_str());
    return stopRequested() ? endStopped() : 1;
  }
  if (stopRequested()) {
    std::fprintf(stderr, "qovconv: %s after %" PRIu64 " sample frames; the output was removed\n",
                 signalled == SIGTERM ? "stopped" : "cancelled", frames);
    return endStopped();
  }
  std::printf("qovconv: %" PRIu64 " sample frames, %" PRIu64 " bytes: %u Hz %u-bit %s WAV\n",
              frames, wav.fileBytes(), rate, bits, channels == 1 ? "mono" : "stereo");
  if (damaged) {
    std::string line = "qovconv: damaged input: the sound of " + std::string(input) +
                       " could not all be read; it stops after " + std::to_string(frames);
    if (expectedFrames > frames) line += " of " + std::to_string(expectedFrames);
    std::fprintf(stderr, "%s sample frames\n", line.c_str());
    return 3;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  args = qovtools::parseConvArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    usage(stdout);
    return 0;
  }
  if (args.version) {
    std::printf("qovconv %s\n", QOV_VERSION);
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "qovconv: %s\nTry 'qovconv --help' for more information.\n",
                 args.error.c_str());
    return 2;
  }
  const std::string inputName = qovtools::withPresentRange(args.input);
  const char* input = inputName.c_str();
  const char* output = args.output.c_str();
  // A file-size limit then fails the write, which is reported, instead of
  // ending the process with a partial output behind it.
  std::signal(SIGXFSZ, SIG_IGN);
  catchSignals();

  // Switches come as separate arguments; file names never go through the
  // switch parser.
  const std::string& line = args.switches;
  std::string buffer(line.size() + 1, '\0');
  std::memcpy(buffer.data(), line.c_str(), line.size() + 1);
  RemoveMinusSwitches(buffer.data());

  if (isWaveOutput(output)) {
    if (!args.pictureOption.empty()) {
      std::fprintf(stderr, "qovconv: %s is for pictures; a .wav output takes the sound\n",
                   args.pictureOption.c_str());
      return 2;
    }
    return convertSound(input, output, buffer.data());
  }
  return convertPictures(input, output, buffer.data());
}

int main(int argc, char** argv) {
  const int status = qovtools::checkedExit("qovconv", run(argc, argv));
  if (endingSignal != 0) {
    // Ended as the signal would have ended it, so that a shell (or a script
    // that runs qovconv in a loop) sees the interruption.
    std::signal(endingSignal, SIG_DFL);
    std::raise(endingSignal);
  }
  return status;
}
