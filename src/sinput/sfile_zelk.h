// The Zelk sound kind's open step on a movie already open, shared by the
// Zelk kind and the program-file kind.
#pragma once

#include "sinput/source.h"

namespace qov::zelk {
struct ZelkMovie;
}

namespace qov::sinput {

// Takes the track `ctx.track` (0-based) from the open movie `h` into s, or
// reports that there is none. The handle owns h when this returns kOpened;
// otherwise h is closed.
OpenResult takeZelkMovie(SFile& s, OpenContext& ctx, zelk::ZelkMovie* h);

}  // namespace qov::sinput
