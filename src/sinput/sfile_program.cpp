// Sound of movies inside program files (".EXE", ".SCR"): the program's string
// table names the byte offset of the movie, which then opens from the
// program's descriptor, positioned there, as a Quintor movie or else as a
// Zelk movie. The movie's own kind reads it.
#include <unistd.h>

#include <optional>

#include "platform/pe/pe_resources.h"
#include "quintor/quint.h"
#include "sinput/sfile_quintor.h"
#include "sinput/sfile_zelk.h"
#include "zelk/zelk.h"

namespace qov::sinput {

extern const SFileSource kQuintorSource;  // sfile_quintor.cpp
extern const SFileSource kZelkSource;     // sfile_zelk.cpp

namespace {

// Opens the movie at the descriptor's position as either kind. A movie
// without the sound asked for ends the search: the kind has reported it and
// closed the movie.
OpenResult takeMovie(SFile& s, OpenContext& ctx, const platform::EmbeddedMovie& movie) {
  if (quintor::Quint* q = quintor::QuintOpen(nullptr, quintor::kQuintOpenHandle, 0, movie.fd))
    return takeQuintorMovie(s, ctx, q);
  // The Quintor open may have moved the descriptor.
  if (::lseek(movie.fd, static_cast<off_t>(movie.offset), SEEK_SET) < 0)
    return OpenResult::kDeclined;
  if (zelk::ZelkMovie* h =
          zelk::ZelkOpen(nullptr, zelk::kZelkSoundByHandle | zelk::kZelkSoundOnly, movie.fd))
    return takeZelkMovie(s, ctx, h);
  return OpenResult::kDeclined;
}

OpenResult openProgram(SFile& s, OpenContext& ctx) {
  const std::optional<platform::EmbeddedMovie> movie =
      platform::OpenEmbeddedMovie(ctx.name.c_str());
  if (!movie) return OpenResult::kDeclined;
  const OpenResult r = takeMovie(s, ctx, *movie);
  if (r == OpenResult::kOpened)
    s.ExeHandle = movie->fd;
  else
    ::close(movie->fd);
  return r;
}

// The kind of the movie found inside.
const SFileSource& movieKind(const SFile& s) {
  return s.Kind == SFILE_KIND_ZELK ? kZelkSource : kQuintorSource;
}

BlockRead readProgram(SFile& s, uint8_t* at, uint32_t space) {
  return movieKind(s).read(s, at, space);
}

void resetProgram(SFile& s) {
  movieKind(s).reset(s);
}

void closeProgram(SFile& s) {
  movieKind(s).close(s);
  if (s.ExeHandle >= 0) ::close(s.ExeHandle);
  s.ExeHandle = -1;
}

}  // namespace

extern const SFileSource kProgramSource{"program file", nullptr,      openProgram,  readProgram,
                                        nullptr,        resetProgram, closeProgram, true};

}  // namespace qov::sinput
