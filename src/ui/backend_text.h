// Text helpers shared by the back ends that write to a terminal or a log.
#pragma once

#include <cstdint>
#include <optional>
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
// A status text "<activity> frame n of m..." as the picture inputs report
// their progress (the activity may be empty; the dots may be missing).
struct FrameProgress {
  std::string activity;
  uint64_t current = 0;
  uint64_t total = 0;  // never 0
};
std::optional<FrameProgress> parseFrameProgress(const std::string& text);
// Whole seconds as h:mm:ss ("0:01:05").
std::string clockText(uint64_t seconds);
// The progress bar that stands for a frame text on a terminal, cut to
// `columns`: "Converting 40/100 [########------------]  40%  12.5 fps  0:00:05
// left". Without a rate (fps not above 0) the rate and the time left are left
// out; the bar itself goes when the line has no room for it.
std::string progressBar(const FrameProgress& progress, double fps, size_t columns);
// Writes the whole string, retrying after interruptions; false on failure.
bool writeAll(int fd, const std::string& text);

}  // namespace qov::ui
