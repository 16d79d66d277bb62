// Linked only into the tests' own build of the tools (qovconv_seam,
// qovinfo_seam): before main runs, the environment may give
//   QOV_TEST_WRITE_LIMIT  a decimal byte count: the library's write limit, so
//                         that the tool runs as on a file system that fills up
//                         after that many bytes.
// The installed tools and the library do not read it.
#include <cstdint>
#include <cstdlib>

#include "util/write_seam.h"

namespace {

// A decimal count of at most 19 digits; anything else sets no limit.
bool parseCount(const char* text, uint64_t& out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  out = v;
  return true;
}

const bool installed = [] {
  uint64_t limit = 0;
  if (parseCount(std::getenv("QOV_TEST_WRITE_LIMIT"), limit)) qov::util::setWriteLimit(limit);
  return true;
}();

}  // namespace
