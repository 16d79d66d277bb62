// GFileCommandLine: values, defaults and the text left after the switches
// are taken out.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "qovutil/gswitches.h"

// The case tables name only the outputs that differ from the defaults; the
// other members keep their default initialisers, which GCC still reports.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Every output of GFileCommandLine, holding the values a line without
// switches gives.
struct Values {
  uint32_t flags = 0;
  uint32_t playNum = 0, playDen = 0, outNum = 0, outDen = 0;
  int32_t tilde = 0, colon = 0, openBrace = 0, brightness = 100;
  float gamma = 1.0f;
  int32_t closeBrace = 0, width = 0, height = 0, x = 0, y = 0, windowWidth = 0, windowHeight = 0;
  int32_t first = 0, last = 0;
  uint32_t interval = 65536, paletteFirst = 0, paletteCount = 256;
  int32_t dollar = 0;
  uint8_t d = 0, t = 0;
  std::string image;
  bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << "flags 0x" << std::hex << v.flags << std::dec << " F " << v.playNum << '/'
            << v.playDen << " A " << v.outNum << '/' << v.outDen << " ~" << v.tilde << " :"
            << v.colon << " {" << v.openBrace << " [" << v.brightness << " ]" << v.gamma << " }"
            << v.closeBrace << " (" << v.width << " )" << v.height << " X" << v.x << " Y" << v.y
            << " W" << v.windowWidth << " H" << v.windowHeight << " S" << v.first << " E" << v.last
            << " U" << v.interval << " I" << v.paletteFirst << " Q" << v.paletteCount << " $"
            << v.dollar << " D" << int{v.d} << " T" << int{v.t} << " &\"" << v.image << '"';
}

// Output slots in argument order; a slot whose bit is set in nullSlots is
// passed as null.
enum Slot {
  kFlags,
  kPlayNum,
  kPlayDen,
  kOutNum,
  kOutDen,
  kTilde,
  kColon,
  kOpenBrace,
  kBrightness,
  kGamma,
  kCloseBrace,
  kWidth,
  kHeight,
  kX,
  kY,
  kWindowWidth,
  kWindowHeight,
  kFirst,
  kLast,
  kInterval,
  kPaletteFirst,
  kPaletteCount,
  kDollar,
  kD,
  kT,
  kImage,
  kSlotCount
};

struct Parsed {
  Values values;
  std::string rest;
};

template <typename T>
T* slot(T& field, Slot which, uint32_t nullSlots) {
  return (nullSlots >> which) & 1 ? nullptr : &field;
}

// Parses `text` with every output given except those in `nullSlots`; outputs
// start from `start`, so an output that is not written keeps its start value.
Parsed parse(const std::string& text, uint32_t nullSlots = 0, const Values& start = {}) {
  char line[512] = {};
  text.copy(line, sizeof line - 1);
  char image[512] = {};
  start.image.copy(image, sizeof image - 1);
  Values v = start;
  const uint32_t n = nullSlots;
  GFileCommandLine(
      line, slot(v.flags, kFlags, n), slot(v.playNum, kPlayNum, n), slot(v.playDen, kPlayDen, n),
      slot(v.outNum, kOutNum, n), slot(v.outDen, kOutDen, n), slot(v.tilde, kTilde, n),
      slot(v.colon, kColon, n), slot(v.openBrace, kOpenBrace, n),
      slot(v.brightness, kBrightness, n), slot(v.gamma, kGamma, n),
      slot(v.closeBrace, kCloseBrace, n), slot(v.width, kWidth, n), slot(v.height, kHeight, n),
      slot(v.x, kX, n), slot(v.y, kY, n), slot(v.windowWidth, kWindowWidth, n),
      slot(v.windowHeight, kWindowHeight, n), slot(v.first, kFirst, n), slot(v.last, kLast, n),
      slot(v.interval, kInterval, n), slot(v.paletteFirst, kPaletteFirst, n),
      slot(v.paletteCount, kPaletteCount, n), slot(v.dollar, kDollar, n), slot(v.d, kD, n),
      slot(v.t, kT, n), (n >> kImage) & 1 ? nullptr : image);
  v.image = image;
  return {v, line};
}

