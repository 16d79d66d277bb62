// The Quintor sound kind's open step on a movie already open, shared by the
// Quintor kind and the program-file kind.
#pragma once

#include "sinput/source.h"

namespace qov::quintor {
struct Quint;
}

namespace qov::sinput {

// Takes the track `ctx.track` asks for from the open movie `q` into s, or
// reports why there is none. The handle owns q when this returns kOpened;
// otherwise q is closed.
OpenResult takeQuintorMovie(SFile& s, OpenContext& ctx, quintor::Quint* q);

}  // namespace qov::sinput
