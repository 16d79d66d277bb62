// Helpers for tests of sound input handles: an owning pointer that closes the
// handle, and reading a handle to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qovutil/sfile.h"

namespace qovtest {

struct SFileDeleter {
  void operator()(SFile* s) const { SFileClose(s); }
};
using SFilePtr = std::unique_ptr<SFile, SFileDeleter>;

// Reads a handle to its end with calls of the given sizes in turn.
inline std::vector<unsigned char> readAllSound(SFile* s, const std::vector<uint32_t>& blocks) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> buffer(65536);
  for (size_t i = 0; !s->AtEnd; ++i) {
    const uint32_t got = SFileGet(s, buffer.data(), blocks[i % blocks.size()]);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (i > 10000000) {
      ADD_FAILURE() << "the sound does not end";
      break;
    }
  }
  return out;
}

}  // namespace qovtest
