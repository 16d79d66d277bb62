// qovinfo [--json] INPUT: shows what the library sees in a file - the kind of
// picture source, its size, depth, alpha, frame rate, frame count, play time
// and file size (for a Quintor movie also its version and sound tracks, for
// a Zelk movie its version, decoded size, scaling mode, key frames, alpha,
// grey, the planes its frames carry and sound tracks) - and
// then its sound: kind, rate, sample size, channels and length. --json writes the same facts as one
// JSON object for scripts.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "info_text.h"
#include "movie_info.h"
#include "open_failure.h"
#include "qovutil.h"
#include "sequence_range.h"
#include "tool_output.h"
#include "zelk_info.h"

namespace {

// Holds the latest error text that onMessage received. The picture open and the sound open share
// it, so run copies it between the two calls.
std::string lastError;

// Passed to both open calls in run. Text with code 2 is kept for run to report later, a newer one
// replacing the older; code 4 is printed at once as a warning, and other codes are dropped.
// Warnings go to stderr so that --json output on stdout stays parseable. The null checks matter
// because lastError, a std::string, must not be assigned a null pointer.
uint8_t onMessage(const char* text, int32_t code) {
  if (code == 2 && text) lastError = text;
  if (code == 4 && text) std::fprintf(stderr, "qovinfo: warning: %s\n", text);
  return 0;
}

// The stream is the caller's choice: stdout when help was asked for, stderr when the arguments
// were wrong, so a script reading stdout never gets usage text in place of data.
void usage(FILE* out) {
  std::fprintf(out,
               "usage: qovinfo [--json] INPUT\n"
               "Shows what the QOV library sees in a picture source: kind, source size,\n"
               "depth, alpha, frame rate, frames, play time and file size; then what it\n"
               "sees of the sound: kind, sample rate, bits, channels, bytes and duration.\n"
               "Rates show as frames per second and as the exact fraction; durations as\n"
               "h:mm:ss.mmm. A Quintor movie also shows its version and sound tracks; a\n"
               "Zelk movie its version, decoded size, scaling mode, key frames, grey,\n"
               "the planes its frames carry and sound tracks (numbered from 0, as\n"
               "qovconv's /T takes them).\n"
               "A numbered name without a range (shot????.png) takes the files present,\n"
               "from the lowest number through the last one before a gap, as in qovconv.\n"
               "\n"
               "  --json          one JSON object: \"file\", \"pictures\" and \"sound\"\n"
               "                  (null for a side that does not open)\n"
               "  -h, --help      this text\n"
               "  -V, --version   the version\n"
               "\n"
               "A file that opens as neither gets a second line saying why: the system's\n"
               "error, or what the file is when this build does not read it.\n"
               "Exit status: 0 when the file opens as pictures or as sound, 1 when it\n"
               "opens as neither, 2 for bad usage.\n");
}

// The play time of the pictures, when they have a rate.
uint64_t pictureMilliseconds(const GFile* g) {
  // Frames times the rate's denominator over its numerator gives seconds: 300 frames at 25/1 last
  // 12 s. A numerator of 0 means no rate and would be the divisor, so it gives 0 instead; callers
  // test SourceRateNum themselves and leave the play time out.
  return g->SourceRateNum
             ? qovtools::roundedMilliseconds(g->AllFrames, g->SourceRateDen, g->SourceRateNum)
             : 0;
}

uint64_t soundMilliseconds(const SFile* s) {
  // Total counts bytes, so the divisor is bytes per second: 44100 Hz with 4-byte frames gives
  // 176400, and 352800 bytes last 2 s. Widening SrcRate first keeps the product from wrapping at
  // 32 bits.
  return qovtools::roundedMilliseconds(s->Total, 1, uint64_t{s->SrcRate} * s->SrcFrameBytes);
}

// The version digit of a Quintor movie's signature ("QNT2", "QNT4"), read
// where the movie starts (inside a program file, at its offset); 0 when it
// cannot be read.
int quintorVersion(const GFile* g) {
  FILE* f = std::fopen(g->Name, "rb");
  if (!f) return 0;
  char signature[4] = {};
  // A non-negative ExeHandle marks a movie held inside a program file; otherwise the movie starts
  // at byte 0.
  const long at = g->ExeHandle >= 0 ? static_cast<long>(g->ExeOffset) : 0;
  // A file too short for all four bytes counts as unread, so a partial signature is never
  // compared.
  const bool read = std::fseek(f, at, SEEK_SET) == 0 && std::fread(signature, 1, 4, f) == 4;
  std::fclose(f);
  // The fourth character becomes its number by subtracting '0': "QNT4" gives 4.
  return read && std::memcmp(signature, "QNT", 3) == 0 ? signature[3] - '0' : 0;
}

// The Zelk movie behind g, read where it starts.
qovtools::ZelkInfo zelkInfo(const GFile* g) {
  return qovtools::readZelkInfo(g->Name, g->ExeHandle >= 0 ? g->ExeOffset : 0);
}

// Adds the Zelk lines to the text report after the common picture lines. When the header cannot be
// read it prints nothing, and the rest of the report still appears.
void showZelk(const GFile* g) {
  const qovtools::ZelkInfo z = zelkInfo(g);
  if (!z.read) return;
  std::printf("version:    %c\n", z.version);
  std::printf("decoded:    %u x %u\n", z.width, z.height);
  std::printf("scaling:    mode %u\n", z.scaling);
  // The key frame count is shown only when the index was read; otherwise the line says so, since a
  // number would look like a real count.
  if (z.indexRead)
    std::printf("key frames: %u\n", z.keyFrames);
  else
    std::printf("key frames: unknown (the index ends early)\n");
  std::printf("grey:       %s\n", z.grey ? "yes" : "no");
  std::printf("planes:     %s\n",
              qovtools::zelkPlanesText(z.width, z.height, z.grey, z.alpha).c_str());
  // Only the first row carries the label; later rows get blanks of the same width, so the track
  // numbers line up. Numbers start at 0 here, unlike the Quintor tracks.
  for (uint32_t i = 0; i < z.tracks.size(); ++i)
    std::printf("%s %u: %s\n", i ? "           " : "tracks:    ", i,
                qovtools::zelkTrackText(z.tracks[i]).c_str());
  // trackCount can exceed the number of tracks described in the vector: 5 counted with 3 described
  // prints "and 2 more".
  if (z.trackCount > z.tracks.size())
    std::printf("            and %u more\n", z.trackCount - static_cast<uint32_t>(z.tracks.size()));
  // Tests trackCount and not the vector, so "none" appears only when the movie itself counts no
  // tracks.
  if (z.trackCount == 0) std::printf("tracks:     none\n");
}

// Writes the "zelk" member inside the open "pictures" object. It starts with its own comma and
// leaves no trailing one, so returning early without output still leaves valid JSON.
void showZelkJson(const GFile* g) {
  const qovtools::ZelkInfo z = zelkInfo(g);
  if (!z.read) return;
  std::printf(
      ",\n    \"zelk\": {\"version\": \"%c\", \"decoded_width\": %u, \"decoded_height\": %u, "
      "\"scaling\": %u, ",
      z.version, z.width, z.height, z.scaling);
  if (z.indexRead)
    std::printf("\"key_frames\": %u, ", z.keyFrames);
  else
    std::printf("\"key_frames\": null, ");
  // Luma is always listed, cr and cb only when the movie is not grey, and alpha last when present:
  // a grey movie with alpha gives ["luma", "alpha"].
  std::printf("\"alpha\": %s, \"grey\": %s, \"planes\": [\"luma\"%s%s], ",
              z.alpha ? "true" : "false", z.grey ? "true" : "false",
              z.grey ? "" : ", \"cr\", \"cb\"", z.alpha ? ", \"alpha\"" : "");
  // track_count is the movie's own count, so a script can see when the array that follows
  // describes fewer.
  std::printf("\"track_count\": %u, \"tracks\": [", z.trackCount);
  for (uint32_t i = 0; i < z.tracks.size(); ++i) {
    const qovtools::ZelkTrack& t = z.tracks[i];
    std::printf(
        "%s{\"track\": %u, \"id\": %u, \"rate\": %u, \"bits\": %u, \"channels\": %u, "
        "\"coding\": %s}",
        i ? ", " : "", i, t.id, t.rate, t.bits, t.channels, qovtools::jsonString(t.coding).c_str());
  }
  std::printf("]}");
}

// One AVI stream: "video MJPG (Motion-JPEG), 1280 x 720, 24 bits, 25/1, 300 frames".
std::string aviStreamText(const QOVAviStreamInfo& t) {
  using qovtools::fourccText;
  // snprintf cuts the line to this size, so long codec or format names shorten the text and cannot
  // overrun it.
  char text[224];
  const std::string type = fourccText(t.Type);
  if (type == "vids") {
    // Compression values below 4 are small numbers, not four printable characters, so they show as
    // "DIB". The trailing space separates the code from the bracket that follows.
    const std::string code = t.Compression < 4 ? "DIB " : fourccText(t.Compression) + " ";
    std::snprintf(text, sizeof text, "video %s(%s%s), %u x %u, %u bits, %s, %" PRIu64 " frames",
                  code.c_str(), qovtools::aviCodecText(t.Compression, t.BitCount),
                  t.Decodable ? "" : ", not decoded", t.Width, t.Height, t.BitCount,
                  qovtools::rateText(t.Rate, t.Scale).c_str(), t.Length);
  } else if (type == "auds") {
    const std::string channels = t.Channels == 1   ? "mono"
                                 : t.Channels == 2 ? "stereo"
                                                   : std::to_string(t.Channels) + " channels";
    std::snprintf(text, sizeof text, "sound %s, %u Hz, %u-bit, %s, %" PRIu64 " samples",
                  qovtools::aviSoundFormatText(t.FormatTag, t.SubFormat).c_str(), t.SampleRate,
                  t.SampleBits, channels.c_str(), t.Length);
  } else {
    // Length is labelled by stream type: frames for video, samples for sound, and plain chunks for
    // anything else.
    std::snprintf(text, sizeof text, "%s, %" PRIu64 " chunks", type.c_str(), t.Length);
  }
  return text;
}

// Adds the AVI lines to the text report. The container is looked up again by name, and if that
// fails nothing is printed.
void showAvi(const GFile* g) {
  QOVAviInfo a;
  if (!QOVAviInfoGet(g->Name, &a)) return;
  std::printf("index:      %s, %u RIFF%s\n", qovtools::aviIndexText(a.IndexKind), a.Riffs,
              a.Riffs == 1 ? "" : "s");
  std::printf("total:      %u frames\n", a.TotalFrames);
  // StreamCount is the file's count and may exceed the entries that Streams holds, so the loop
  // stops at the smaller of the two; the surplus is reported as "and N more".
  const uint32_t described = std::min<uint32_t>(a.StreamCount, QOV_AVI_INFO_STREAMS);
  for (uint32_t i = 0; i < described; ++i)
    std::printf("%s %u: %s\n", i ? "           " : "streams:   ", i,
                aviStreamText(a.Streams[i]).c_str());
  if (a.StreamCount > described)
    std::printf("            and %u more\n", a.StreamCount - described);
}

// The JSON counterpart of showAvi, with the same leading-comma rule as showZelkJson. stream_count
// gives the full count even when the streams array is cut short.
void showAviJson(const GFile* g) {
  using qovtools::fourccText;
  using qovtools::jsonString;
  QOVAviInfo a;
  if (!QOVAviInfoGet(g->Name, &a)) return;
  std::printf(
      ",\n    \"avi\": {\"index\": %s, \"riffs\": %u, \"total_frames\": %u, "
      "\"stream_count\": %u, \"streams\": [",
      jsonString(qovtools::aviIndexText(a.IndexKind)).c_str(), a.Riffs, a.TotalFrames,
      a.StreamCount);
  const uint32_t described = std::min<uint32_t>(a.StreamCount, QOV_AVI_INFO_STREAMS);
  for (uint32_t i = 0; i < described; ++i) {
    const QOVAviStreamInfo& t = a.Streams[i];
    // The object is left open after the members common to all streams; video and sound streams
    // append their own below, and the closing brace comes last for every type.
    std::printf(
        "%s{\"stream\": %u, \"type\": %s, \"handler\": %s, \"rate\": %u, "
        "\"scale\": %u, \"length\": %" PRIu64,
        i ? ", " : "", i, jsonString(fourccText(t.Type)).c_str(),
        jsonString(t.Handler ? fourccText(t.Handler) : "").c_str(), t.Rate, t.Scale, t.Length);
    // Streams that are neither "vids" nor "auds" keep just the common members, so a script must
    // check "type" before reading codec or format fields.
    if (fourccText(t.Type) == "vids")
      std::printf(
          ", \"codec\": %s, \"codec_name\": %s, \"decodable\": %s, \"width\": %u, "
          "\"height\": %u, \"bits\": %u",
          jsonString(t.Compression < 4 ? "DIB" : fourccText(t.Compression)).c_str(),
          jsonString(qovtools::aviCodecText(t.Compression, t.BitCount)).c_str(),
          t.Decodable ? "true" : "false", t.Width, t.Height, t.BitCount);
    if (fourccText(t.Type) == "auds")
      std::printf(
          ", \"format\": %s, \"format_tag\": %u, \"sample_rate\": %u, \"bits\": %u, "
          "\"channels\": %u",
          jsonString(qovtools::aviSoundFormatText(t.FormatTag, t.SubFormat)).c_str(), t.FormatTag,
          t.SampleRate, t.SampleBits, t.Channels);
    std::printf("}");
  }
  std::printf("]}");
}

// An empty TypeName stands for a raw frame file. Text and JSON output both take the name from
// here, so they agree.
const char* pictureType(const GFile* g) {
  return g->TypeName[0] ? g->TypeName : "raw frame file";
}

void showPictures(const GFile* g) {
  std::printf("file:       %s\n", g->Name);
  std::printf("kind:       %u (%s)\n", g->Kind, pictureType(g));
  std::printf("size:       %u x %u\n", g->SourceWidth, g->SourceHeight);
  std::printf("depth:      %u bits\n", g->NativeDepth);
  std::printf("alpha:      %s\n", g->HasAlpha ? "yes" : "no");
  std::printf("sound:      %s\n", g->HasSound ? "yes" : "no");
  std::printf("rate:       %s\n", qovtools::rateText(g->SourceRateNum, g->SourceRateDen).c_str());
  std::printf("frames:     %u\n", g->AllFrames);
  if (g->SourceRateNum)
    std::printf("play time:  %s\n", qovtools::durationText(pictureMilliseconds(g)).c_str());
  std::printf("file size:  %" PRIu64 " bytes\n", g->FileSize);
  if (g->Kind == GFILE_KIND_QUINTOR) {
    std::printf("version:    %d\n", quintorVersion(g));
    bool any = false;
    // A zero entry means that slot has no track. Slots are shown counting from 1, so index 0
    // prints as track 1.
    for (int i = 0; i < 7; ++i)
      if (g->TrackRates[i]) {
        // The label goes to the first track present, which need not be slot 0, hence the flag and
        // not a test of i. With only indexes 1 and 3 set, the labelled row is track 2 and the next
        // is track 4.
        std::printf("%s %d: %s\n", any ? "           " : "tracks:    ", i + 1,
                    qovtools::quintorTrackText(g->TrackRates[i]).c_str());
        any = true;
      }
    if (!any) std::printf("tracks:     none\n");
  }
  if (g->Kind == GFILE_KIND_ZELK) showZelk(g);
  if (g->Kind == GFILE_KIND_AVI) showAvi(g);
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
  std::printf("duration:   %s\n", qovtools::durationText(soundMilliseconds(s)).c_str());
}

// Seconds with three decimals, as a JSON number.
std::string jsonSeconds(uint64_t milliseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%03u", milliseconds / 1000,
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

// Writes the whole JSON object piece by piece. g or s may be null, which gives null for that side,
// and a null movie adds nothing. Commas are placed by hand, so a new member must keep the pattern
// of its neighbours.
void showJson(const char* name, const GFile* g, const SFile* s, const QOVMovieInfo* movie) {
  using qovtools::jsonString;
  std::printf("{\n  \"file\": %s,\n", jsonString(name).c_str());
  if (g) {
    std::printf("  \"pictures\": {\n");
    std::printf("    \"kind\": %u,\n    \"type\": %s,\n", g->Kind,
                jsonString(pictureType(g)).c_str());
    std::printf("    \"width\": %u,\n    \"height\": %u,\n", g->SourceWidth, g->SourceHeight);
    std::printf("    \"depth\": %u,\n    \"alpha\": %s,\n    \"sound\": %s,\n", g->NativeDepth,
                g->HasAlpha ? "true" : "false", g->HasSound ? "true" : "false");
    std::printf("    \"rate\": {\"num\": %u, \"den\": %u", g->SourceRateNum, g->SourceRateDen);
    // Skipped for a zero denominator, since the division would print something that is not a JSON
    // number. 30000/1001 prints as 29.97; the exact fraction stands in num and den.
    if (g->SourceRateDen)
      std::printf(", \"fps\": %.6g", static_cast<double>(g->SourceRateNum) / g->SourceRateDen);
    std::printf("},\n    \"frames\": %u,\n", g->AllFrames);
    // Without a rate, "duration" and "seconds" are left out altogether, so scripts must treat them
    // as optional.
    if (g->SourceRateNum) {
      const uint64_t ms = pictureMilliseconds(g);
      std::printf("    \"duration\": %s,\n    \"seconds\": %s,\n",
                  jsonString(qovtools::durationText(ms)).c_str(), jsonSeconds(ms).c_str());
    }
    // Ends without comma or newline because the format-specific blocks that follow are optional
    // and each brings its own leading comma. Any member added after this point must do the same.
    std::printf("    \"file_size\": %" PRIu64, g->FileSize);
    if (g->Kind == GFILE_KIND_QUINTOR) {
      std::printf(",\n    \"quintor\": {\"version\": %d, \"tracks\": [", quintorVersion(g));
      // Empty slots are skipped, so the separator changes after the first track written; testing i
      // would put a comma before the first object when slot 0 is empty.
      const char* separator = "";
      for (int i = 0; i < 7; ++i)
        if (g->TrackRates[i]) {
          const qovtools::QuintorTrack t = qovtools::quintorTrack(g->TrackRates[i]);
          std::printf(
              "%s{\"track\": %d, \"rate\": %u, \"bits\": %u, \"channels\": %u, "
              "\"coding\": %s}",
              separator, i + 1, t.rate, t.bits, t.channels, qovtools::jsonString(t.coding).c_str());
          separator = ", ";
        }
      std::printf("]}");
    }
    if (g->Kind == GFILE_KIND_ZELK) showZelkJson(g);
    if (g->Kind == GFILE_KIND_AVI) showAviJson(g);
    if (movie) qovtools::showMovieJson(*movie);
    std::printf("\n  },\n");
  } else {
    std::printf("  \"pictures\": null,\n");
  }
  if (s) {
    const uint64_t ms = soundMilliseconds(s);
    std::printf("  \"sound\": {\n");
    std::printf("    \"kind\": %u,\n    \"type\": %s,\n", s->Kind, jsonString(s->TypeName).c_str());
    std::printf("    \"rate\": %u,\n    \"bits\": %u,\n    \"channels\": %u,\n", s->SrcRate,
                s->SrcBits, s->SrcChannels);
    std::printf("    \"bytes\": %" PRIu64 ",\n", s->Total);
    std::printf("    \"duration\": %s,\n    \"seconds\": %s\n  }\n",
                jsonString(qovtools::durationText(ms)).c_str(), jsonSeconds(ms).c_str());
  } else {
    std::printf("  \"sound\": null\n");
  }
  std::printf("}\n");
}

}  // namespace

// Parses the arguments, opens the input once as pictures and once as sound, and reports on
// whatever opened. It returns the exit status instead of exiting, so main can pass it through
// checkedExit after all output is written.
int run(int argc, char** argv) {
  bool json = false;
  const char* name = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is not taken as an option; it falls through as a name and gets its own message
    // below.
    if (!optionsEnded && arg[0] == '-' && arg[1] != 0) {
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        // Help and version act as soon as they are met, so arguments after them are not checked.
        usage(stdout);
        return 0;
      }
      if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
        std::printf("qovinfo %s\n", QOV_VERSION);
        return 0;
      }
      if (std::strcmp(arg, "--json") == 0) {
        json = true;
        continue;
      }
      // After "--" every argument is a name, which lets a file whose name starts with a dash be
      // given.
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
        continue;
      }
      std::fprintf(stderr, "qovinfo: unknown option %s\n", arg);
      usage(stderr);
      return 2;
    }
    if (name) {
      std::fprintf(stderr, "qovinfo: one INPUT only\n");
      usage(stderr);
      return 2;
    }
    name = arg;
  }
  if (!name) {
    usage(stderr);
    return 2;
  }
  // Also applies after "--", so a file really named "-" has to be written as "./-".
  if (std::strcmp(name, "-") == 0) {
    std::fprintf(stderr,
                 "qovinfo: INPUT must name a file; standard input is not read (./- is a file "
                 "named -)\n");
    return 2;
  }
  // name points into this string from here on, so the string must stay alive and unchanged until
  // the last use of name.
  const std::string expanded = qovtools::withPresentRange(name);
  name = expanded.c_str();
  GFile* g = GFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                       nullptr, onMessage);
  // Copied before the sound open, which reports through the same callback and could overwrite
  // lastError. The picture side's reason is the one shown if both fail.
  const std::string pictureError = lastError;
  SFile* s = SFileOpen(name, 0, 0, 0, 0, 0, 0, 0, 0, 0, onMessage);
  // One side failing is normal, as with a sound file that has no pictures; only both failing is an
  // error.
  if (!g && !s) {
    // With no message from the picture open, a plain "cannot open" line with the name stands in.
    std::fprintf(
        stderr, "qovinfo: %s\n",
        pictureError.empty() ? (std::string("cannot open ") + name).c_str() : pictureError.c_str());
    // The file the message names, or for another message (which says why
    // by itself) nothing more.
    const std::string file =
        pictureError.empty() ? std::string(name) : qovtools::nameInOpenError(pictureError);
    if (!file.empty()) qovtools::reportUnreadable("qovinfo", file, qovtools::InputSide::kPictures);
    return 1;
  }
  // Files read through the media framework also show what it sees.
  const char* shown = g ? g->Name : s->Name;
  // Zeroed so that Missing reads as empty below unless the call fills it in.
  QOVMovieInfo movie{};
  // The kind of a side that did not open is passed as 0. The movie query runs only for kinds the
  // movie layer frames, and its result is shown when the call succeeds or when it fails but leaves
  // text in Missing.
  const bool framed = qovtools::framedByMovieLayer(g ? g->Kind : 0, s ? s->Kind : 0) &&
                      (QOVMovieInfoGet(shown, &movie) != 0 || movie.Missing[0] != 0);
  if (json) {
    showJson(shown, g, s, framed ? &movie : nullptr);
  } else {
    if (g)
      showPictures(g);
    else
      std::printf("file:       %s\nkind:       no pictures\n", shown);
    if (framed) qovtools::showMovie(movie);
    showSound(s);
  }
  // Closed last because shown is the Name of one of these handles and the reports read from both.
  // At this point at most one of them is null.
  GFileClose(g);
  SFileClose(s);
  return 0;
}

// The status from run goes through checkedExit, which has the final say on the exit code.
int main(int argc, char** argv) {
  return qovtools::checkedExit("qovinfo", run(argc, argv));
}
