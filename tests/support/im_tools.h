// More helpers for still-image tests on top of image_fixtures.h: pictures
// with alpha, reference decodings compared within a tolerance, and
// corruptions of a file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_fixtures.h"

namespace qovtest {

// The test picture of makeTestPicture with an alpha channel falling from
// opaque at the top to transparent at the bottom, as a 32-bit PNG.
bool makeAlphaPicture(const std::string& path, int w, int h);

// Source pictures made once per test and named in convert argument patterns.
struct Sources {
  std::string opaque;  // makeTestPicture
  std::string alpha;   // makeAlphaPicture
};
// The two source pictures (61 x 47), made once per test program in a folder
// that lives as long as the program. Empty names when the tools fail.
const Sources& testSources();

// Runs the reference converter with `pattern`, in which {opaque} and {alpha}
// stand for the quoted source pictures and {out} for the output name as it is
// (so that a format prefix can go in front: `PNG8:{out}`; temporary folders
// have plain names).
bool magickPattern(const std::string& pattern, const Sources& sources, const std::string& out);

// Largest difference of one channel between two pictures (alpha included
// when compareAlpha), or 256 when their sizes differ.
int maxDifference(const Rgba& a, const Rgba& b, bool compareAlpha);

// Loads `file` into an image one column wider than the picture at `bits`
// and compares it with the reference decoding, allowing each channel to
// differ by `tolerance`. "" when all is well.
std::string checkLoadWithin(const std::string& file, ImageLoader load, int bits, int tolerance);

// The file's bytes with `at`..`at + replacement.size()` overwritten.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at,
                             const std::vector<uint8_t>& replacement);
// The first `n` bytes of a file (all of it when shorter).
std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, size_t n);

}  // namespace qovtest
