// The Quintor graphics kind's open step on a movie already open, shared by
// the Quintor kind and the program-file kind.
#pragma once

#include "ginput/sources/source.h"

namespace qov::quintor {
struct Quint;
}

namespace qov::ginput {

// Fills the record from the open movie q. The handle owns q when this returns
// kOpened; otherwise q is closed.
OpenResult takeQuintorMovie(GFile& g, quintor::Quint* q);

}  // namespace qov::ginput
