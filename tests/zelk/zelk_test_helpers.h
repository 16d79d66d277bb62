// Shared by the Zelk tests: movies written to a private folder and opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"
#include "support/zelk_file.h"
#include "zelk/zelk.h"

namespace zelktest {

using qovtest::Bytes;

// Video bytes that name their frame, so that a delivered frame can be told.
inline Bytes videoOf(uint32_t frame, size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>(frame * 7 + i * 13 + (i >> 8));
  return v;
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
