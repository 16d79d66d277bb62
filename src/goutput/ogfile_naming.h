// Names of numbered still images: <stem><number><extension>, the number
// zero-padded to a width chosen from the expected frame count. The name's
// characters are always taken literally.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qov::goutput {

// Equal but for the case of ASCII letters.
bool sameIgnoringCase(std::string_view a, std::string_view b);

// Digits of the number for a frame count: none for 0 or 1 frames, then 1 to
// 5 digits (2-9, 10-99, 100-999, 1000-9999, 10000 and more).
uint32_t numberDigits(uint32_t frameCount);

// Where the number goes: the first '.' from which the rest of name equals
// extension (ignoring ASCII case); name.size() when there is none.
size_t stemLength(std::string_view name, std::string_view extension);

// The file name for frame `number`: name cut at `stem`, the number padded
// with zeros to `digits` (wider numbers in full), then the rest of the name.
// With digits 0 the name itself.
std::string numberedName(std::string_view name, size_t stem, uint32_t digits, uint32_t number);

// The name and extension of a path (what follows the last '/' or '\').
std::string_view fileNamePart(std::string_view path);

}  // namespace qov::goutput
