// Internals of the dialog frame that its tests reach.
#pragma once

#include <string>

#include "ui/window_layer.h"

namespace qov::ui::dialog {

// Where the dialog goes (left, top) beside or over the main window.
struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
Point placeDialog(const Rect& dialog, const Rect& mainWindow, const Rect& screen);

// Asks a Yes/No question whose default is No about replacing files, as
// overwrite() does once it found the file: on the status window, or with
// `dialog` on the dialog. True for Yes.
bool askReplace(const std::string& question, int32_t dialog);

// The worker thread has finished (its done flag).
bool workFinished();

// Back to the state of a fresh process for the next test: no dialog, no
// callbacks, work result 0, empty caption. Waits for a worker still running.
void resetProcessState();

}  // namespace qov::ui::dialog
