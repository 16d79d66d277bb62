// Copying text into the fixed-size name fields of the library's records.
#pragma once

#include <cstddef>
#include <cstring>

namespace qov {

// Copies text (NULL counts as empty) into a fixed field, cut to the field's
// size and always terminated.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  static_assert(N > 0);
  const size_t n = text ? strnlen(text, N - 1) : 0;
  std::memcpy(field, text, n);
  field[n] = 0;
}

}  // namespace qov
