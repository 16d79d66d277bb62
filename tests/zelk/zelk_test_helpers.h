// Shared by the Zelk tests: movies written to a private folder and opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"
#include "support/zelk_file.h"
#include "zelk/zelk.h"
#include "zelk_video_bits.h"

namespace zelktest {

using qovtest::Bytes;

// Bytes that name their frame, so that a delivered frame can be told.
inline Bytes namingBytes(uint32_t frame, size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>(frame * 7 + i * 13 + (i >> 8));
  return v;
}

// Video of an all-skip picture for a movie's geometry and version, followed
// (version "i": inside the luma item; otherwise after the planes, where
// nothing reads them) by `n` bytes that name the frame.
inline Bytes videoFor(char version, uint32_t width, uint32_t height, uint32_t headerFlags,
                      uint32_t frame, size_t n) {
  const bool alpha = headerFlags & qov::zelk::kZelkHeaderAlpha;
  const bool grey = headerFlags & qov::zelk::kZelkGrey;
  if (version != 'i') {
    Bytes v = skipFrame(version, width, height, alpha, grey);
    append(v, namingBytes(frame, n));
    return v;
  }
  auto r8 = [](uint32_t v) { return (v + 7) & ~7u; };
  const Bytes y = uniformPlane(r8(width), r8(height));
  const Bytes c = grey ? Bytes{} : uniformPlane(r8((width + 1) / 2), r8((height + 1) / 2));
  return frameOf(version, alpha ? y : Bytes{}, y, c, c, namingBytes(frame, n));
}

// The same for the tests' usual movie: 16 x 16, version "i", no alpha.
inline Bytes videoOf(uint32_t frame, size_t n) {
  return videoFor('i', 16, 16, 0, frame, n);
}

// `count` frames of `bytes` video bytes each; a key frame every `keyEvery`.
inline qovtest::ZelkMovie plainMovie(uint32_t count, size_t bytes, uint32_t keyEvery = 1) {
  qovtest::ZelkMovie m;
  for (uint32_t f = 1; f <= count; ++f)
    m.frames.push_back({(f - 1) % keyEvery == 0, {}, videoOf(f, bytes)});
  return m;
}

class MovieFiles {
 public:
  std::string write(const Bytes& bytes, const std::string& name = "m.zlk") {
    const std::string path = dir_.file(name);
    qovtest::writeFile(path, bytes);
    return path;
  }
  qov::zelk::ZelkMovie* open(const Bytes& bytes, uint32_t flags = qov::zelk::kZelkGraphicsByName) {
    return qov::zelk::ZelkOpen(write(bytes).c_str(), flags);
  }

 private:
  qovtest::TempDir dir_;
};

// The loaded frame's video bytes.
inline Bytes loadedVideo(const qov::zelk::ZelkMovie* h) {
  if (!h->Video) return {};
  return Bytes(h->Video, h->Video + h->VideoBytes);
}

}  // namespace zelktest
