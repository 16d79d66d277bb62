/*
 * Builds the names of numbered stills. The results of stemLength and numberDigits are meant for
 * numberedName, which splits the name at the one and pads to the other. No function here keeps
 * state.
 */
#include "goutput/ogfile_naming.h"

namespace qov::goutput {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // Only a to z are mapped, whatever the locale; other bytes must match exactly.
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

uint32_t numberDigits(uint32_t frameCount) {
  if (frameCount >= 10000) return 5;
  if (frameCount >= 1000) return 4;
  if (frameCount >= 100) return 3;
  if (frameCount >= 10) return 2;
  if (frameCount >= 2) return 1;
  return 0;
}

size_t stemLength(std::string_view name, std::string_view extension) {
  if (extension.empty()) return name.size();
  // In "a.b.bmp" with ".BMP" the first '.' leaves ".b.bmp", which differs; the second matches and
  // gives 3.
  for (size_t at = name.find('.'); at != std::string_view::npos; at = name.find('.', at + 1))
    if (sameIgnoringCase(name.substr(at), extension)) return at;
  return name.size();
}

std::string numberedName(std::string_view name, size_t stem, uint32_t digits, uint32_t number) {
  if (digits == 0) return std::string(name);
  if (stem > name.size()) stem = name.size();
  std::string n = std::to_string(number);
  // With 3 digits, 7 becomes "007" while 1234 stays whole. The test also keeps the unsigned
  // subtraction from wrapping.
  if (n.size() < digits) n.insert(0, digits - n.size(), '0');
  std::string out(name.substr(0, stem));
  out += n;
  out += name.substr(stem);
  return out;
}

std::string_view fileNamePart(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace qov::goutput