struct Case {
  const char* line;
  const char* rest;
  Values want;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

const Case kCases[] = {
    // No switches: defaults, text untouched.
    {"", "", {}},
    {"in.avi out.avi", "in.avi out.avi", {}},
    // Integers, letters in either case, the value ending at the first non-digit.
    {"/s10", "", {.first = 10}},
    {"/S10x", "x", {.first = 10}},
    {"/S1 /S2", " /S2", {.first = 1}},
    {"/E-3 /X1 /Y2 /W3 /H4 /:5 /{6 /}7 /[50 /~8 /$9",
     "          ",
     {.tilde = 8,
      .colon = 5,
      .openBrace = 6,
      .brightness = 50,
      .closeBrace = 7,
      .x = 1,
      .y = 2,
      .windowWidth = 3,
      .windowHeight = 4,
      .last = -3,
      .dollar = 9}},
    {"/D300 /T-1", " ", {.d = 300 & 0xFF, .t = 0xFF}},
    // Fixed order: /S is cut first, which joins "/" and "E3" into /E3; /& comes
    // last and finds only the bare "/&" that the cut of /S5 leaves.
    {"//S5E3", "", {.first = 5, .last = 3}},
    {"/&/S5", "/&", {.first = 5}},
    {"/&\"my pal.bmp\" rest", " rest", {.image = "my pal.bmp"}},
    {"/&pal.bmp/S1", "", {.first = 1, .image = "pal.bmp"}},
    // Size values.
    {"/(-1", "", {.width = -1}},
    {"/(-0.5", "", {.width = -1500}},
    {"/(0.5", "", {.width = 0}},
    {"/(320", "", {.width = 320}},
    {"/)-2", "", {.height = -3000}},
    {"/(-1.5 /)240", " ", {.width = -2500, .height = 240}},
    {"/(0", "", {.width = 0}},
    {"/(-3000000", "", {.width = static_cast<int32_t>(0u - 3000000000u - 1000u)}},  // wraps
    // Rates: frames per second, or a period in ms / in 1/100000 s.
    {"/F29.97", "", {.playNum = 2997, .playDen = 100}},
    {"/F30000;1001", "", {.playNum = 30000, .playDen = 1001}},
    {"/F-40", "", {.playNum = 25, .playDen = 1}},
    {"/F15", "", {.playNum = 15, .playDen = 1}},
    {"/F-66", "", {.playNum = 500, .playDen = 33}},
    {"/F-1500", "", {.playNum = 2, .playDen = 3}},
    {"/F-1501", "", {.playNum = 100000, .playDen = 1501}},
    {"/F-6666", "", {.playNum = 50000, .playDen = 3333}},
    {"/F-0.5", "", {.playNum = 2000, .playDen = 1}},  // under 1 ms is still a period
    {"/F0", "", {.playNum = 0, .playDen = 1}},
    {"/A-40 /F12.5", " ", {.playNum = 25, .playDen = 2, .outNum = 25, .outDen = 1}},
    // Gamma is stored as the exponent d/n.
    {"/]2", "", {.gamma = 0.5f}},
    {"/]0.5", "", {.gamma = 2.0f}},
    {"/]2.2", "", {.gamma = 5.0f / 11.0f}},
    {"/]0", "", {.gamma = kInf}},
    // Flags word.
    {"/Z1", "", {.flags = 0x0001}},
    {"/Z1101", "", {.flags = 0x4101}},
    {"/Z0 /;9", " ", {.flags = 0x2800}},
    {"/;2", "", {.flags = 0x1000}},
    {"/;10", "", {.flags = 0x3000}},
    {"/Z250", "", {.flags = 0x8002}},
    {"/Z1207", "", {.flags = 0x8107}},
    {"/Z8", "", {.flags = 0}},
    // Palette range and interval, clamped as unsigned values.
    {"/Q200", "", {.paletteFirst = 28, .paletteCount = 200}},
    {"/Q200 /I100", " ", {.paletteFirst = 56, .paletteCount = 200}},
    {"/I100", "", {.paletteFirst = 0}},
    {"/Q0", "", {.paletteCount = 256}},
    {"/Q-5 /I3", " ", {.paletteFirst = 0, .paletteCount = 256}},
    {"/Q100 /I-1", " ", {.paletteFirst = 156, .paletteCount = 100}},
    {"/Q100 /I10", " ", {.paletteFirst = 10, .paletteCount = 100}},
    {"/U0", "", {.interval = 65536}},
    {"/U70000", "", {.interval = 65536}},
    {"/U-1", "", {.interval = 65536}},
    {"/U30", "", {.interval = 30}},
};

TEST(GFileCommandLine, ValuesAndRest) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const Parsed run = parse(c.line);
    EXPECT_EQ(run.values, c.want);
    EXPECT_EQ(run.rest, c.rest);
  }
}

