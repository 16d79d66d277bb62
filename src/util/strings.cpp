// Text, switch and number helpers for command lines and messages.
//
// Every operation edits a caller's NUL-terminated buffer in place. Bytes are
// classed as if read as signed 8-bit values: everything at most 0x20 that is
// not the terminator is a blank, so 0x80-0xFF count as blanks too and end a
// word or a switch value; 0x21-0x7F are printing bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qovutil/strings.h"

namespace qov::util {
namespace {

inline unsigned char byteAt(const char* p) {
  return static_cast<unsigned char>(*p);
}

inline bool isBlank(unsigned char b) {
  return b != 0 && (b <= 0x20 || b >= 0x80);
}
inline bool isPrinting(unsigned char b) {
  return b >= 0x21 && b <= 0x7F;
}
inline bool isDigit(unsigned char b) {
  return b >= '0' && b <= '9';
}
// Only a-z change: switch characters are compared after this.
inline unsigned char upper(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
}

// Cuts text[from, to) out of the text; the tail and its NUL move down.
void removeSpan(char* text, size_t from, size_t to) {
  if (to <= from) return;
  std::memmove(text + from, text + to, std::strlen(text + to) + 1);
}

void trimLeft(char* text) {
  size_t i = 0;
  while (isBlank(byteAt(text + i)))
    ++i;
  removeSpan(text, 0, i);
}

void trimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && isBlank(byteAt(text + n - 1)))
    --n;
  text[n] = 0;
}

// Length of the unquoted first word of a line that starts with a printing
// byte: its printing bytes, the blanks after them and one comma.
size_t plainWordLength(const char* line) {
  size_t i = 0;
  while (isPrinting(byteAt(line + i)))
    ++i;
  while (isBlank(byteAt(line + i)))
    ++i;
  if (line[i] == ',') ++i;
  return i;
}

// Copies text[0, n) into word as a terminated, trimmed text.
void copyWord(char* word, const char* text, size_t n) {
  std::memmove(word, text, n);
  word[n] = 0;
  trimLeft(word);
  trimRight(word);
}

// First "/c" in the line whose value (the bytes after c) passes valueFits.
// A '/' at the very end of the line has no switch character and never matches,
// so valueFits may always look at the byte after c.
template <class Fits>
char* findSwitch(char* line, char c, Fits valueFits) {
  const auto want = static_cast<unsigned char>(c);
  for (char* p = std::strchr(line, '/'); p; p = std::strchr(p + 1, '/')) {
    if (p[1] == 0) return nullptr;
    if (upper(byteAt(p + 1)) == want && valueFits(p + 2)) return p;
  }
  return nullptr;
}

bool startsNumber(const char* v) {
  return isDigit(byteAt(v)) || (v[0] == '-' && isDigit(byteAt(v + 1)));
}

// Decimal digits with an optional '.' and fraction digits, as n/d with d a
// power of ten; 32-bit arithmetic that wraps, as stored values expect.
const char* readDecimal(const char* p, uint32_t& n, uint32_t& d) {
  n = 0;
  d = 1;
  while (isDigit(byteAt(p)))
    n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') {
    ++p;
    while (isDigit(byteAt(p))) {
      n = n * 10u + static_cast<uint32_t>(*p++ - '0');
      d *= 10u;
    }
  }
  return p;
}

// End (exclusive) of the value of a switch whose character stands just
// before `value`, never past `limit`: a quoted run through its closing quote,
// or the printing bytes other than '/'.
size_t switchValueEnd(const char* line, size_t value, size_t limit) {
  size_t e = value;
  if (e < limit && line[e] == '"') {
    ++e;
    while (e < limit && line[e] != '"')
      ++e;
    return e < limit ? e + 1 : limit;
  }
  while (e < limit && isPrinting(byteAt(line + e)) && line[e] != '/')
    ++e;
  return e;
}

}  // namespace
}  // namespace qov::util

using namespace qov::util;

QOV_API void Trim(char* text) {
  trimLeft(text);
  trimRight(text);
}

QOV_API void TrimAscii(char* text) {
  Trim(text);
}

QOV_API void TrimL(char* text) {
  trimLeft(text);
}

QOV_API void RemoveQuotes(char* text) {
  Trim(text);
  const size_t n = std::strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    text[n - 1] = 0;
    removeSpan(text, 0, 1);
  }
}

QOV_API void GetAndRemoveFirst(char* word, char* line) {
  trimLeft(line);
  const size_t n = plainWordLength(line);
  copyWord(word, line, n);
  removeSpan(line, 0, n);
  trimLeft(line);
}

