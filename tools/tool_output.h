// What every tool does last: standard output is flushed, and a tool whose
// output could not be written (a full disk, a closed pipe) fails.
#pragma once

#include <cstdio>

namespace qovtools {

// The exit status of a tool that would exit with `status`: 1 instead of 0
// when standard output cannot be written, with a line on standard error.
inline int checkedExit(const char* tool, int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: error writing the output\n", tool);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace qovtools
