// Sound of movies inside program files (".EXE", ".SCR"): the program's string
// table names the byte offset of the movie, which then opens from the
// program's descriptor, positioned there. The movie's own kind reads it.
#include <unistd.h>

#include <optional>

#include "platform/pe/pe_resources.h"
#include "quintor/quint.h"
#include "sinput/sfile_quintor.h"

namespace qov::sinput {

extern const SFileSource kQuintorSource;  // sfile_quintor.cpp

namespace {

OpenResult openProgram(SFile& s, OpenContext& ctx) {
  const std::optional<platform::EmbeddedMovie> movie =
      platform::OpenEmbeddedMovie(ctx.name.c_str());
  if (!movie) return OpenResult::kDeclined;
  if (quintor::Quint* q = quintor::QuintOpen(nullptr, quintor::kQuintOpenHandle, 0, movie->fd)) {
    // A movie without the sound asked for ends the search: takeQuintorMovie
    // has reported it and closed the movie.
    const OpenResult r = takeQuintorMovie(s, ctx, q);
    if (r == OpenResult::kOpened) {
      s.ExeHandle = movie->fd;
      return r;
    }
    ::close(movie->fd);
    return r;
  }
  ::close(movie->fd);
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
