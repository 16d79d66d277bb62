// What the terminal shows and how it reads typed answers.
#include <gtest/gtest.h>

#include "ui/backend_text.h"
#include "ui/window_layer.h"

namespace {

using namespace qov::ui;

// Checks the functions that turn boxes and window views into terminal text and typed lines back
// into button indexes. No window is opened: the tests build Box, WindowView and FrameProgress
// values by hand and compare plain results, so the order of the calls doesn't matter. Frame texts
// are first parsed into an activity and two counts, the same form from which the bar is drawn.
// This helper numbers its button ids from 1, while defaultIndex counts from 0.
Box choices(std::vector<std::string> labels, int defaultIndex) {
  Box box;
  for (size_t i = 0; i < labels.size(); ++i) {
    box.buttons.push_back({static_cast<int32_t>(i + 1), labels[i]});
  }
  box.defaultIndex = defaultIndex;
  return box;
}

// Yes, No and Cancel shrink to their initials with the default in upper case. Other labels become
// a numbered list that counts from 1, so default index 1 is shown as [2].
TEST(TerminalText, PromptsShowTheDefault) {
  Box yesNo = describeBox(kMbYesNo | kMbDefButton2);
  yesNo.caption = "Convert";
  yesNo.text = "Do you want to cancel?";
  EXPECT_EQ(questionPrompt(yesNo), "Convert: Do you want to cancel? [y/N] ");

  Box ync = describeBox(kMbYesNoCancel | kMbDefButton3);
  ync.text = "Go on?";
  EXPECT_EQ(questionPrompt(ync), "Go on? [y/n/C] ");

  Box list = choices({"Uncompressed", "Motion JPEG"}, 1);
  list.text = "Compressor";
  EXPECT_EQ(questionPrompt(list), "Compressor\n  1) Uncompressed\n  2) Motion JPEG\nChoice [2]: ");
}

// Results are button indexes from 0, with -1 for text that matches nothing. Blank input takes the
// default. A number counts from 1, so "3" gives 2 and "4" is out of range. Words match without
// regard to case, as a whole label or its first letter, which is why "ye" fails.
TEST(TerminalText, TypedAnswers) {
  const Box ync = describeBox(kMbYesNoCancel | kMbDefButton2);  // default No
  const Box list = choices({"Uncompressed", "Motion JPEG", "&Other"}, 0);
  struct Case {
    // Only a reference, so the boxes have to outlive the table; both are locals declared above it.
    const Box& box;
    const char* typed;
    int want;
  } cases[] = {
      {ync, "", 1},
      {ync, "   ", 1},
      {ync, "y", 0},
      {ync, "Y", 0},
      {ync, " yes ", 0},
      {ync, "NO", 1},
      {ync, "c", 2},
      {ync, "cancel", 2},
      {ync, "3", 2},
      {ync, "4", -1},
      {ync, "0", -1},
      {ync, "maybe", -1},
      {ync, "ye", -1},
      {list, "", 0},
      {list, "2", 1},
      {list, "m", 1},
      {list, "motion jpeg", 1},
      {list, "other", 2},
      {list, "o", 2},
      {list, "x", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseAnswer(c.box, c.typed), c.want) << '"' << c.typed << '"';
}

TEST(TerminalText, LabelsLineAndFitting) {
  EXPECT_EQ(plainLabel("&Done"), "Done");
  // A single & marks the shortcut letter and is dropped, while a doubled one stands for a real
  // ampersand.
  EXPECT_EQ(plainLabel("Save && quit"), "Save & quit");
  // A cut never splits a UTF-8 sequence.
  EXPECT_EQ(fitColumns("abc", 5), "abc");
  EXPECT_EQ(fitColumns("abcdef", 3), "abc");
  // The limit counts bytes here: C3 A9 is one character in two bytes, so a limit of 3 would split
  // it and the cut falls back to 2. With 4 the pair fits.
  EXPECT_EQ(fitColumns("ab\xC3\xA9z", 3), "ab");
  EXPECT_EQ(fitColumns("ab\xC3\xA9z", 4), "ab\xC3\xA9");

  WindowView status;
  status.kind = WindowKind::Status;
  status.title = "Convert";
  status.items = {{kStatusLineId, false, "frame 3"},
                  {kSecondLineId, false, "in.avi"},
                  {kStatusButtonId, true, "&Cancel"}};
  EXPECT_EQ(windowHeading(status), "Convert - in.avi");
  EXPECT_EQ(progressText(status), "frame 3");
  // Only the button label changes, and that alone adds the hint about closing to the progress
  // text.
  status.items[2].text = kDoneText;
  EXPECT_EQ(progressText(status), "frame 3  (press Enter to close)");

  WindowView dialog;
  dialog.kind = WindowKind::Dialog;
  dialog.title = "Squeeze";
  // The progress text joins the non-empty items with two spaces and leaves the button out. A
  // dialog's heading is its title alone, without the second line a status window adds.
  dialog.items = {
      {101, false, "block 2"}, {102, false, ""}, {103, false, "of 9"}, {2, true, "&Cancel"}};
  EXPECT_EQ(windowHeading(dialog), "Squeeze");
  EXPECT_EQ(progressText(dialog), "block 2  of 9");
}

// The word "frame" must stand by itself, so "keyframe" is refused, and nothing but dots may follow
// the total. A current count of 0 is accepted but a total of 0 is not.
TEST(TerminalText, FrameTextsAreRecognised) {
  struct Case {
    const char* text;
    bool frames;
    const char* activity;
    uint64_t current, total;
  } cases[] = {
      {"Converting frame 12 of 300...", true, "Converting", 12, 300},
      {"Analysing palettes frame 1 of 1", true, "Analysing palettes", 1, 1},
      {" frame 3 of 9...", true, "", 3, 9},
      {"frame 0 of 5.", true, "", 0, 5},
      {"Converting frame 7 of 0...", false, "", 0, 0},
      {"Converting frame of 300...", false, "", 0, 0},
      {"Converting frame 1 of 300... done", false, "", 0, 0},
      {"Converting keyframe 1 of 3...", false, "", 0, 0},
      {"Processing sound data (40%)...", false, "", 0, 0},
      {"Loading...", false, "", 0, 0},
      {"frame 1 of 1234567890123456789...", false, "", 0, 0},
      // Counts past 10 digits would overflow the bar's arithmetic.
      {"frame 99999999999 of 99999999999...", false, "", 0, 0},
      {"frame 4294967295 of 4294967295", true, "", 4294967295, 4294967295},
  };
  for (const Case& c : cases) {
    const std::optional<FrameProgress> p = parseFrameProgress(c.text);
    ASSERT_EQ(p.has_value(), c.frames) << c.text;
    // Refused texts carry no value, so there is nothing further to compare.
    if (!p) continue;
    EXPECT_EQ(p->activity, c.activity) << c.text;
    EXPECT_EQ(p->current, c.current) << c.text;
    EXPECT_EQ(p->total, c.total) << c.text;
  }
}

TEST(TerminalText, BarShowsPercentRateAndTimeLeft) {
  // Hours are neither padded nor wrapped at a day: 3723 s is 3600 + 120 + 3, and 360000 s gives
  // 100 hours.
  EXPECT_EQ(clockText(0), "0:00:00");
  EXPECT_EQ(clockText(3723), "1:02:03");
  EXPECT_EQ(clockText(360000), "100:00:00");

  const FrameProgress p{"Converting", 25, 100};
  // The bar takes the columns left by the figures. In the first row these and the brackets use 49
  // of 79, leaving 30 places, and 25% of 30 is 7.5, cut to 7. At 0.7 fps, 75 frames need 107.1 s,
  // shown as 108 s or 0:01:48. With 50 columns just one place would remain, fewer than ten, so the
  // bar is dropped.
  struct Case {
    double fps;
    size_t columns;
    std::string want;
  } cases[] = {
      // 75 frames at 12.5 fps: 6 s.
      {12.5, 79,
       "Converting 25/100 [" + std::string(7, '#') + std::string(23, '-') +
           "]  25%  12.5 fps  0:00:06 left"},
      // Rounded up to whole seconds; three-figure rates without decimals.
      {0.7, 79,
       "Converting 25/100 [" + std::string(7, '#') + std::string(24, '-') +
           "]  25%  0.7 fps  0:01:48 left"},
      {250, 79,
       "Converting 25/100 [" + std::string(7, '#') + std::string(24, '-') +
           "]  25%  250 fps  0:00:01 left"},
      // No rate yet; the bar grows to 40 places at most.
      {0, 79, "Converting 25/100 [" + std::string(10, '#') + std::string(30, '-') + "]  25%"},
      // No room for ten places of bar: the figures alone, then cut.
      {12.5, 50, "Converting 25/100  25%  12.5 fps  0:00:06 left"},
      {12.5, 20, "Converting 25/100  2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progressBar(p, c.fps, c.columns), c.want) << c.fps << " " << c.columns;

  // Past the total counts as done; a run without activity starts with the
  // counts.
  EXPECT_EQ(progressBar({"", 12, 10}, 0, 23), "12/10 [" + std::string(10, '#') + "] 100%");
}

}  // namespace
