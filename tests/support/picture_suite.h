// A GoogleTest fixture for still-image suites that share one test picture,
// and the checks such suites make of damaged files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/tempdir.h"

namespace qovtest {

// A named change to a good file's bytes, and the status that the loader is to
// refuse the changed file with.
struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  int expected;
};

// The test picture of makeTestPicture, Width x Height, made once per suite
// as `base.png` in a folder that lives as long as the suite. Suite is the
// fixture deriving from this one, so that each format has its own folder.
template <typename Suite, int Width, int Height>
class PictureSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ready_ = haveImageMagick() && makeTestPicture(dir_->file("base.png"), Width, Height);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << kConvertTool << " is needed to make and check the test files";
  }

  static std::string file(const std::string& name) { return dir_->file(name); }

  // `input` (the test picture when empty) written by the reference tool with
  // `options` as `name`; `prefix` (such as "BMP3:") picks the format when the
  // name's ending does not.
  static std::string made(const std::string& name, const std::string& options,
                          const std::string& prefix = "", const std::string& input = "") {
    const std::string out = file(name);
    EXPECT_TRUE(magick("'" + (input.empty() ? file("base.png") : input) + "' " + options + " '" +
                       prefix + out + "'"));
    return out;
  }

  // Writes `bytes` as `name`, then checks that `load`, into a `bits` image one
  // column wider than the test picture, refuses it with `expected`, and that
  // `info`, when it refuses it too, gives the same status.
  template <typename Info>
  static void expectRefused(const std::string& name, const std::vector<uint8_t>& bytes,
                            ImageLoader load, int32_t (*info)(const char*, Info*), int bits,
                            int expected) {
    const std::string path = file(name);
    writeFile(path, bytes);
    ScopedImage image(Width + 1, Height, bits);
    EXPECT_EQ(load(path.c_str(), image.get()), expected);
    Info found{};
    const int infoRc = info(path.c_str(), &found);
    if (infoRc != QOV_IMG_OK) {
      EXPECT_EQ(infoRc, expected);
    }
  }

 private:
  static inline TempDir* dir_ = nullptr;
  static inline bool ready_ = false;
};

// A damaged file held in memory, and whether the information call is to
// refuse it as well.
struct DamagedBytes {
  const char* name;
  std::vector<uint8_t> bytes;
  bool infoFails;
};

// Every damaged file is refused by `load(data, size, image)` into a 61 x 47
// image of `bits`; the information call refuses those marked infoFails, and
// when `othersPassInfo`, accepts the rest.
template <typename Info, typename InfoFn, typename LoadFn>
void expectDamagedRefused(const std::vector<DamagedBytes>& cases, InfoFn info, LoadFn load,
                          int bits, bool othersPassInfo) {
  for (const DamagedBytes& c : cases) {
    SCOPED_TRACE(c.name);
    Info found{};
    const int infoStatus = info(c.bytes.data(), c.bytes.size(), &found);
    if (c.infoFails) {
      EXPECT_NE(infoStatus, QOV_IMG_OK);
    } else if (othersPassInfo) {
      EXPECT_EQ(infoStatus, QOV_IMG_OK);
    }
    ScopedImage image(61, 47, bits);
    EXPECT_NE(load(c.bytes.data(), c.bytes.size(), image.get()), QOV_IMG_OK);
  }
}

}  // namespace qovtest
