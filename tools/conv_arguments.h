// qovconv's command line: INPUT OUTPUT, the slash switches after them, and
// GNU-style options anywhere: long ones ("--first 5" or "--first=5"), most of
// which stand for one of the graphics switches, and the short flags -y, -q,
// -h and -V (which may be run together: -yq). "--" ends the options; a word
// that starts with '-' before it is an option.
#pragma once

#include <strings.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qovutil/gfile.h"
#include "qovutil/strings.h"

namespace qovtools {

struct ConvArguments {
  bool help = false;
  bool version = false;
  std::string input, output;
  // The switch line: the slash switches as given, then the switches the long
  // options stand for.
  std::string switches;
  // The first long option given that only the picture path takes (empty when
  // none was): a .wav output refuses it.
  std::string pictureOption;
  bool yes = false;     // replace existing outputs without asking
  bool quiet = false;   // no progress
  bool strict = false;  // damaged input fails the run
  // Set by --filter and --palette; they replace what /Z and /& say.
  std::optional<uint32_t> filterFlags;
  std::optional<std::string> paletteImage;
  // Set by --codec and --quality: the AVI compressor ("raw", "mjpeg") and
  // its quality, given instead of asking.
  std::optional<std::string> codec;
  std::optional<int32_t> quality;
  // Set by --sound: the file an AVI output takes its sound from instead of
  // INPUT.
  std::optional<std::string> sound;
  // A usage error (exit status 2) when not empty.
  std::string error;
};

namespace conv_detail {

inline bool isDigits(const std::string& s, size_t from = 0) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// An optionally signed whole number of at most nine digits.
inline bool isInteger(const std::string& s) {
  const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  return isDigits(s, from) && s.size() - from <= 9;
}

// An optionally signed decimal ("2", "-0.5", ".5", "29.97").
inline bool isDecimal(const std::string& s) {
  const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  const size_t dot = s.find('.', from);
  if (dot == std::string::npos) return isDigits(s, from);
  const std::string whole = s.substr(from, dot - from), part = s.substr(dot + 1);
  return (whole.empty() || isDigits(whole)) && (part.empty() || isDigits(part)) &&
         !(whole.empty() && part.empty());
}

// A rate: a decimal, or "a;b" (a divided by b, b not 0).
inline bool isRate(const std::string& s) {
  const size_t semi = s.find(';');
  if (semi == std::string::npos) return isDecimal(s);
  const std::string divisor = s.substr(semi + 1);
  return isDecimal(s.substr(0, semi)) && s[0] != '-' && isDecimal(divisor) && divisor[0] != '-' &&
         divisor.find_first_not_of("0.") != std::string::npos;
}

// Splits "a<sep>b" into its two halves.
inline bool split(const std::string& s, char sep, std::string& a, std::string& b) {
  const size_t at = s.find(sep);
  if (at == std::string::npos) return false;
  a = s.substr(0, at);
  b = s.substr(at + 1);
  return true;
}

enum class Kind { Flag, Value };

struct LongOption {
  const char* name;
  Kind kind;
  char letter = 0;  // the short form, for the flags that have one
};

inline constexpr LongOption kLongOptions[] = {
    {"help", Kind::Flag, 'h'},   {"version", Kind::Flag, 'V'}, {"yes", Kind::Flag, 'y'},
    {"quiet", Kind::Flag, 'q'},  {"first", Kind::Value},       {"last", Kind::Value},
    {"size", Kind::Value},       {"window", Kind::Value},      {"fps", Kind::Value},
    {"out-fps", Kind::Value},    {"colours", Kind::Value},     {"palette", Kind::Value},
    {"brightness", Kind::Value}, {"gamma", Kind::Value},       {"deinterlace", Kind::Flag},
    {"filter", Kind::Value},     {"strict", Kind::Flag},       {"codec", Kind::Value},
    {"quality", Kind::Value},    {"sound", Kind::Value},
};

// The switch text for option `name` with `value`, or an error message.
inline bool switchFor(const std::string& name, const std::string& value, ConvArguments& a,
                      std::string& text) {
  std::string w, h, x, y, size;
  if (name == "first" || name == "last" || name == "brightness") {
    if (!isInteger(value)) return false;
    text = (name == "first" ? "/S" : name == "last" ? "/E" : "/[") + value;
  } else if (name == "colours") {
    if (!isDigits(value) || value.size() > 3 || std::stoi(value) < 1 || std::stoi(value) > 256)
      return false;
    text = "/Q" + value;
  } else if (name == "size") {
    if (!split(value, 'x', w, h) || !isDecimal(w) || !isDecimal(h)) return false;
    text = "/(" + w + " /)" + h;
  } else if (name == "window") {
    std::string rest;
    if (!split(value, ',', x, rest) || !split(rest, ',', y, size) || !split(size, 'x', w, h) ||
        !isInteger(x) || !isInteger(y) || !isInteger(w) || !isInteger(h))
      return false;
    text = "/X" + x + " /Y" + y + " /W" + w + " /H" + h;
  } else if (name == "fps" || name == "out-fps") {
    if (!isRate(value)) return false;
    text = (name == "fps" ? "/F" : "/A") + value;
  } else if (name == "gamma") {
    if (!isDecimal(value) || value[0] == '-') return false;
    text = "/]" + value;
  } else if (name == "deinterlace") {
    text = "/;1";
  } else if (name == "filter") {
    if (value == "mitchell")
      a.filterFlags = 0;
    else if (value == "triangle")
      a.filterFlags = GFILE_FILTER1;
    else if (value == "box")
      a.filterFlags = GFILE_FILTER2;
    else
      return false;
  } else if (name == "codec") {
    if (value != "raw" && value != "mjpeg") return false;
    a.codec = value;
  } else if (name == "sound") {
    if (value.empty()) return false;
    a.sound = value;
  } else if (name == "quality") {
    if (!isDigits(value) || value.size() > 3 || std::stoi(value) < 1 || std::stoi(value) > 100)
      return false;
    a.quality = std::stoi(value);
  } else if (name == "palette") {
    if (value.empty()) return false;
    a.paletteImage = value;
  }
  return true;
}

// Sets the flag of long option `name` ("help", "version", "yes", "quiet",
// "strict"); true when parsing stops here.
inline bool setFlag(const std::string& name, ConvArguments& a) {
  if (name == "help" || name == "version") {
    (name == "help" ? a.help : a.version) = true;
    return true;
  }
  (name == "yes" ? a.yes : name == "quiet" ? a.quiet : a.strict) = true;
  return false;
}

// Why an operand cannot be a file name, or empty. `-` is no file here (the
// tools neither read standard input nor write standard output), and an
// output without an extension has no kind.
inline std::string operandError(const std::string& name, bool output) {
  const char* role = output ? "OUTPUT" : "INPUT";
  if (name == "-")
    return std::string(role) + " must name a file; '-' (standard " + (output ? "output" : "input") +
           ") is not supported (./- is a file named -)";
  if (!output) return "";
  const char* ext = HasExtension(name.c_str());
  if (!ext || ext[1] == 0)
    return "OUTPUT '" + name + "' needs an extension that names its kind (.flc, .png, .wav, ...)";
  return "";
}

}  // namespace conv_detail

// Reads the arguments after the program name. Parsing stops at --help and
// --version.
inline ConvArguments parseConvArguments(const std::vector<std::string>& args) {
  using namespace conv_detail;
  ConvArguments a;
  std::vector<std::string> operands;
  // Switch text by option, so that a later long option replaces an earlier
  // one; written in the order of the table.
  std::vector<std::pair<const LongOption*, std::string>> chosen;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] != '-') {
      // Short flags, one letter each.
      for (size_t k = 1; k < arg.size(); ++k) {
        const LongOption* flag = nullptr;
        for (const LongOption& o : kLongOptions)
          if (o.letter && o.letter == arg[k]) flag = &o;
        if (!flag) {
          a.error = std::string("unknown option -") + arg[k];
          return a;
        }
        if (setFlag(flag->name, a)) return a;
      }
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const LongOption* option = nullptr;
    for (const LongOption& o : kLongOptions)
      if (name == o.name) option = &o;
    if (!option) {
      a.error = "unknown option --" + name;
      return a;
    }
    std::string value;
    if (option->kind == Kind::Flag) {
      if (eq != std::string::npos) {
        a.error = "option --" + name + " takes no value";
        return a;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      a.error = "option --" + name + " needs a value";
      return a;
    }
    if (option->kind == Kind::Flag && name != "deinterlace") {
      if (setFlag(name, a)) return a;
      continue;
    }
    std::string text;
    if (!switchFor(name, value, a, text)) {
      a.error = "bad value for --" + name + ": '" + value + "'";
      return a;
    }
    if (a.pictureOption.empty()) a.pictureOption = "--" + name;
    if (text.empty()) continue;
    bool replaced = false;
    for (auto& [o, t] : chosen)
      if (o == option) t = text, replaced = true;
    if (!replaced) chosen.emplace_back(option, text);
  }
  if (operands.size() < 2) {
    a.error = "INPUT and OUTPUT are needed";
    return a;
  }
  a.input = operands[0];
  a.output = operands[1];
  for (const bool output : {false, true}) {
    a.error = operandError(output ? a.output : a.input, output);
    if (!a.error.empty()) return a;
  }
  for (size_t i = 2; i < operands.size(); ++i)
    (a.switches += ' ') += operands[i];
  for (const LongOption& o : kLongOptions)
    for (const auto& [chosenOption, text] : chosen)
      if (chosenOption == &o) (a.switches += ' ') += text;
  return a;
}

