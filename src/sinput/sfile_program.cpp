// Sound of movies inside program files (".EXE", ".SCR"): the program's string
// table names the byte offset of the movie, which then opens from the
// program's descriptor, positioned there. The movie's own kind reads it.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/pe/pe_resources.h"
#include "quintor/quint.h"
#include "sinput/sfile_quintor.h"

namespace qov::sinput {

extern const SFileSource kQuintorSource;  // sfile_quintor.cpp

namespace {

OpenResult openProgram(SFile& s, OpenContext& ctx) {
  char full[PATH_MAX];
  if (!::realpath(ctx.name.c_str(), full)) return OpenResult::kDeclined;
  const int fd = ::open(full, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenResult::kDeclined;
  const std::optional<uint64_t> offset = platform::FindEmbeddedMovieOffset(fd);
  if (offset && ::lseek(fd, static_cast<off_t>(*offset), SEEK_SET) == static_cast<off_t>(*offset)) {
    if (quintor::Quint* q = quintor::QuintOpen(nullptr, quintor::kQuintOpenHandle, 0, fd)) {
      // A movie without the sound asked for ends the search: takeQuintorMovie
      // has reported it and closed the movie.
      const OpenResult r = takeQuintorMovie(s, ctx, q);
      if (r == OpenResult::kOpened) {
        s.ExeHandle = fd;
        return r;
      }
      ::close(fd);
      return r;
    }
  }
  ::close(fd);
  return OpenResult::kDeclined;
}

BlockRead readProgram(SFile& s, uint8_t* at, uint32_t space) {
  return kQuintorSource.read(s, at, space);
}

void resetProgram(SFile& s) {
  kQuintorSource.reset(s);
}

void closeProgram(SFile& s) {
  kQuintorSource.close(s);
  if (s.ExeHandle >= 0) ::close(s.ExeHandle);
  s.ExeHandle = -1;
}

}  // namespace

extern const SFileSource kProgramSource{"program file", nullptr,      openProgram,  readProgram,
                                        nullptr,        resetProgram, closeProgram, true};

}  // namespace qov::sinput
