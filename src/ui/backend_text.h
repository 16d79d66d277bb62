// Text helpers shared by the back ends that write to a terminal or a log.
#pragma once

#include <string>

#include "ui/window_layer.h"

namespace qov::ui {

// A label without its '&' mnemonic marks ("&Done" -> "Done").
std::string plainLabel(const std::string& label);
// "caption: text", or the text alone without a caption.
std::string boxLine(const Box& box);
// What a terminal shows for a window: the heading printed when it appears
// and the progress line rewritten while it works.
std::string windowHeading(const WindowView& view);
std::string progressText(const WindowView& view);
// Cuts text to at most `columns` bytes without splitting a UTF-8 sequence.
std::string fitColumns(const std::string& text, size_t columns);
// The prompt of a question on the terminal: "[y/N]" style for boxes of Yes,
// No, Cancel and OK (the default in capitals), else a numbered list.
std::string questionPrompt(const Box& box);
// The button a typed line names: empty takes the default, a number picks
// that button, otherwise a label or its first letter, in any case. -1 when it
// names none.
int parseAnswer(const Box& box, const std::string& typed);
// Writes the whole string, retrying after interruptions; false on failure.
bool writeAll(int fd, const std::string& text);

}  // namespace qov::ui
