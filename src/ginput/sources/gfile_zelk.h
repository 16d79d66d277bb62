// The Zelk graphics kind's open step on a movie already open, shared by the
// Zelk kind and the program-file kind.
#pragma once

#include "ginput/sources/source.h"

namespace qov::zelk {
struct ZelkMovie;
}

namespace qov::ginput {

// Fills the record from the open movie h. The handle owns h when this returns
// kOpened; otherwise h is closed.
OpenResult takeZelkMovie(GFile& g, zelk::ZelkMovie* h);

}  // namespace qov::ginput