// What the switch parser made of the frame range, the rates and the palette
// settings, given as options or as switches alike.
struct PictureChoices {
  int32_t first = 0, last = 0;                                // 0: from the start, to the end
  uint32_t playNum = 0, playDen = 0, outNum = 0, outDen = 0;  // 0/0: not given
  uint32_t paletteCount = 256;                                // /Q, --colours
  bool paletteImage = false;                                  // /&, --palette
  uint32_t format = 0;                                        // /Z's format: 0 is 32-bit
};

namespace conv_detail {

// True when the extension of `output` is one of `extensions`, in any case.
inline bool hasExtensionOf(const std::string& output,
                           std::initializer_list<const char*> extensions) {
  const char* ext = HasExtension(output.c_str());
  for (const char* e : extensions)
    if (ext && strcasecmp(ext, e) == 0) return true;
  return false;
}

// Why a rate makes no sense, or empty: one not given is 0/0; one of 0, with
// a denominator of 0, or above 1000 frames a second is refused.
inline std::string rateError(uint32_t num, uint32_t den, const char* what) {
  if ((num == 0 && den == 0) || (num > 0 && den > 0 && num <= uint64_t{1000} * den)) return "";
  return std::string(what) + " must be above 0 and at most 1000 frames a second";
}

}  // namespace conv_detail

