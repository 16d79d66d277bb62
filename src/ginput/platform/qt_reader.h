// What the QuickTime readers share: their process-wide start-up, the
// opening of a name as a movie, and what their adapters read beyond the
// records.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "ginput/platform/qt_boxes.h"
#include "qovutil/quicktime.h"

namespace qov::qt {

// Starts the media framework once (until QOVQTShutdown); false when it does
// not start, which declines every movie.
bool startUp();

// A name made absolute, with its movie box read when it has one.
struct MovieFile {
  std::string path;
  uint64_t size = 0;
  bool hasBoxes = false;  // a QuickTime-family file
  bool picture = false;   // not of the family, but a JPEG picture
  MovieBoxes boxes;
};
// True for the one kind of file outside the family the picture reader
// takes: a JPEG under a JPEG name.
bool looksLikePicture(const std::string& name, std::span<const uint8_t> head);

// False when the name cannot be opened as a file; a name too long to make
// absolute sends the "couldn't open this file" warning (code 4) through
// callback.
bool openMovieFile(const char* name, MessageCallback callback, MovieFile& out);

// True when the last QTFileGet could not decode its frame (Pixels holds the
// picture before it).
bool lastGetFailed(const QTFile& movie);

}  // namespace qov::qt