QOV_API void GetAndRemoveFirstQuoted(char* word, char* line) {
  trimLeft(line);
  if (line[0] == '"') {
    if (const char* close = std::strchr(line + 1, '"')) {
      const auto end = static_cast<size_t>(close - line);
      copyWord(word, line + 1, end - 1);
      removeSpan(line, 0, end + 1);
    } else {
      // No closing quote: the whole line, opening quote included, is the word.
      copyWord(word, line, std::strlen(line));
      line[0] = 0;
    }
  } else {
    const size_t n = plainWordLength(line);
    copyWord(word, line, n);
    removeSpan(line, 0, n);
  }
  Trim(line);
}

QOV_API uint8_t GetSwitch(char* line, char c) {
  char* p = findSwitch(line, c, [](const char* v) {
    const unsigned char b = byteAt(v);
    return b == 0 || isBlank(b) || (b >= 0x21 && b <= 0x2F);
  });
  if (!p) return 0;
  removeSpan(p, 0, 2);
  return 1;
}

QOV_API int32_t GetSwitchNum(char* line, char c, int32_t def) {
  char* p = findSwitch(line, c, startsNumber);
  if (!p) return def;
  const char* v = p + 2;
  const bool negative = *v == '-';
  if (negative) ++v;
  uint32_t n = 0;
  while (isDigit(byteAt(v)))
    n = n * 10u + static_cast<uint32_t>(*v++ - '0');
  removeSpan(p, 0, static_cast<size_t>(v - p));
  return static_cast<int32_t>(negative ? 0u - n : n);
}

QOV_API void GetSwitchFractional(char* line, char c, int32_t* num, uint32_t* den, int32_t defNum,
                                 uint32_t defDen) {
  char* p = findSwitch(line, c, startsNumber);
  if (!p) {
    *num = defNum;
    *den = defDen;
    return;
  }
  const char* end = atofr(p + 2, num, den);
  removeSpan(p, 0, static_cast<size_t>(end - p));
}

QOV_API uint8_t GetSwitchStr(char* line, char c, char* value, const char* def) {
  char* p = findSwitch(line, c, [](const char* v) { return isPrinting(byteAt(v)); });
  if (!p) {
    if (!def) def = "";
    std::memmove(value, def, std::strlen(def) + 1);
    return 0;
  }
  const char* v = p + 2;
  size_t valueLength;
  size_t spanEnd;  // relative to p
  if (*v == '"') {
    ++v;
    const char* close = std::strchr(v, '"');
    valueLength = close ? static_cast<size_t>(close - v) : std::strlen(v);
    spanEnd = static_cast<size_t>(v - p) + valueLength + (close ? 1 : 0);
  } else {
    // The first byte is taken whatever it is, so "/O/x" yields "/x".
    const char* e = v + 1;
    while (isPrinting(byteAt(e)) && *e != '/')
      ++e;
    valueLength = static_cast<size_t>(e - v);
    spanEnd = static_cast<size_t>(e - p);
  }
  std::memmove(value, v, valueLength);
  value[valueLength] = 0;
  removeSpan(p, 0, spanEnd);
  return 1;
}

QOV_API void RemoveMinusSwitches(char* line) {
  size_t i = 0;
  while (line[i]) {
    if (line[i] != '/' || line[i + 1] != '-') {
      ++i;
      continue;
    }
    if (line[i + 2] == 0) {
      line[i] = 0;
      return;
    }
    const unsigned char x = upper(byteAt(line + i + 2));
    // Remove every earlier "/x" with its value. A value never reaches into
    // the "/-x" itself, even an unclosed quote, so the cancel stays intact.
    size_t k = 0;
    while (k + 1 < i) {
      if (line[k] == '/' && upper(byteAt(line + k + 1)) == x) {
        const size_t end = switchValueEnd(line, k + 2, i);
        removeSpan(line, k, end);
        i -= end - k;
      } else {
        ++k;
      }
    }
    removeSpan(line, i, i + 3);
  }
}

QOV_API char* atofr(const char* text, int32_t* num, uint32_t* den) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint32_t n, d;
  p = readDecimal(p, n, d);
  GCDNums(&n, &d);
  if (*p == ';') {
    ++p;
    if (isDigit(byteAt(p))) {
      // "a;b" is a divided by b; each side may carry decimals.
      uint32_t pn, pd;
      p = readDecimal(p, pn, pd);
      GCDNums(&pn, &pd);
      n *= pd;
      d *= pn;
      GCDNums(&n, &d);
    }
  }
  *num = static_cast<int32_t>(negative ? 0u - n : n);
  *den = d ? d : 1;
  return const_cast<char*>(p);
}

