// The range of a numbered name given without one: "shot????.png" stands for
// the files present, from the lowest number found through the last one
// before a gap, and becomes "shot????.png*first-last".
//
// A numbered name has '?' places; a number fills them from the right, with
// leading zeros, and digits beyond the places go in front of the first '?'
// ("f??.png": 7 -> f07.png, 123 -> f123.png). Only the last part of the name
// may hold places here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace qovtools {

// The number that `file` stands for in `pattern` (the last name parts of
// both), or -1 when it is not one of its names.
inline int64_t sequenceNumber(const std::string& pattern, const std::string& file) {
  size_t places = 0;
  for (char c : pattern)
    places += c == '?';
  if (places == 0 || file.size() < pattern.size()) return -1;
  const size_t extra = file.size() - pattern.size();
  std::string digits;
  size_t at = 0;
  bool first = true;
  for (char c : pattern) {
    if (c != '?') {
      if (file[at++] != c) return -1;
      continue;
    }
    // The first place takes the digits beyond the places too.
    for (size_t k = first ? extra + 1 : 1; k > 0; --k, ++at) {
      if (file[at] < '0' || file[at] > '9') return -1;
      digits += file[at];
    }
    first = false;
  }
  // Only a number shorter than the places has leading zeros.
  if (extra > 0 && digits[0] == '0') return -1;
  const size_t skip = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - skip > 10) return -1;
  const uint64_t n = skip == digits.size() ? 0 : std::stoull(digits.substr(skip));
  return n > UINT32_MAX ? -1 : static_cast<int64_t>(n);
}

// `name` with "*first-last" for the files present, or `name` unchanged when
// it has no places, already has a range ('*' after the first '?'), has places
// in its folder part, or matches no file.
inline std::string withPresentRange(const std::string& name) {
  const size_t place = name.find('?');
  if (place == std::string::npos || name.find('*', place) != std::string::npos) return name;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos && slash > place) return name;
  const std::string pattern = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::filesystem::path folder = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : name.substr(0, slash);

  std::set<int64_t> present;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const int64_t n = sequenceNumber(pattern, it->path().filename().string());
    if (n >= 0) present.insert(n);
  }
  if (present.empty()) return name;
  const int64_t first = *present.begin();
  int64_t last = first;
  while (present.count(last + 1))
    ++last;
  return name + "*" + std::to_string(first) + "-" + std::to_string(last);
}

// The file a numbered name with a range starts with ("f??.png*7-9" ->
// f07.png); any other name as it is.
inline std::string firstFileOf(const std::string& name) {
  const size_t place = name.find('?');
  const size_t star = place == std::string::npos ? place : name.find('*', place);
  if (star == std::string::npos) return name;
  const std::string pattern = name.substr(0, star);
  const size_t digitsEnd = std::min(name.find_first_not_of("0123456789", star + 1), name.size());
  std::string digits = name.substr(star + 1, digitsEnd - star - 1);
  size_t places = 0;
  for (char c : pattern)
    places += c == '?';
  if (digits.size() < places) digits.insert(0, places - digits.size(), '0');
  // Digits beyond the places go in front of the first '?'.
  std::string out;
  size_t next = 0;
  for (char c : pattern) {
    if (c != '?') {
      out += c;
      continue;
    }
    if (next == 0) {
      out.append(digits, 0, digits.size() - places);
      next = digits.size() - places;
    }
    out += digits[next++];
  }
  return out;
}

}  // namespace qovtools
