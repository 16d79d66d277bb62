// Reads the input as a program file for the offset of an embedded movie,
// through a path and through a descriptor: both must agree, and an offset
// found must lie inside the file. The input's first bytes also go through the
// extension test as a name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/pe/pe_resources.h"

namespace {

void check(bool ok, unsigned line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_pe_resources: check failed on line %u\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::platform;
  const std::string name(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  volatile bool extension = HasProgramFileExtension(name.c_str());
  (void)extension;

  const std::string path = qovfuzz::writeInput("input.exe", data, size);
  if (path.empty()) return 0;
  const std::optional<uint64_t> byPath = FindEmbeddedMovieOffset(path.c_str());
  check(!byPath || *byPath < size);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  check(FindEmbeddedMovieOffset(fd) == byPath);
  ::close(fd);
  return 0;
}
