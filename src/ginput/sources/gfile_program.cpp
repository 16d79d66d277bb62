// Movies inside program files (".EXE", ".SCR"): the program's string table
// names the byte offset of the movie, which then opens from the program's
// descriptor, positioned there, as a Quintor movie or else as a Zelk movie.
// The movie's own kind reads it.
#include <unistd.h>

#include <optional>

#include "ginput/sources/gfile_quintor.h"
#include "ginput/sources/gfile_zelk.h"
#include "platform/pe/pe_resources.h"
#include "quintor/quint.h"
#include "zelk/zelk.h"

namespace qov::ginput {

extern const GFileSource kQuintorSource;  // gfile_quintor.cpp
extern const GFileSource kZelkSource;     // gfile_zelk.cpp

namespace {

// Opens the movie at the descriptor's position as either kind.
OpenResult takeMovie(GFile& g, const platform::EmbeddedMovie& movie) {
  if (quintor::Quint* q = quintor::QuintOpen(nullptr, quintor::kQuintOpenHandle, 0, movie.fd))
    return takeQuintorMovie(g, q);
  // The Quintor open may have moved the descriptor.
  if (::lseek(movie.fd, static_cast<off_t>(movie.offset), SEEK_SET) < 0)
    return OpenResult::kDeclined;
  if (zelk::ZelkMovie* h = zelk::ZelkOpen(nullptr, zelk::kZelkGraphicsByHandle, movie.fd))
    return takeZelkMovie(g, h);
  return OpenResult::kDeclined;
}

OpenResult openProgram(GFile& g, OpenContext& ctx) {
  const std::optional<platform::EmbeddedMovie> movie =
      platform::OpenEmbeddedMovie(ctx.given.c_str());
  if (!movie) return OpenResult::kDeclined;
  if (takeMovie(g, *movie) == OpenResult::kOpened) {
    g.ExeHandle = movie->fd;
    g.ExeOffset = static_cast<uint32_t>(movie->offset);
    ctx.opened = movie->path;
    return OpenResult::kOpened;
  }
  ::close(movie->fd);
  return OpenResult::kDeclined;
}

// The kind of the movie found inside.
const GFileSource& movieKind(const GFile& g) {
  return g.Kind == GFILE_KIND_ZELK ? kZelkSource : kQuintorSource;
}

// GFileClose closes the program's descriptor.
ReadResult readProgram(GFile& g, const FrameSettings& settings) {
  return movieKind(g).read(g, settings);
}

void resetProgram(GFile& g) {
  movieKind(g).reset(g);
}

void closeProgram(GFile& g) {
  movieKind(g).close(g);
}

}  // namespace

extern const GFileSource kProgramSource{"program file", nullptr,      openProgram,
                                        readProgram,    resetProgram, closeProgram};

}  // namespace qov::ginput
