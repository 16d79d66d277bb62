// The gate in front of the movie readers: what it hands to the framework and
// what it keeps away (pictures the still readers own, and anything unknown,
// whose type-finding would read far into the file).
#include "ginput/platform/movie_sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> head(const std::string& bytes, size_t size = 600) {
  std::vector<uint8_t> h(bytes.begin(), bytes.end());
  h.resize(std::max(size, h.size()), 0);
  return h;
}

TEST(MovieSniff, HandsOverContainersOnly) {
  std::string ts(600, '\0');
  ts[0] = ts[188] = ts[376] = 0x47;
  const struct {
    const char* what;
    std::string bytes;
    bool movie;
  } cases[] = {
      {"AVI", std::string("RIFF\0\0\0\0AVI ", 12), true},
      // A WAV file only with a sane format chunk and its sound in the head:
      // a damaged header is the WAV step's to refuse.
      {"WAV",
       std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x03\0\x02\0\x44\xAC\0\0\0\0\0\0\x08\0\x20\0",
                   36) +
           std::string("data\0\0\0\0", 8),
       true},
      {"WAV without its sound",
       std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x03\0\x02\0\x44\xAC\0\0\0\0\0\0\x08\0\x20\0",
                   36),
       false},
      {"WAV without a format", std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20), false},
      {"WAV with no channels",
       std::string(
           "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\0\0\x44\xAC\0\0\0\0\0\0\x02\0\x10\0data\0\0\0\0",
           44),
       false},
      {"WAV with a huge format chunk",
       std::string("RIFF\0\0\0\0WAVEfmt "
                   "\xFF\xFF\xFF\x7F\x01\0\x02\0\x44\xAC\0\0\0\0\0\0\x04\0\x10\0data\0\0\0\0",
                   44),
       false},
      {"WebP", std::string("RIFF\0\0\0\0WEBP", 12), false},
      {"MP4",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       true},
      {"QuickTime",
       std::string("\0\0\0\x08"
                   "wide",
                   8),
       true},
      {"Matroska", "\x1A\x45\xDF\xA3", true},
      {"Ogg", "OggS", true},
      {"MPEG program stream", std::string("\0\0\x01\xBA", 4), true},
      {"MPEG transport stream", ts, true},
      {"FLAC", "fLaC", true},
      {"MP3 with ID3", "ID3\x03", true},
      {"MP3 frame", "\xFF\xFB\x90\x64", true},
      {"ADTS AAC", "\xFF\xF1\x50\x80", true},
      {"MPEG audio with a reserved rate", "\xFF\xFB\x9C\x64", false},
      {"JPEG", "\xFF\xD8\xFF\xE0", false},
      {"PNG", "\x89PNG\r\n\x1A\n", false},
      {"BMP", "BM", false},
      {"GIF", "GIF89a", false},
      {"TIFF", std::string("II*\0", 4), false},
      {"zeros", "", false},
      {"text", "not a movie at all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qov::movie::looksLikeMovie(head(c.bytes)), c.movie) << c.what;
  }
  // Too short to tell: nothing is handed over, nothing is read past the end.
  EXPECT_FALSE(qov::movie::looksLikeMovie(std::vector<uint8_t>{0xFF}));
  EXPECT_FALSE(qov::movie::looksLikeMovie({}));
}

}  // namespace
