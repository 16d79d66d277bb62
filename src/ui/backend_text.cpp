#include "ui/backend_text.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qov::ui {
namespace {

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

}  // namespace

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
  if (button && button->text == kDoneText) {
    text += text.empty() ? "" : "  ";
    text += "(press Enter to close)";
  }
  return text;
}

std::string fitColumns(const std::string& text, size_t columns) {
  if (text.size() <= columns) return text;
  size_t end = columns;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int parseAnswer(const Box& box, const std::string& typed) {
  const std::string t = lower(trim(typed));
  if (t.empty()) return box.defaultIndex;
  const int n = static_cast<int>(box.buttons.size());
  if (std::isdigit(static_cast<unsigned char>(t[0]))) {
    const int k = std::atoi(t.c_str());
    return k >= 1 && k <= n ? k - 1 : -1;
  }
  for (int i = 0; i < n; ++i) {
    const std::string label = lower(plainLabel(box.buttons[i].label));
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
