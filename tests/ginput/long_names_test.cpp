// Names as deep as the system allows: stills, FLIC animations, list files
// and numbered sequences in folders of a few hundred and of nearly 4096
// bytes open and deliver their frames, and a name past the system's limit is
// refused with a reason, never opened under a shortened name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using qovtest::GFilePtr;

constexpr uint32_t kWidth = 6, kHeight = 4;

// A kWidth x kHeight 24-bit BMP whose pixels all have the colour `shade`.
void writeStill(const std::string& name, uint8_t shade) {
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, kWidth, kHeight, 24), QOV_IMG_OK);
  for (int32_t y = 0; y < image.Height; ++y)
    std::memset(image.Pixels + static_cast<ptrdiff_t>(y) * image.Pitch, shade, 3 * kWidth);
  ASSERT_EQ(savebmp(name.c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
}

// A FLIC animation of `frames` frames of kWidth x kHeight.
void writeFlic(const std::string& name, uint32_t frames) {
  QOVOFlic* out = QOVOFlicCreate(name.c_str(), kWidth, kHeight, -4000);
  ASSERT_TRUE(out);
  std::vector<uint8_t> palette(768, 0x40), pixels(kWidth * kHeight);
  for (uint32_t f = 0; f < frames; ++f) {
    std::memset(pixels.data(), static_cast<int>(f), pixels.size());
    ASSERT_EQ(QOVOFlicPutNext(out, pixels.data(), f == 0 ? palette.data() : nullptr), 1);
  }
  ASSERT_GT(QOVOFlicClose(out), 0u);
}

GFilePtr open(const std::string& name, const char* paletteFile = nullptr) {
  return GFilePtr(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                            paletteFile, nullptr, qovtest::recordMessage));
}

// Every frame of the handle is delivered.
void readAll(GFile* g) {
  for (uint32_t f = 0; f < g->OutFrames; ++f)
    ASSERT_EQ(GFileGet(g, 0, 0, 0, 100, 1.0f, 0), 1) << "frame " << f;
}

class LongNames : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    // Made in a short folder, then moved: only the reading side is on trial.
    const std::string still = dir.file("still.bmp"), flic = dir.file("anim.flc");
    writeStill(still, 0x80);
    writeFlic(flic, 3);
    // The longest name below, the sequence's pattern, is the folder and 12
    // bytes.
    folder = qovtest::deepFolder(dir.path() / "d", GetParam());
    fs::rename(still, folder + "still.bmp");
    fs::rename(flic, folder + "anim.flc");
    for (const char* n : {"seq1.bmp", "seq2.bmp"})
      fs::copy_file(folder + "still.bmp", folder + n);
    qovtest::messages.clear();
  }

  qovtest::TempDir dir;
  std::string folder;
};

TEST_P(LongNames, StillsFlicsListsAndSequencesOpen) {
  struct Case {
    std::string name;
    uint32_t kind, frames;
  };
  const std::string list = folder + "list.lst";
  // One line names its entry in full, one beside the list.
  qovtest::writeFile(list, folder + "still.bmp\nanim.flc\n");
  const Case cases[] = {
      {folder + "still.bmp", GFILE_KIND_BMP, 1},
      {folder + "still", GFILE_KIND_BMP, 1},  // the default extension is added
      {folder + "anim.flc", GFILE_KIND_FLIC, 3},
      {list, GFILE_KIND_LIST, 4},
      {folder + "seq?.bmp*1-2", GFILE_KIND_LIST, 2},
  };
  // Entries beside the list are looked for from elsewhere.
  const qovtest::InFolder elsewhere(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(folder.size()) + " in a folder of " + std::to_string(folder.size()));
    GFilePtr g = open(c.name);
    ASSERT_TRUE(g) << (qovtest::messages.empty() ? "" : qovtest::messages.back().text);
    EXPECT_EQ(g->Kind, c.kind);
    EXPECT_EQ(g->Frames, c.frames);
    EXPECT_EQ(g->SourceWidth, kWidth);
    readAll(g.get());
  }
  EXPECT_TRUE(qovtest::messages.empty() || qovtest::messages.back().code < 2);
}

TEST_P(LongNames, APaletteImageThatDeepOpens) {
  GFilePtr g(GFileOpen((folder + "anim.flc").c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       256, 0, 0, 2, (folder + "still.bmp").c_str(), nullptr,
                       qovtest::recordMessage));
  ASSERT_TRUE(g);
  EXPECT_STREQ(g->PaletteFile, (folder + "still.bmp").c_str());
  readAll(g.get());
}

INSTANTIATE_TEST_SUITE_P(Depths, LongNames, testing::Values(300, QOV_NAME_BYTES - 1 - 12));

// A name the system cannot take either is refused whole, with the reason
// after the described message; so is a palette image's.
TEST(LongNamesRefused, NamesPastTheLimitSayWhy) {
  qovtest::TempDir dir;
  const std::string folder = qovtest::deepFolder(dir.path(), 3000);
  const std::string still = folder + "still.bmp";
  writeStill(still, 0x20);
  // The same file, named through enough "./" steps to pass the limit.
  std::string tooLong = folder;
  while (tooLong.size() < QOV_NAME_BYTES)
    tooLong += "./";
  tooLong += "still.bmp";
  const std::string reason = "The file name is " + std::to_string(tooLong.size()) +
                             " bytes long; at most 4095 bytes are taken.";

  qovtest::messages.clear();
  EXPECT_FALSE(open(tooLong));
  ASSERT_EQ(qovtest::messages.size(), 2u);
  EXPECT_EQ(qovtest::messages[0].text, "Error opening: " + tooLong);
  EXPECT_EQ(qovtest::messages[1].text, reason);
  EXPECT_EQ(qovtest::messages[1].code, 2);

  qovtest::messages.clear();
  EXPECT_FALSE(open(still, tooLong.c_str()));
  ASSERT_EQ(qovtest::messages.size(), 2u);
  EXPECT_EQ(qovtest::messages[0].text, "Error opening: " + tooLong);
  EXPECT_EQ(qovtest::messages[1].text, reason);
}

}  // namespace
