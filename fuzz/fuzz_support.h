// For fuzz targets whose readers take a file name: each input is written to a
// file in one private folder per process, which goes, with all in it, at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/tempdir.h"

namespace qovfuzz {

// Created on first use.
inline const qovtest::TempDir& fuzzFolder() {
  static const qovtest::TempDir folder;
  return folder;
}

// Writes the input to `name` in the folder; returns the file's full path, or
// an empty string when it could not be written.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
  std::string path = fuzzFolder().file(name);
  // A new file each time: a file cut to nothing and written again is flushed
  // to disk at close by some file systems, which made runs wait on the disk.
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return {};
  return path;
}

}  // namespace qovfuzz