// With one output null, its switch is not looked for and stays in the text,
// and an output that is not written keeps what the caller had in it.
TEST(GFileCommandLine, NullOutputsLeaveTheirSwitches) {
  const std::string all =
      "/S1 /E2 /X3 /Y4 /W5 /H6 /(7 /)8 /:9 /{10 /}11 /[12 /~13 /]2 /Z1 /;9 /Q200 /I100 "
      "/U30 /F15 /A-40 /$14 /T15 /D16 /&pal.bmp";
  const Values full{.flags = 0x2801,
                    .playNum = 15,
                    .playDen = 1,
                    .outNum = 25,
                    .outDen = 1,
                    .tilde = 13,
                    .colon = 9,
                    .openBrace = 10,
                    .brightness = 12,
                    .gamma = 0.5f,
                    .closeBrace = 11,
                    .width = 7,
                    .height = 8,
                    .x = 3,
                    .y = 4,
                    .windowWidth = 5,
                    .windowHeight = 6,
                    .first = 1,
                    .last = 2,
                    .interval = 30,
                    .paletteFirst = 56,
                    .paletteCount = 200,
                    .dollar = 14,
                    .d = 16,
                    .t = 15,
                    .image = "pal.bmp"};
  ASSERT_EQ(parse(all).values, full);
  ASSERT_EQ(parse(all).rest.find_first_not_of(' '), std::string::npos);

  const Values untouched{.flags = 7,
                         .playNum = 7,
                         .playDen = 7,
                         .outNum = 7,
                         .outDen = 7,
                         .tilde = 7,
                         .colon = 7,
                         .openBrace = 7,
                         .brightness = 7,
                         .gamma = 7.0f,
                         .closeBrace = 7,
                         .width = 7,
                         .height = 7,
                         .x = 7,
                         .y = 7,
                         .windowWidth = 7,
                         .windowHeight = 7,
                         .first = 7,
                         .last = 7,
                         .interval = 7,
                         .paletteFirst = 7,
                         .paletteCount = 7,
                         .dollar = 7,
                         .d = 7,
                         .t = 7,
                         .image = "seven"};
  struct NullCase {
    uint32_t nullSlots;
    const char* left;  // the switches left in the text, blanks trimmed
  };
  const NullCase nullCases[] = {
      {1u << kFlags, "/Z1 /;9"},
      {1u << kPlayNum, "/F15"},
      {1u << kPlayDen, "/F15"},
      {1u << kOutNum, "/A-40"},
      {1u << kOutDen, "/A-40"},
      {1u << kTilde, "/~13"},
      {1u << kColon, "/:9"},
      {1u << kOpenBrace, "/{10"},
      {1u << kBrightness, "/[12"},
      {1u << kGamma, "/]2"},
      {1u << kCloseBrace, "/}11"},
      {1u << kWidth, "/(7"},
      {1u << kHeight, "/)8"},
      {1u << kX, "/X3"},
      {1u << kY, "/Y4"},
      {1u << kWindowWidth, "/W5"},
      {1u << kWindowHeight, "/H6"},
      {1u << kFirst, "/S1"},
      {1u << kLast, "/E2"},
      {1u << kInterval, "/U30"},
      {1u << kPaletteFirst, "/I100"},
      {1u << kPaletteCount, "/Q200 /I100"},  // /I is read only with /Q
      {1u << kDollar, "/$14"},
      {1u << kD, "/D16"},
      {1u << kT, "/T15"},
      {1u << kImage, "/&pal.bmp"},
      {(1u << kSlotCount) - 1, all.c_str()},
  };
  for (const NullCase& c : nullCases) {
    SCOPED_TRACE(c.left);
    const Parsed run = parse(all, c.nullSlots, untouched);
    const size_t from = run.rest.find_first_not_of(' ');
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(run.rest.substr(from, run.rest.find_last_not_of(' ') + 1 - from), c.left);
    // Outputs passed as null are not compared; all others are written, except
    // the half of a rate pair and /I without /Q, which keep the caller's value.
    Values want = full;
    Values got = run.values;
    auto skip = [&](Slot s, auto Values::*field) {
      if ((c.nullSlots >> s) & 1) want.*field = got.*field;
    };
    skip(kFlags, &Values::flags);
    skip(kPlayNum, &Values::playNum), skip(kPlayDen, &Values::playDen);
    skip(kOutNum, &Values::outNum), skip(kOutDen, &Values::outDen);
    skip(kTilde, &Values::tilde), skip(kColon, &Values::colon);
    skip(kOpenBrace, &Values::openBrace), skip(kBrightness, &Values::brightness);
    skip(kGamma, &Values::gamma), skip(kCloseBrace, &Values::closeBrace);
    skip(kWidth, &Values::width), skip(kHeight, &Values::height);
    skip(kX, &Values::x), skip(kY, &Values::y);
    skip(kWindowWidth, &Values::windowWidth), skip(kWindowHeight, &Values::windowHeight);
    skip(kFirst, &Values::first), skip(kLast, &Values::last);
    skip(kInterval, &Values::interval), skip(kPaletteFirst, &Values::paletteFirst);
    skip(kPaletteCount, &Values::paletteCount), skip(kDollar, &Values::dollar);
    skip(kD, &Values::d), skip(kT, &Values::t), skip(kImage, &Values::image);
    if (c.nullSlots == 1u << kPlayNum || c.nullSlots == 1u << kPlayDen) {
      want.playNum = want.playDen = 7;
    }
    if (c.nullSlots == 1u << kOutNum || c.nullSlots == 1u << kOutDen) {
      want.outNum = want.outDen = 7;
    }
    if (c.nullSlots == 1u << kPaletteCount) want.paletteFirst = 7;
    EXPECT_EQ(got, want);
  }
}

}  // namespace
