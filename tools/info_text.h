// How qovinfo writes its figures: rates, durations and JSON strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qovtools {

// "12.00 fps (100000/8333)": the decimal rate, then the exact fraction. A
// rate with a zero denominator has only the fraction.
inline std::string rateText(uint32_t num, uint32_t den) {
  char text[64];
  if (den == 0)
    std::snprintf(text, sizeof text, "%u/%u", num, den);
  else
    std::snprintf(text, sizeof text, "%.2f fps (%u/%u)", static_cast<double>(num) / den, num, den);
  return text;
}

// The milliseconds closest to count * unitNum / unitDen seconds, without
// overflow; 0 when unitDen is 0.
inline uint64_t roundedMilliseconds(uint64_t count, uint64_t unitNum, uint64_t unitDen) {
  if (unitDen == 0) return 0;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(count) * unitNum * 1000;
  const unsigned __int128 ms = (scaled + unitDen / 2) / unitDen;
  return ms > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ms);
}

// "h:mm:ss.mmm" ("0:01:02.500").
inline std::string durationText(uint64_t milliseconds) {
  const uint64_t seconds = milliseconds / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

// The length of the well-formed UTF-8 sequence at text[at] (a byte of 0x80
// or above), or 0 when there is none.
inline size_t utf8Length(const std::string& text, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(at);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > text.size() || b(at + 1) < low || b(at + 1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
  return n;
}

// A JSON string literal: quotes, backslashes and control bytes escaped,
// UTF-8 as it is, and each byte that is not part of well-formed UTF-8 (a
// file name may hold any bytes) as U+FFFD.
inline std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      (out += '\\') += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else if (b < 0x80) {
      out += c;
    } else if (const size_t n = utf8Length(text, i)) {
      out.append(text, i, n);
      i += n - 1;
    } else {
      out += "\\ufffd";
    }
  }
  return out + "\"";
}

// A Quintor sound track descriptor: the sample rate in bits 0-23, bit 26 the
// cosine variant of Zelk audio, bit 27 Zelk audio, bit 28 stereo, bit 29
// 16-bit samples, bit 31 compressed.
struct QuintorTrack {
  uint32_t rate, bits, channels;
  const char* coding;
};

inline QuintorTrack quintorTrack(uint32_t d) {
  const bool compressed = d >> 31 & 1;
  const bool zelk = (d >> 26 & 3) != 0;
  const char* coding = !compressed   ? "PCM"
                       : !zelk       ? "differential"
                       : d >> 26 & 1 ? "Zelk audio (cosine)"
                                     : "Zelk audio (Fourier)";
  return {d & 0xFFFFFF, d >> 29 & 1 ? 16u : 8u, d >> 28 & 1 ? 2u : 1u, coding};
}

// "22050 Hz, 16-bit, stereo, Zelk audio (cosine)".
inline std::string quintorTrackText(uint32_t d) {
  const QuintorTrack t = quintorTrack(d);
  char text[96];
  std::snprintf(text, sizeof text, "%u Hz, %u-bit, %s, %s", t.rate, t.bits,
                t.channels == 2 ? "stereo" : "mono", t.coding);
  return text;
}

// Four characters (first in the low byte) as text, each unprintable byte
// as '?'.
inline std::string fourccText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> 8 * i);
    if (c >= 0x20 && c < 0x7F) text[i] = static_cast<char>(c);
  }
  return text;
}

// What an AVI video stream's bitmap compression is.
inline const char* aviCodecText(uint32_t compression, uint32_t bits) {
  switch (compression) {
    case 0:
      return bits <= 8 ? "uncompressed, palette" : "uncompressed";
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return "uncompressed, bit fields";
  }
  const std::string code = fourccText(compression);
  if (code == "MJPG") return "Motion-JPEG";
  if (code == "I420" || code == "IYUV") return "YUV 4:2:0, planar (U first)";
  if (code == "YV12") return "YUV 4:2:0, planar (V first)";
  if (code == "YUY2" || code == "YUYV") return "YUV 4:2:2, packed (Y U Y V)";
  if (code == "UYVY") return "YUV 4:2:2, packed (U Y V Y)";
  return "unknown";
}

// What an AVI sound stream's format tag is (the sub-format's for an
// extensible format).
inline std::string aviSoundFormatText(uint16_t tag, uint16_t subFormat) {
  const bool extensible = tag == 0xFFFE;
  const uint16_t t = extensible ? subFormat : tag;
  const char* name = t == 1      ? "PCM"
                     : t == 3    ? "floating point"
                     : t == 0x55 ? "MPEG layer 3"
                                 : nullptr;
  char text[64];
  if (name)
    std::snprintf(text, sizeof text, "%s%s", name, extensible ? " (extensible)" : "");
  else
    std::snprintf(text, sizeof text, "format 0x%04x%s", t, extensible ? " (extensible)" : "");
  return text;
}

inline const char* aviIndexText(uint32_t kind) {
  return kind == 2 ? "OpenDML" : kind == 1 ? "idx1" : "rebuilt";
}

}  // namespace qovtools
