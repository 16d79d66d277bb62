/*
 * Turns window and box data into the strings a terminal shows, and a typed line back into a button
 * index. The helpers keep no state; only the write helper does I/O, on a descriptor its caller
 * owns. A frame text is first parsed into activity, current and total, and the bar is then drawn
 * from those numbers. The prompt and the answer parser have to agree: the letters and one-based
 * numbers the first prints are what the second accepts.
 */
#include "ui/backend_text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qov::ui {
namespace {

// Compared with the raw label, so one carrying an '&' mark does not match and its box gets the
// numbered list.
bool isStandardLabel(const std::string& label) {
  return label == "Yes" || label == "No" || label == "Cancel" || label == "OK";
}

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal number in text[begin, end): digits only, at most 10 of them
// (frame counts are 32-bit), so that the bar's products of a count and 100
// or a width cannot overflow.
std::optional<uint64_t> number(const std::string& text, size_t begin, size_t end) {
  // An empty range means no digits stood where a count was expected, so the whole text is
  // rejected.
  if (begin >= end || end - begin > 10) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = begin; i < end; ++i)
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  return v;
}

// True when text[0, end) ends with `tail`.
bool endsWithAt(const std::string& text, size_t end, const std::string& tail) {
  return end >= tail.size() && text.compare(end - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<FrameProgress> parseFrameProgress(const std::string& text) {
  // Read from the end: "...", the total, " of ", the current, "frame ".
  size_t end = text.size();
  // Strips however many dots there are, including none.
  while (end > 0 && text[end - 1] == '.')
    --end;
  size_t start = end;
  while (start > 0 && isDigit(text[start - 1]))
    --start;
  const std::optional<uint64_t> total = number(text, start, end);
  // A total of 0 is refused here, which keeps the promise made in FrameProgress.
  if (!total || *total == 0 || !endsWithAt(text, start, " of ")) return std::nullopt;
  end = start - 4;
  start = end;
  while (start > 0 && isDigit(text[start - 1]))
    --start;
  const std::optional<uint64_t> current = number(text, start, end);
  if (!current || !endsWithAt(text, start, "frame ")) return std::nullopt;
  const size_t activityEnd = start - 6;
  // The word "frame" must stand alone: "Subframe 3 of 5" is rejected, while "frame 3 of 5" passes
  // with an empty activity.
  if (activityEnd > 0 && text[activityEnd - 1] != ' ') return std::nullopt;
  return FrameProgress{trim(text.substr(0, activityEnd)), *current, *total};
}

std::string clockText(uint64_t seconds) {
  char text[40];
  // Hours are not wrapped at a day; 3725 seconds gives 1:02:05.
  std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

std::string progressBar(const FrameProgress& progress, double fps, size_t columns) {
  constexpr size_t kMinBar = 10, kMaxBar = 40;
  // The struct can also be filled by hand, so a total of 0 is raised to 1 before the divisions,
  // and a current beyond the total counts as 100%. The printed counts stay as given.
  const uint64_t total = std::max<uint64_t>(progress.total, 1);
  const uint64_t done = std::min(progress.current, total);
  std::string left = progress.activity.empty() ? "" : progress.activity + " ";
  left += std::to_string(progress.current) + "/" + std::to_string(progress.total);

  char right[96];
  int n = std::snprintf(right, sizeof right, " %3u%%", static_cast<unsigned>(done * 100 / total));
  if (fps > 0 && std::isfinite(fps)) {
    const double secondsLeft = std::ceil(static_cast<double>(total - done) / fps);
    // A tiny rate can give a time too large for uint64_t, and converting such a double is
    // undefined, so it is capped first.
    const uint64_t whole = secondsLeft < 1e12 ? static_cast<uint64_t>(secondsLeft) : 999999999999;
    std::snprintf(right + n, sizeof right - static_cast<size_t>(n), "  %.*f fps  %s left",
                  fps < 100 ? 1 : 0, fps, clockText(whole).c_str());
  }

  std::string line = left;
  const size_t used = left.size() + std::char_traits<char>::length(right) + 3;  // " [" and "]"
  // With "Converting 40/100" (17 bytes), 29 bytes on the right and 3 for the brackets, used is 49.
  // At 79 columns the bar gets 30 cells, 40 * 30 / 100 = 12 of them filled; below 59 columns it is
  // dropped.
  if (columns >= used + kMinBar) {
    const size_t width = std::min(columns - used, kMaxBar);
    const auto filled = static_cast<size_t>(done * width / total);
    line += " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
  }
  return fitColumns(line + right, columns);
}

std::string plainLabel(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    // "&&" stands for a literal '&'.
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

std::string boxLine(const Box& box) {
  return box.caption.empty() ? box.text : box.caption + ": " + box.text;
}

std::string windowHeading(const WindowView& view) {
  if (view.kind != WindowKind::Status) return view.title;
  const Item* second = view.item(kSecondLineId);
  if (!second || second->text.empty()) return view.title;
  return view.title + " - " + second->text;
}

std::string progressText(const WindowView& view) {
  std::string text;
  if (view.kind == WindowKind::Status) {
    if (const Item* line = view.item(kStatusLineId)) text = line->text;
  } else {
    for (const Item& it : view.items) {
      if (it.button || it.text.empty()) continue;
      if (!text.empty()) text += "  ";
      text += it.text;
    }
  }
  const Item* button = view.defaultButton();
  // The dialog worker puts this text on the button once work returns 0, so the hint appears only
  // when Enter would close the window.
  if (button && button->text == kDoneText) {
    text += text.empty() ? "" : "  ";
    text += "(press Enter to close)";
  }
  return text;
}

std::string fitColumns(const std::string& text, size_t columns) {
  if (text.size() <= columns) return text;
  size_t end = columns;
  // text[end] is the first byte dropped. While it is a continuation byte the cut lies inside a
  // character, so it moves back to that character's lead byte, dropping the character whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever. Part of the
    // text may already be written by then.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int parseAnswer(const Box& box, const std::string& typed) {
  const std::string t = lower(trim(typed));
  // A line of blanks alone also takes the default.
  if (t.empty()) return box.defaultIndex;
  const int n = static_cast<int>(box.buttons.size());
  // Input that starts with a digit is never matched against labels; out of range it gives -1, and
  // the terminal back end asks again.
  if (std::isdigit(static_cast<unsigned char>(t[0]))) {
    const int k = std::atoi(t.c_str());
    return k >= 1 && k <= n ? k - 1 : -1;
  }
  for (int i = 0; i < n; ++i) {
    const std::string label = lower(plainLabel(box.buttons[i].label));
    // Where labels share a first letter, the earliest button wins; the full label still reaches
    // the others.
    if (t == label || (t.size() == 1 && !label.empty() && label[0] == t[0])) return i;
  }
  return -1;
}

std::string questionPrompt(const Box& box) {
  std::string p = boxLine(box);
  bool standard = true;
  for (const BoxButton& b : box.buttons)
    standard = standard && isStandardLabel(b.label);
  if (standard) {
    p += " [";
    for (size_t i = 0; i < box.buttons.size(); ++i) {
      // Standard labels are never empty, so there is a first character to read.
      const char c = box.buttons[i].label[0];
      if (i) p += '/';
      p += static_cast<int>(i) == box.defaultIndex ? static_cast<char>(std::toupper(c))
                                                   : static_cast<char>(std::tolower(c));
    }
    return p + "] ";
  }
  p += '\n';
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    p += "  " + std::to_string(i + 1) + ") " + plainLabel(box.buttons[i].label) + '\n';
  }
  return p + "Choice [" + std::to_string(box.defaultIndex + 1) + "]: ";
}

}  // namespace qov::ui
