/*
 * Makes source pictures with the reference converter, compares a loader's result with that tool's
 * decoding, and damages file bytes for tests of bad input. testSources supplies the pictures that
 * magickPattern puts into a command, and checkLoadWithin judges a load by maxDifference. Failures
 * come back as false, empty names or a text.
 */
#include "support/im_tools.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/tempdir.h"

namespace qovtest {

bool makeAlphaPicture(const std::string& path, int w, int h) {
  TempDir dir;
  const std::string opaque = dir.file("opaque.png");
  if (!makeTestPicture(opaque, w, h)) return false;
  // The gradient's brightness becomes the alpha channel, so white at the top is opaque.
  std::ostringstream a;
  a << shellQuoted(opaque) << " \\( -size " << w << "x" << h << " gradient:white-black \\)"
    << " -alpha off -compose CopyOpacity -composite " << shellQuoted("PNG32:" + path);
  return magick(a.str());
}

const Sources& testSources() {
  static TempDir dir;
  // Declared after dir, whose folder the pictures need. A failure is kept for the whole run, as
  // this is evaluated once.
  static const Sources sources = [] {
    Sources s{dir.file("opaque.png"), dir.file("alpha.png")};
    if (!makeTestPicture(s.opaque, 61, 47) || !makeAlphaPicture(s.alpha, 61, 47)) s = {};
    return s;
  }();
  return sources;
}

bool magickPattern(const std::string& pattern, const Sources& sources, const std::string& out) {
  std::string args = pattern;
  const std::pair<std::string, std::string> names[] = {{"{opaque}", shellQuoted(sources.opaque)},
                                                       {"{alpha}", shellQuoted(sources.alpha)},
                                                       {"{out}", out}};
  for (const auto& [key, value] : names) {
    // The search resumes behind the inserted text, so a value that contains its own key cannot
    // loop for ever.
    for (size_t at = args.find(key); at != std::string::npos;
         at = args.find(key, at + value.size()))
      args.replace(at, key.size(), value);
  }
  return magick(args);
}

int maxDifference(const Rgba& a, const Rgba& b, bool compareAlpha) {
  // 256 lies above any real channel difference, so a size mismatch fails every tolerance up to
  // 255.
  if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if (i % 4 == 3 && !compareAlpha) continue;
    worst = std::max(worst, std::abs(int(a.px[i]) - int(b.px[i])));
  }
  return worst;
}

std::string checkLoadWithin(const std::string& file, ImageLoader load, int bits, int tolerance) {
  Rgba ref;
  if (!magickRgba(file, ref)) return "the reference tool cannot read " + file;
  ScopedImage image(ref.width + 1, ref.height, bits);
  if (image.rc() != QOV_IMG_OK) return "allocimage failed";
  const int rc = load(file.c_str(), image.get());
  if (rc != QOV_IMG_OK) return "load failed with " + std::to_string(rc);
  const int diff = maxDifference(ref, rgbaOf(*image, ref.width, ref.height), false);
  if (diff > tolerance)
    return "channels differ by up to " + std::to_string(diff) + "; " +
           diffRgba(ref, rgbaOf(*image, ref.width, ref.height), false);
  return "";
}

// Writing stops at the end of the data, so the length never changes: 4 bytes put at 8 of a 10-byte
// file overwrite only 2.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at,
                             const std::vector<uint8_t>& replacement) {
  for (size_t i = 0; i < replacement.size() && at + i < bytes.size(); ++i)
    bytes[at + i] = replacement[i];
  return bytes;
}

std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

}  // namespace qovtest
