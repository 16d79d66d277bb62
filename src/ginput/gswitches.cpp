// GFileCommandLine: the graphics-input switches of a command line, taken out
// of the text and turned into the values GFileOpen and GFileGet take.
//
// Values are 32-bit and the conversions below wrap in 32 bits as the callers
// always saw them (a size of -3000000 gives the wrapped product, not an
// error); the arithmetic runs on unsigned 32-bit words so that no value
// typed on a command line can reach signed overflow.
#include <cstdint>
#include <limits>

#include "qovutil/gfile.h"
#include "qovutil/gswitches.h"
#include "qovutil/strings.h"

namespace qov::ginput {
namespace {

constexpr int32_t kMsPeriodLimit = -1500;  // below this a period is in 1/100000 s
constexpr uint32_t kMaxPaletteInterval = 65536;
constexpr uint32_t kPaletteSize = 256;

int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Truncating division; the one quotient that does not fit wraps. b != 0.
int32_t wrapDiv(int32_t a, int32_t b) {
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// The fraction readers give a signed numerator and an unsigned denominator;
// the size and rate rules treat both halves as signed 32-bit values.
int32_t asSigned(uint32_t v) {
  return static_cast<int32_t>(v);
}

// Scaled width or height: a pixel count, -1 (keep the aspect ratio), or for a
// negative multiple k of the source size -1000 - 1000*k, which GFileOpen
// reads back as k times the source.
int32_t sizeValue(int32_t n, uint32_t den) {
  const int32_t d = asSigned(den);
  if (n == 0 || d == 0) return 0;
  // -1/1 sums to 0 and stays the plain -1 of "keep the aspect ratio".
  if ((n < 0 || d < 0) && wrapAdd(n, d) != 0) {
    return wrapAdd(wrapDiv(wrapMul(n, 1000), d), -1000);
  }
  return wrapDiv(n, d);
}

// A positive rate is frames per second as written; a negative one is a frame
// period, in milliseconds down to -1500 and in 1/100000 s below, turned into
// frames per second in lowest terms.
void normaliseRate(int32_t n, uint32_t den, uint32_t* rateNum, uint32_t* rateDen) {
  *rateNum = static_cast<uint32_t>(n);
  *rateDen = den;
  const int32_t d = asSigned(den);
  if (d == 0) return;
  // Judged by the sign of the fraction, not of the truncated quotient, so that
  // a period under 1 ms (-0.5 is 2000 frames per second) is still a period.
  const bool period = n != 0 && ((n < 0) != (d < 0));
  if (!period) return;
  const uint32_t ticksPerSecond = wrapDiv(n, d) < kMsPeriodLimit ? 100000u : 1000u;
  uint32_t num = magnitude(d) * ticksPerSecond;
  uint32_t periodLength = magnitude(n);
  GCDNums(&num, &periodLength);
  *rateNum = num;
  *rateDen = periodLength;
}

// /Z packs alpha (1000s), filter (100s: 1 = filter 1, 2 or more = filter 2)
// and the output format (low three bits of the rest); /; picks the field
// (1 first, 2 second) and, with 8, blending.
uint32_t flagsWord(uint32_t z, int32_t deinterlace) {
  uint32_t word = 0;
  if (z >= 1000) {
    word = GFILE_KEEP_ALPHA;
    z %= 1000;
  }
  uint32_t format = z;
  if (z >= 200) {
    word |= GFILE_FILTER2;
    format = z % 200;
  } else if (z >= 100) {
    word |= GFILE_FILTER1;
    format = z - 100;
  }
  word |= format & GFILE_FORMAT_MASK;
  const auto field = static_cast<uint32_t>(deinterlace);
  if ((field & 7) == 1) word |= GFILE_FIELD_FIRST;
  if ((field & 7) == 2) word |= GFILE_FIELD_SECOND;
  if (field & 8) word |= GFILE_FIELD_BLEND;
  return word;
}

void readInt(char* line, char c, int32_t def, int32_t* out) {
  if (out) *out = GetSwitchNum(line, c, def);
}

void readSize(char* line, char c, int32_t* out) {
  if (!out) return;
  int32_t n;
  uint32_t d;
  GetSwitchFractional(line, c, &n, &d, 0, 0);
  *out = sizeValue(n, d);
}

void readRate(char* line, char c, uint32_t* num, uint32_t* den) {
  if (!num || !den) return;
  int32_t n;
  uint32_t d;
  GetSwitchFractional(line, c, &n, &d, 0, 0);
  normaliseRate(n, d, num, den);
}

uint32_t readUnsigned(char* line, char c, uint32_t def) {
  return static_cast<uint32_t>(GetSwitchNum(line, c, static_cast<int32_t>(def)));
}

}  // namespace
}  // namespace qov::ginput

using namespace qov::ginput;

// The switches are taken out in a fixed order; a later switch may be found
// only after an earlier one has been cut out of the text around it.
QOV_API void GFileCommandLine(char* line, uint32_t* flags, uint32_t* playRateNum,
                              uint32_t* playRateDen, uint32_t* outRateNum, uint32_t* outRateDen,
                              int32_t* tilde, int32_t* colon, int32_t* openBrace,
                              int32_t* brightness, float* gamma, int32_t* closeBrace,
                              int32_t* width, int32_t* height, int32_t* x, int32_t* y,
                              int32_t* windowWidth, int32_t* windowHeight, int32_t* first,
                              int32_t* last, uint32_t* paletteInterval, uint32_t* paletteFirst,
                              uint32_t* paletteCount, int32_t* dollar, uint8_t* dSwitch,
                              uint8_t* tSwitch, char* paletteImage) {
  readInt(line, 'S', 0, first);
  readInt(line, 'E', 0, last);
  readInt(line, 'X', 0, x);
  readInt(line, 'Y', 0, y);
  readInt(line, 'W', 0, windowWidth);
  readInt(line, 'H', 0, windowHeight);
  readSize(line, '(', width);
  readSize(line, ')', height);
  readInt(line, ':', 0, colon);
  readInt(line, '{', 0, openBrace);
  readInt(line, '}', 0, closeBrace);
  readInt(line, '[', 100, brightness);
  readInt(line, '~', 0, tilde);
  if (gamma) {
    int32_t n;
    uint32_t d;
    GetSwitchFractional(line, ']', &n, &d, 1, 1);
    // The switch gives the gamma, GFileGet wants the exponent. /]0 is the
    // limit case: an infinite exponent (only full white survives).
    *gamma = n == 0 ? std::numeric_limits<float>::infinity()
                    : static_cast<float>(d) / static_cast<float>(n);
  }
  if (flags) {
    const uint32_t z = readUnsigned(line, 'Z', 0);
    *flags = flagsWord(z, GetSwitchNum(line, ';', 0));
  }
  if (paletteCount) {
    uint32_t count = readUnsigned(line, 'Q', kPaletteSize);
    if (count == 0 || count > kPaletteSize) count = kPaletteSize;
    *paletteCount = count;
    if (paletteFirst) {
      uint32_t firstEntry = readUnsigned(line, 'I', (kPaletteSize - count) / 2);
      // Compared without forming first + count, which a negative /I would wrap.
      if (firstEntry > kPaletteSize - count) firstEntry = kPaletteSize - count;
      *paletteFirst = firstEntry;
    }
  }
  if (paletteInterval) {
    uint32_t interval = readUnsigned(line, 'U', kMaxPaletteInterval);
    if (interval == 0 || interval > kMaxPaletteInterval) interval = kMaxPaletteInterval;
    *paletteInterval = interval;
  }
  readRate(line, 'F', playRateNum, playRateDen);
  readRate(line, 'A', outRateNum, outRateDen);
  readInt(line, '$', 0, dollar);
  if (tSwitch) *tSwitch = static_cast<uint8_t>(GetSwitchNum(line, 'T', 0));
  if (dSwitch) *dSwitch = static_cast<uint8_t>(GetSwitchNum(line, 'D', 0));
  if (paletteImage) GetSwitchStr(line, '&', paletteImage, "");
}