// Checks the choices of a picture run against each other and the output, and
// settles the output format: a palette asked for (--colours, --palette, /Q,
// /&) without /Z makes a .bmp, .png, .tif or .avi output an 8-bit file; .jpg and
// .tga outputs keep true colour and refuse it. Returns a usage error, or
// empty.
inline std::string checkPictureChoices(PictureChoices& c, const std::string& output) {
  using conv_detail::hasExtensionOf;
  if (c.first < 0 || c.last < 0) return "frame numbers start at 1 (--first, --last, /S, /E)";
  if (c.last != 0 && c.first > c.last)
    return "the first frame (" + std::to_string(c.first) + ") comes after the last (" +
           std::to_string(c.last) + ")";
  for (const std::string& e :
       {conv_detail::rateError(c.playNum, c.playDen, "the timing rate (--fps, /F)"),
        conv_detail::rateError(c.outNum, c.outDen, "the output frame rate (--out-fps, /A)")})
    if (!e.empty()) return e;
  const bool paletteAsked = c.paletteCount < 256 || c.paletteImage;
  if (c.format != 0 || !paletteAsked) return "";
  if (hasExtensionOf(output, {".jpg", ".tga"}))
    return "--colours and --palette (/Q, /&) make 8-bit palettes; a " +
           std::string(HasExtension(output.c_str())) + " output keeps true colour";
  if (hasExtensionOf(output, {".bmp", ".png", ".tif", ".avi"})) c.format = 1;
  return "";
}

}  // namespace qovtools
