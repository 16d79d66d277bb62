// Movies inside program files (".EXE", ".SCR"): the program's string table
// names the byte offset of the movie, which then opens from the program's
// descriptor, positioned there. The movie's own kind reads it.
#include <unistd.h>

#include <optional>

#include "ginput/sources/gfile_quintor.h"
#include "platform/pe/pe_resources.h"
#include "quintor/quint.h"

namespace qov::ginput {

extern const GFileSource kQuintorSource;  // gfile_quintor.cpp

namespace {

OpenResult openProgram(GFile& g, OpenContext& ctx) {
  const std::optional<platform::EmbeddedMovie> movie =
      platform::OpenEmbeddedMovie(ctx.given.c_str());
  if (!movie) return OpenResult::kDeclined;
  if (quintor::Quint* q = quintor::QuintOpen(nullptr, quintor::kQuintOpenHandle, 0, movie->fd)) {
    g.ExeHandle = movie->fd;
    g.ExeOffset = static_cast<uint32_t>(movie->offset);
    ctx.opened = movie->path;
    const OpenResult r = takeQuintorMovie(g, q);
    if (r == OpenResult::kOpened) return r;
    g.ExeHandle = -1;
  }
  ::close(movie->fd);
  return OpenResult::kDeclined;
}

// The movie found inside is read by its own kind; GFileClose closes the
// program's descriptor.
ReadResult readProgram(GFile& g, const FrameSettings& settings) {
  return kQuintorSource.read(g, settings);
}

void resetProgram(GFile& g) {
  kQuintorSource.reset(g);
}

void closeProgram(GFile& g) {
  kQuintorSource.close(g);
}

}  // namespace

extern const GFileSource kProgramSource{"program file", nullptr,      openProgram,
                                        readProgram,    resetProgram, closeProgram};

}  // namespace qov::ginput
