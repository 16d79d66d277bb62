// Why an input did not open, in one line for the tools to print after the
// library's own message ("Error opening: NAME" says which file, not why).
//
// A file the system cannot open or read gets the system's error text. A file
// that opens gets what its first bytes show: "not a format this build reads",
// with the kind when it is recognised ("an animated GIF of 12 frames", "a
// 24-bit WAV", "an AVI movie whose streams this build does not decode"), or "a damaged or cut PNG
// image" for a kind this build reads whose header does not read. Still images are judged by the
// image layer's information calls, so that the verdict is the one the input
// reached; only the first 4 KiB of any other file are looked at.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "qovutil.h"

namespace qovtools {

// Which input refused the file: the reasons for the sound input speak of
// sound ("not a sound format this build reads: a PNG image").
enum class InputSide { kPictures, kSound };

namespace open_failure_detail {

using namespace std::literals;

// Bytes of a file's start that are looked at.
constexpr size_t kHeadBytes = 4096;
// A JPEG this size or larger is not taken as a still image.
constexpr uint64_t kJpegMaxFileBytes = 1500000;

inline uint32_t le16(std::string_view h, size_t at) {
  return at + 2 > h.size() ? 0 : uint32_t{uint8_t(h[at])} | uint32_t{uint8_t(h[at + 1])} << 8;
}
inline uint32_t le32(std::string_view h, size_t at) {
  return at + 4 > h.size() ? 0 : le16(h, at) | le16(h, at + 2) << 16;
}
inline bool startsWith(std::string_view h, std::string_view s, size_t at = 0) {
  return h.size() >= at + s.size() && h.substr(at, s.size()) == s;
}

// What a RIFF WAVE header shows, as a kind; empty for a PCM format the sound
// input takes (whose file must then be damaged or cut).
inline std::string waveKind(std::string_view h) {
  for (size_t at = 12; at + 8 <= h.size();) {
    const uint32_t size = le32(h, at + 4);
    if (!startsWith(h, "fmt ", at)) {
      if (size > h.size()) break;
      at += 8 + size + (size & 1);
      continue;
    }
    if (size < 16 || at + 24 > h.size()) break;
    uint32_t tag = le16(h, at + 8);
    const uint32_t channels = le16(h, at + 10), rate = le32(h, at + 12), bits = le16(h, at + 22);
    // An extensible format carries its coding in the first two bytes of
    // its sub-format.
    if (tag == 0xFFFE && size >= 40) tag = le16(h, at + 32);
    if (tag == 1 || tag == 0xFFFE) {
      if (bits != 8 && bits != 16) return "a " + std::to_string(bits) + "-bit WAV";
      if (channels != 1 && channels != 2)
        return "a WAV of " + std::to_string(channels) + " channels";
      if (rate == 0) return "a WAV of sample rate 0";
      return tag == 1 ? "" : "a WAV in the extensible format";
    }
    if (tag == 3) return "a " + std::to_string(bits) + "-bit floating-point WAV";
    static constexpr struct {
      uint32_t tag;
      const char* name;
    } kCodings[] = {{2, "ADPCM"}, {6, "A-law"}, {7, "mu-law"}, {0x11, "IMA ADPCM"}, {0x55, "MP3"}};
    for (const auto& c : kCodings)
      if (c.tag == tag) return std::string("a WAV of ") + c.name + " sound";
    char text[48];
    std::snprintf(text, sizeof text, "a WAV of coding 0x%04X", tag);
    return text;
  }
  return "";
}

struct Verdict {
  std::string kind;         // empty when not recognised
  bool damaged = false;     // a kind this build reads, whose header did not read
  bool holdsSound = false;  // a kind the sound input reads
};

// The still image kinds, judged by the image layer's information calls.
inline Verdict stillVerdict(const std::string& name, std::string_view h, uint64_t size) {
  if (startsWith(h, "GIF8")) {
    GifInfo info{};
    if (gifinfo(name.c_str(), &info) == QOV_IMG_OK && info.Frames > 1)
      return {"an animated GIF of " + std::to_string(info.Frames) + " frames"};
    return {"GIF image", true};
  }
  if (startsWith(h, "II*\0"sv) || startsWith(h, "MM\0*"sv)) {
    TiffInfo info{};
    const int32_t status = tiffinfo(name.c_str(), &info);
    if (status == QOV_IMG_OK && (info.BitsPerSample < 2 || info.BitsPerSample > 15))
      return {"a " + std::to_string(info.BitsPerSample) + "-bit TIFF"};
    if (status == QOV_IMG_UNSUPPORTED) return {"a TIFF of a variant this build does not read"};
    return {"TIFF image", true};
  }
  if (startsWith(h, "\xFF\xD8\xFF")) {
    JpegInfo info{};
    const int32_t status = jpeginfo(name.c_str(), &info);
    if (status == QOV_IMG_OK && info.CodingType == -1)
      return {"a JPEG of a coding this build does not decode"};
    if (status == QOV_IMG_OK && size >= kJpegMaxFileBytes)
      return {"a JPEG of " + std::to_string(kJpegMaxFileBytes) + " bytes or more"};
    return {"JPEG image", true};
  }
  if (startsWith(h, "\x89PNG")) return {"PNG image", true};
  if (startsWith(h, "BM")) {
    BmpInfo info{};
    if (bmpinfo(name.c_str(), &info) == QOV_IMG_UNSUPPORTED)
      return {"a BMP of a variant this build does not read"};
    return {"BMP image", true};
  }
  return {};
}

inline Verdict verdict(const std::string& name, std::string_view h, uint64_t size) {
  if (size == 0) return {"an empty file"};
  if (Verdict v = stillVerdict(name, h, size); !v.kind.empty()) return v;
  if (startsWith(h, "RIFF") && startsWith(h, "WAVE", 8)) {
    const std::string kind = waveKind(h);
    return kind.empty() ? Verdict{"WAV", true, true} : Verdict{kind};
  }
  if (startsWith(h, "RIFF") && startsWith(h, "AVI ", 8))
    return {"an AVI movie whose streams this build does not decode"};
  if (startsWith(h, "RIFF") && startsWith(h, "WEBP", 8)) return {"a WebP image"};
  if (startsWith(h, "QNT") && h.size() >= 4) {
    if (h[3] != '2' && h[3] != '4')
      return {std::string("a Quintor movie of version ") + (h[3] >= ' ' ? h[3] : '?')};
    // Seven sound track descriptors from byte 72 of the header.
    bool tracks = false;
    for (size_t at = 72; at < 100; at += 4)
      tracks = tracks || le32(h, at) != 0;
    return {"Quintor movie", true, tracks};
  }
  if (startsWith(h, "ZLK")) return {"a Zelk movie"};
  const uint32_t flicMagic = le16(h, 4);
  if (h.size() >= 128 && (flicMagic == 0xAF11 || flicMagic == 0xAF12))
    return {"FLIC animation", true};
  for (std::string_view box : {"ftyp"sv, "moov"sv, "mdat"sv, "wide"sv})
    if (startsWith(h, box, 4)) return {"a QuickTime or MP4 movie"};
  static constexpr struct {
    std::string_view signature;
    const char* kind;
  } kOthers[] = {
      {"\x1A\x45\xDF\xA3"sv, "a Matroska or WebM movie"},
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "an ASF movie"},
      {"\x00\x00\x01\xBA"sv, "an MPEG movie"},
      {"\x00\x00\x01\xB3"sv, "an MPEG movie"},
      {"FLV"sv, "a Flash video"},
      {"OggS"sv, "an Ogg file"},
      {"fLaC"sv, "a FLAC sound file"},
      {"ID3"sv, "an MP3 sound file"},
      {"FORM"sv, "an IFF file (such as AIFF sound)"},
      {"\x7F"
       "ELF"sv,
       "a program of this system"},
  };
  for (const auto& o : kOthers)
    if (startsWith(h, o.signature)) return {o.kind};
  if (h.size() >= 2 && uint8_t(h[0]) == 0xFF && (uint8_t(h[1]) & 0xE0) == 0xE0)
    return {"an MP3 sound file"};
  return {};
}

}  // namespace open_failure_detail

