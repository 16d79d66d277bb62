// Small hostile files, which the information calls and loaders must refuse
// at a bounded cost whatever they claim, and the picture limit, which every
// loader applies as the graphics input does at open.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/image_fixtures.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;

// What a call may cost beyond the picture a file declares (counted as a
// 32-bit image of its size), and how long it may take (generous: the calls
// below take well under a second).
constexpr uint64_t kBudgetBytes = uint64_t{64} << 20;
constexpr double kCpuSeconds = 2.0;
// Under AddressSanitizer the calls run about three times slower.
constexpr double kSanitizerSlowdown = 3.0;
constexpr int kWallSeconds = 60;

struct HostileCase {
  const char* name;
  const char* file;  // under fuzz/corpus/
  int declaredWidth, declaredHeight;
  std::function<int(const char*)> info;
  int infoStatus;
  ImageLoader load;
  int loadStatus;
};

std::string corpusFile(const char* name) {
  return std::string(QOV_SOURCE_DIR) + "/fuzz/corpus/" + name;
}

const HostileCase kHostileCases[] = {
    // A 16 x 16 picture whose text chunk claims 1.6 GB; image data and end
    // chunk follow the chunk's few real bytes.
    {"PngTextChunkOf1600MB", "fuzz_png/text_length_1600mb.png", 16, 16,
     [](const char* f) {
       PngInfo i{};
       return pnginfo(f, &i);
     },
     QOV_IMG_BADFORMAT, loadpng, QOV_IMG_BADFORMAT},
    // A flat grey 8 x 8 picture written with one scan per coefficient and bit
    // plane (694 scans, a valid script), whose frame header then declares
    // 8000 x 8000: every scan runs out of data and goes over a million blocks.
    {"JpegOf694Scans", "fuzz_jpeg/progressive_694_scans_8000.jpg", 8000, 8000,
     [](const char* f) {
       JpegInfo i{};
       return jpeginfo(f, &i);
     },
     QOV_IMG_OK, loadjpg, QOV_IMG_BADFORMAT},
    // 5700 x 5700 pixels of 16-bit RGBA in one LZW strip of 8 bytes (a clear
    // code and the end code).
    {"TiffOneStripOf260MB", "fuzz_tiff/rgba16_one_strip_5700.tif", 5700, 5700,
     [](const char* f) {
       TiffInfo i{};
       return tiffinfo(f, &i);
     },
     QOV_IMG_OK, loadtif, QOV_IMG_BADFORMAT},
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

// Each call runs twice in a child process: as it is, to measure its peak
// memory and time, and with its address space capped at the budget, where it
// must still return its status rather than crash.
TEST_P(HostileFile, FailsCleanlyWithinTheBudget) {
  const HostileCase& c = GetParam();
  const std::string file = corpusFile(c.file);
  const uint64_t budget = kBudgetBytes + uint64_t{4} * c.declaredWidth * c.declaredHeight;
  const bool sanitized = builtWithAddressSanitizer();
  const double cpuLimit = kCpuSeconds * (sanitized ? kSanitizerSlowdown : 1.0);
  const struct {
    const char* what;
    std::function<int()> call;
    int expected;
  } calls[] = {
      {"info", [&] { return c.info(file.c_str()); }, c.infoStatus},
      {"load",
       [&] {
         ScopedImage image(64, 64, 24);
         return c.load(file.c_str(), image.get());
       },
       c.loadStatus},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    const ChildRun run = runInChild(call.call, 0, kWallSeconds);
    ASSERT_TRUE(run.finished) << "crashed or ran over " << kWallSeconds << " s";
    EXPECT_EQ(run.status, call.expected);
    EXPECT_LE(run.cpuSeconds, cpuLimit);
    if (sanitized) continue;
    EXPECT_LE(run.peakGrowth, budget);
    const ChildRun capped = runInChild(call.call, budget, kWallSeconds);
    ASSERT_TRUE(capped.finished) << "crashed with its memory capped";
    EXPECT_EQ(capped.status, call.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A 40 x 30 picture in every format, loaded under a picture limit of exactly
// its size and of one pixel less.
TEST(PictureLimit, LoadersRefuseLargerPicturesWithNoMem) {
  TempDir dir;
  ScopedImage colour(40, 30, 24);
  ScopedImage indexed(40, 30, 8);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = colour->Pixels + y * colour->Pitch + 3 * x;
      p[0] = static_cast<uint8_t>(x * 6);
      p[1] = static_cast<uint8_t>(y * 8);
      p[2] = 90;
      indexed->Pixels[y * indexed->Pitch + x] = static_cast<uint8_t>(x + y);
    }
  struct Format {
    const char* name;
    std::function<int(const char*)> save;
    ImageLoader load;
  };
  const Format formats[] = {
      {"p.bmp", [&](const char* f) { return savebmp(f, colour.get(), 0); }, loadbmp},
      {"p.pcx", [&](const char* f) { return savepcx(f, colour.get()); }, loadpcx},
      {"p.tga", [&](const char* f) { return savetga(f, colour.get(), 1); }, loadtga},
      {"p.gif", [&](const char* f) { return savegif(f, indexed.get()); }, loadgif},
      {"p.tif", [&](const char* f) { return savetif(f, colour.get(), 1); }, loadtif},
      {"p.jpg", [&](const char* f) { return savejpg(f, colour.get(), 90); }, loadjpg},
      {"p.png", [&](const char* f) { return savepng(f, colour.get(), 0); }, loadpng},
  };
  for (const Format& f : formats)
    ASSERT_EQ(f.save(dir.file(f.name).c_str()), QOV_IMG_OK) << f.name;

  const ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  std::filesystem::create_directories(dir.path() / "qov");
  for (const auto& [limit, expected] :
       {std::pair{1200, QOV_IMG_OK}, std::pair{1199, QOV_IMG_NOMEM}}) {
    writeFile(dir.file("qov/qov.ini"),
              "[QOV Video Tools]\nMaxPixels=" + std::to_string(limit) + "\n");
    for (const Format& f : formats) {
      ScopedImage image(41, 30, 24);
      EXPECT_EQ(f.load(dir.file(f.name).c_str(), image.get()), expected)
          << f.name << " under a limit of " << limit;
    }
  }
}

}  // namespace
