// The Zelk video writer's fixtures through the container and the decoder:
// every picture equals the writer's model, read straight through, after a
// seek to each frame, and after a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zelk_video_writer.h"
#include "zelk/zelk.h"
#include "zelk/zelk_copy.h"
#include "zelk/zelk_stage_clock.h"
#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

void expectPlane(const ZelkPlane& got, const qovtest::ZelkPlanePixels& want, const char* what) {
  if (want.pixels.empty()) return;
  ASSERT_TRUE(got.present) << what;
  for (uint32_t y = 0; y < want.height; ++y)
    for (uint32_t x = 0; x < want.width; ++x)
      ASSERT_EQ(got.address[size_t{y} * got.pitch + x], want.at(x, y))
          << what << " at " << x << "," << y;
}

void expectPicture(const ZelkMovie* h, const qovtest::ZelkPicture& want) {
  const ZelkPlaneSet& s = h->FrameBuffers->Sets[h->FrameBuffers->CurrentSet];
  expectPlane(s.planes[kZelkY], want.luma, "luma");
  expectPlane(s.planes[kZelkCr], want.chroma1, "first chroma");
  expectPlane(s.planes[kZelkCb], want.chroma2, "second chroma");
  expectPlane(s.planes[kZelkA], want.alpha, "alpha");
}

TEST(ZelkVideoFixtures, PicturesEqualTheWritersModel) {
  std::vector<qovtest::ZelkVideoFixture> fixtures = qovtest::zelkVideoFixtures();
  fixtures.push_back(qovtest::zelkMotionFixture(6, {1, 4}));
  MovieFiles files;
  for (const qovtest::ZelkVideoFixture& f : fixtures) {
    SCOPED_TRACE(testing::Message() << f.name << " version " << f.format.version);
    const std::vector<qovtest::ZelkPicture> want =
        qovtest::zelkExpectedPictures(f.format, f.frames);
    const Bytes file = qovtest::zelkFile(qovtest::zelkVideoMovie(f.format, f.frames));
    ZelkMovie* h = files.open(file);
    ASSERT_NE(h, nullptr);
    // The same pictures with the plain kernels.
    ZelkMovie* plain =
        ZelkOpen(files.write(file, "plain.zlk").c_str(), kZelkGraphicsByName | kZelkPlainKernels);
    ASSERT_NE(plain, nullptr);
    const uint32_t n = static_cast<uint32_t>(want.size());
    for (uint32_t k = 0; k < n; ++k) {
      SCOPED_TRACE(k + 1);
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
      expectPicture(h, want[k]);
      ZelkNextFrame(h);
      ASSERT_EQ(ZelkDecodeFrame(plain), 0u);
      expectPicture(plain, want[k]);
      ZelkNextFrame(plain);
    }
    ZelkClose(plain);
    // Seeking decodes from the key frame before; a reset loads frame 1.
    for (uint32_t k = n; k >= 1; --k) {
      SCOPED_TRACE(testing::Message() << "seek to " << k);
      ZelkGoto(h, k, 0);
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
      expectPicture(h, want[k - 1]);
    }
    ZelkGoto(h, 1, 1);
    ASSERT_EQ(ZelkDecodeFrame(h), 0u);
    expectPicture(h, want[0]);
    ZelkClose(h);
  }
}

// A stage clock changes no picture and no pixel; every stage of a frame
// with every block kind is met, and the decode and the copy hand the clock
// back in the "other" stage, so none of the caller's time is charged to
// theirs.
TEST(ZelkVideoFixtures, StageClockChangesNothing) {
  const qovtest::ZelkVideoFixture f = qovtest::zelkEveryKindFixture();
  const std::vector<qovtest::ZelkPicture> want = qovtest::zelkExpectedPictures(f.format, f.frames);
  MovieFiles files;
  const Bytes file = qovtest::zelkFile(qovtest::zelkVideoMovie(f.format, f.frames));
  ZelkMovie* plain = files.open(file);
  ZelkMovie* clocked = ZelkOpen(files.write(file, "clocked.zlk").c_str(), kZelkGraphicsByName);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(clocked, nullptr);
  ZelkStageClock clock;
  clocked->StageClock = &clock;
  clock.start(kZelkStageOther);
  const size_t n = size_t{f.format.width} * f.format.height;
  std::vector<uint32_t> a(n), b(n);
  ASSERT_EQ(ZelkDecodeFrame(clocked), 0u);
  EXPECT_EQ(clock.stage, kZelkStageOther);
  expectPicture(clocked, want[0]);
  ZelkCopyToBuffer(clocked, b.data(), f.format.width * 4, f.format.height, 0, 0, kZelkCopy32);
  EXPECT_EQ(clock.stage, kZelkStageOther);
  ASSERT_EQ(ZelkDecodeFrame(plain), 0u);
  ZelkCopyToBuffer(plain, a.data(), f.format.width * 4, f.format.height, 0, 0, kZelkCopy32);
  EXPECT_EQ(a, b);
  for (ZelkStage s : {kZelkStageBits, kZelkStageBlocks, kZelkStageIdct, kZelkStageConversion})
    EXPECT_GT(clock.entries[s], 0u) << s;
  ZelkClose(plain);
  ZelkClose(clocked);
}

}  // namespace