// Why `name` did not open as the input on `side`: one line of text.
inline std::string unreadableReason(const std::string& name, InputSide side) {
  using namespace open_failure_detail;
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // No read of a pipe or a device: it could wait, or take what another
  // reader was to get.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string head(kHeadBytes, '\0');
  const ssize_t got = read(fd, head.data(), head.size());
  const int readError = errno;
  close(fd);
  if (got < 0) return std::strerror(readError);
  head.resize(static_cast<size_t>(got));

  // A movie the media framework could play but for a decoder this build
  // lacks says which one.
  QOVMovieInfo movie{};
  if (QOVMovieInfoGet(name.c_str(), &movie) == 0 && movie.Missing[0] != 0 &&
      std::strchr(movie.Missing, '/') == nullptr) {
    return std::string("no decoder for ") + movie.Missing + " in this build";
  }
  const Verdict v = verdict(name, head, static_cast<uint64_t>(st.st_size));
  const std::string refusal = side == InputSide::kSound ? "not a sound format this build reads"
                                                        : "not a format this build reads";
  if (v.kind.empty()) return refusal;
  if (!v.damaged) return refusal + ": " + v.kind;
  // Pictures, damaged or not, are no sound; nor is a movie without a track.
  if (side == InputSide::kSound && !v.holdsSound)
    return v.kind == "Quintor movie" ? "a Quintor movie without sound" : refusal + ": a " + v.kind;
  return "a damaged or cut " + v.kind;
}

// Writes "TOOL: FILE: REASON" to standard error.
inline void reportUnreadable(const char* tool, const std::string& file, InputSide side) {
  std::fprintf(stderr, "%s: %s: %s\n", tool, file.c_str(), unreadableReason(file, side).c_str());
}

// The file that the graphics input's "Error opening: NAME" names, or empty
// for another message (which says why by itself).
inline std::string nameInOpenError(const std::string& message) {
  constexpr std::string_view kPrefix = "Error opening: ";
  return message.rfind(kPrefix, 0) == 0 ? message.substr(kPrefix.size()) : std::string();
}

}  // namespace qovtools
