// For tests that run the suite's command-line tools as a user would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace qovtest {

// A tool built beside the running test program.
inline std::string toolPath(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A whole file as text.
inline std::string readText(const std::string& name) {
  const std::vector<unsigned char> bytes = readFile(name);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qovtest