QOV_API void GCDNums(uint32_t* num, uint32_t* den) {
  if (*num == 0 || *den == 0) return;
  for (;;) {
    uint32_t a = *num, b = *den;
    while (b) {
      const uint32_t r = a % b;
      a = b;
      b = r;
    }
    if (a == 1) return;
    *num /= a;
    *den /= a;
  }
}

QOV_API char* U32toa(char* buffer, uint32_t value) {
  // Values from 2^31 up are written as negative numbers.
  const auto v = static_cast<int32_t>(value);
  uint32_t magnitude = v < 0 ? 0u - value : value;
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char* out = buffer;
  if (v < 0) *out++ = '-';
  while (n)
    *out++ = digits[--n];
  *out = 0;
  return out;
}

QOV_API uint32_t atoU32(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t n = 0;
  while (isDigit(byteAt(p)))
    n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - n : n;
}

QOV_API char* findchar(const char* text, char c) {
  for (const char* p = text;; ++p) {
    if (*p == c) return const_cast<char*>(p);
    if (*p == 0) return nullptr;
  }
}

QOV_API char* CommaNum(char* buffer, uint64_t value) {
  // At most 20 digits and 6 separators.
  char reversed[26];
  size_t n = 0;
  int digits = 0;
  do {
    if (digits == 3) {
      reversed[n++] = ',';
      digits = 0;
    }
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value);
  char* out = buffer;
  while (n)
    *out++ = reversed[--n];
  *out = 0;
  return buffer;
}

QOV_API char* GetElapsedTime(char* buffer, uint32_t ms) {
  // Two units at most, truncated; a zero second unit is still written.
  auto plural = [](uint32_t v) { return v == 1 ? "" : "s"; };
  char text[64];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%u millisecond%s", ms, plural(ms));
  } else if (ms < 60000) {
    const uint32_t s = ms / 1000;
    std::snprintf(text, sizeof text, "%u second%s", s, plural(s));
  } else if (ms < 3600000) {
    const uint32_t m = ms / 60000, s = ms % 60000 / 1000;
    std::snprintf(text, sizeof text, "%u minute%s %u second%s", m, plural(m), s, plural(s));
  } else {
    const uint32_t h = ms / 3600000, m = ms % 3600000 / 60000;
    std::snprintf(text, sizeof text, "%u hour%s %u minute%s", h, plural(h), m, plural(m));
  }
  std::memcpy(buffer, text, std::strlen(text) + 1);
  return buffer;
}

QOV_API int32_t MakeFrameRate(int32_t rate) {
  // Frame periods are in 10 us units; 5 (20000 frames a second) is the
  // shortest period the tools accept.
  constexpr int32_t kShortestPeriod = 5;
  int32_t period;
  if (rate == 0) return 0;
  if (rate < -1500) {
    period = rate == INT32_MIN ? INT32_MAX : -rate;
  } else if (rate < 0) {
    period = rate * -100;
  } else {
    period = 100000 / rate;
  }
  // Rates above 100000 frames a second divide down to 0, which would read as
  // "no rate"; they get the shortest period like any other very high rate.
  return period < kShortestPeriod ? kShortestPeriod : period;
}

QOV_API char* GetTempName(char* buffer, const char* directory, const char* prefix, uint32_t value) {
  // An 8.3 name: the nibbles of value as letters, low nibble first, under the
  // prefix; bytes 9-11 come from nibbles 8-11 of a 32-bit value, always 'A'.
  constexpr size_t kNameBytes = 12, kStemBytes = 8;
  char name[kNameBytes + 1];
  for (size_t i = 0; i < kNameBytes; ++i) {
    const uint32_t nibble = i < 8 ? (value >> (4 * i)) & 0xF : 0;
    name[i] = static_cast<char>('A' + nibble);
  }
  if (prefix) {
    const size_t n = std::min(std::strlen(prefix), kStemBytes);
    std::memcpy(name, prefix, n);
  }
  name[kStemBytes] = '.';
  name[kNameBytes] = 0;
  // The directory may already be in buffer.
  const size_t dirLength = directory ? std::strlen(directory) : 0;
  if (dirLength) std::memmove(buffer, directory, dirLength);
  std::memcpy(buffer + dirLength, name, kNameBytes + 1);
  return buffer;
}
