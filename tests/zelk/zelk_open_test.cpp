// Opening Zelk movies: the header's fields, the version bits, the scaling
// modes and the delivered size, alpha and grey, the track tables and the
// plane descriptor; files that are refused and the reason recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

// One entry of the table below, whose index is the scaling mode: 1 and 2 double the height, 3 the
// width, 4 and 5 both, while 0, 6 and 7 leave 21 x 13 as it is.
struct Delivered {
  uint32_t width, height;
};

// Delivered size of a 21 x 13 picture by scaling mode.
constexpr Delivered kScaled[8] = {{21, 13}, {21, 26}, {21, 26}, {42, 13},
                                  {42, 26}, {42, 26}, {21, 13}, {21, 13}};

// Runs 4 versions x 8 modes x 3 track counts x 4 flag sets x 2 ways of opening, 768 movies in all.
// No picture is decoded, so the frames can keep the 16 x 16 version "i" data that plainMovie gives
// them under any header.
TEST(ZelkOpen, HeaderFieldsByVersionModeTracksAndFlags) {
  MovieFiles files;
  for (char version : {'f', 'g', 'h', 'i'})
    for (uint32_t mode = 0; mode < 8; ++mode)
      for (uint32_t tracks = 0; tracks <= 2; ++tracks)
        for (uint32_t extra : {0u, kZelkHeaderAlpha, kZelkGrey, kZelkHeaderAlpha | kZelkGrey})
          for (uint32_t open : {kZelkGraphicsByName, kZelkSoundByName}) {
            SCOPED_TRACE(testing::Message() << version << " mode " << mode << " tracks " << tracks
                                            << " flags " << extra << " open " << open);
            // With a key frame every 2 frames, frames 1 and 3 are key frames and frame 2 is not,
            // which is what asks for two plane sets below.
            qovtest::ZelkMovie m = plainMovie(3, 40, 2);
            m.version = version;
            m.width = 21;
            m.height = 13;
            m.rateNumerator = 30000;
            m.rateDenominator = 1001;
            // The shift binds tighter than the |, so the mode lands in its own field; 0x5 sets two
            // further bits that must show in HeaderFlags but not in Flags.
            m.headerFlags = extra | mode << kZelkScaleShift | 0x5;
            for (uint32_t t = 0; t < tracks; ++t)
              m.tracks.push_back({100 + t, 22050 | kZelkTrackBit31, 7 + t});
            ZelkMovie* h = files.open(qovtest::zelkFile(m), open);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->Width, kScaled[mode].width);
            EXPECT_EQ(h->Height, kScaled[mode].height);
            // The decoded width stays that of the header whatever the scaling mode does to Width.
            EXPECT_EQ(h->DecodedWidth, 21u);
            EXPECT_EQ(h->FrameCount, 3u);
            EXPECT_EQ(h->CurrentFrame, 1u);
            EXPECT_EQ(h->RateNumerator, 30000u);
            EXPECT_EQ(h->RateDenominator, 1001u);
            // 30000 / 1001 is about 29.97, so the whole rate is rounded to nearest; cutting it off
            // would give 29.
            EXPECT_EQ(h->FramesPerSecond, 30u);
            EXPECT_EQ(h->HeaderFlags, m.headerFlags);
            EXPECT_EQ(h->VideoDecodingOn, 1u);
            EXPECT_EQ(h->ReadError, 0u);
            EXPECT_EQ(h->TrackCount, tracks);
            for (uint32_t t = 0; t < tracks; ++t) {
              EXPECT_EQ(h->TrackTableA[t], 100 + t);
              EXPECT_EQ(h->TrackTableB[t], 22050 | kZelkTrackBit31);
              EXPECT_EQ(h->TrackIds[t], 7 + t);
            }
            // Versions f and g carry both bits of 0x18000, h only the lower one and i neither.
            const uint32_t versionBits = version == 'f' || version == 'g' ? 0x18000u
                                         : version == 'h'                 ? 0x8000u
                                                                          : 0u;
            EXPECT_EQ(h->Flags & 0x18000, versionBits);
            EXPECT_EQ(h->Flags & kZelkScaleMask, mode << kZelkScaleShift);
            EXPECT_EQ(h->Flags & kZelkGrey, extra & kZelkGrey);
            // Alpha needs the bit in the open flags as well as in the header, so a header that has
            // it is not enough.
            const bool alpha = (open & kZelkAlpha) && (extra & kZelkHeaderAlpha);
            EXPECT_EQ((h->Flags & kZelkAlpha) != 0, alpha);
            // The header's other bits stay out of the handle's flags.
            EXPECT_EQ(h->Flags & 0x5, 0u);
            const ZelkFrameBuffers* fb = h->FrameBuffers;
            ASSERT_NE(fb, nullptr);
            EXPECT_EQ(fb->SetCount, 2u);  // not every frame is a key frame
            // Sizes round up to multiples of 8: luma 21 x 13 becomes 24 x 16, and chroma, halved
            // upwards to 11 x 7, becomes 16 x 8.
            EXPECT_EQ(fb->YPitch, 24u);
            EXPECT_EQ(fb->YRows, 16u);
            EXPECT_EQ(fb->ChromaPitch, 16u);
            EXPECT_EQ(fb->ChromaRows, 8u);
            // Both sets are described alike, and the chroma pitch is expected in grey movies too.
            for (const ZelkPlaneSet& set : fb->Sets) {
              EXPECT_EQ(set.planes[kZelkY].pitch, 24u);
              EXPECT_EQ(set.planes[kZelkCr].pitch, 16u);
              EXPECT_EQ(set.planes[kZelkA].present, alpha ? 1u : 0u);
            }
            // The next round writes the same m.zlk again, so this handle is closed first.
            ZelkClose(h);
          }
}

// A picture never decoded converts to black: luma and alpha 0, chroma 128;
// a movie of key frames only has one plane set.
TEST(ZelkOpen, PlanesStartBlackAndKeyFrameMoviesHaveOneSet) {
  MovieFiles files;
  qovtest::ZelkMovie m = plainMovie(4, 10);
  m.headerFlags = kZelkHeaderAlpha;
  ZelkMovie* h = files.open(qovtest::zelkFile(m));
  ASSERT_NE(h, nullptr);
  const ZelkFrameBuffers* fb = h->FrameBuffers;
  EXPECT_EQ(fb->SetCount, 1u);
  // The unused second set is still there to be read, with its planes marked as not present.
  EXPECT_EQ(fb->Sets[1].planes[kZelkY].present, 0u);
  const ZelkPlaneSet& s = fb->Sets[0];
  for (uint32_t kind : {kZelkY, kZelkCr, kZelkCb, kZelkA}) {
    const ZelkPlane& p = s.planes[kind];
    ASSERT_EQ(p.present, 1u);
    const uint32_t rows = kind == kZelkY || kind == kZelkA ? fb->YRows : fb->ChromaRows;
    const uint8_t want = kind == kZelkCr || kind == kZelkCb ? 128 : 0;
    // Runs over pitch times rows, so any padding beyond the picture has to hold the starting value
    // too.
    for (uint32_t i = 0; i < p.pitch * rows; ++i)
      ASSERT_EQ(p.address[i], want) << kind << " " << i;
  }
  ZelkClose(h);
}

// A mode of 0 in the open flags means the header's mode applies; any other value tried here
// replaces it. Mode 7 is thus the way to get 320 x 240 from a header that asks for doubling.
TEST(ZelkOpen, OpenFlagsScalingModeOverridesTheHeader) {
  MovieFiles files;
  qovtest::ZelkMovie m = plainMovie(2, 10);
  m.width = 320;
  m.height = 240;
  m.headerFlags = 4u << kZelkScaleShift;
  const std::string path = files.write(qovtest::zelkFile(m));
  struct Case {
    uint32_t openMode;
    uint32_t width, height, handleMode;
  } cases[] = {{0, 640, 480, 4}, {7, 320, 240, 7}, {3, 640, 240, 3}, {1, 320, 480, 1}};
  for (const Case& c : cases) {
    ZelkMovie* h = ZelkOpen(path.c_str(), kZelkGraphicsByName | c.openMode << kZelkScaleShift);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Width, c.width) << c.openMode;
    EXPECT_EQ(h->Height, c.height) << c.openMode;
    EXPECT_EQ(h->Flags & kZelkScaleMask, c.handleMode << kZelkScaleShift);
    ZelkClose(h);
  }
}

TEST(ZelkOpen, RefusedFilesRecordWhy) {
  MovieFiles files;
  const qovtest::ZelkMovie good = plainMovie(3, 20);
  const Bytes file = qovtest::zelkFile(good);
  const size_t index = qovtest::zelkIndexOffset(good);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;
  };
  std::vector<Case> cases;
  // Works on a copy of the good file, so each case has just the one changed field.
  auto edited = [&](size_t at, uint32_t v) {
    Bytes b = file;
    qovtest::put32At(b, at, v);
    return b;
  };
  // The letters j and e lie just outside the accepted f to i. Four characters are copied by count,
  // so the zero byte in the third signature reaches the file.
  for (const char* sig : {"ZLKj", "ZLKe", "ZLK\0", "XLKi"}) {
    Bytes b = file;
    std::copy(sig, sig + 4, b.begin());
    cases.push_back({sig, b, "Not a Zelk file."});
  }
  // The track count at offset 40 ends at byte 44, so 43 bytes cut off its last byte.
  cases.push_back({"header cut", Bytes(file.begin(), file.begin() + 43), "Not a Zelk file."});
  cases.push_back({"empty", {}, "Not a Zelk file."});
  cases.push_back(
      {"no frames", edited(8, 0), "The file doesn't contain any compressed frames yet."});
  cases.push_back({"width 0", edited(20, 0), "Not a Zelk file."});
  cases.push_back({"height 16385", edited(24, 16385), "Out of memory."});
  // Rounding this width up to a multiple of 8 in 32 bits would wrap to 0, so it must be refused
  // before such a sum is trusted.
  cases.push_back({"width 2^32 - 1", edited(20, UINT32_MAX), "Out of memory."});
  cases.push_back({"index shorter than the frames", edited(16, 2), "Error reading Zelk header."});
  cases.push_back(
      {"index cut", Bytes(file.begin(), file.begin() + index + 8), "Error reading Zelk header."});
  cases.push_back({"2^32 - 1 tracks", edited(40, UINT32_MAX), "Error reading Zelk header."});
  cases.push_back({"index of 2^32 entries", edited(16, UINT32_MAX), "Error reading Zelk header."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(files.open(c.bytes), nullptr);
    EXPECT_STREQ(ZelkErrorText(), c.text);
  }
  // Writes an empty file only to learn a path in the private folder; with the suffix added, that
  // path names nothing.
  EXPECT_EQ(ZelkOpen(files.write({}, "gone").append("-missing").c_str(), kZelkGraphicsByName),
            nullptr);
  EXPECT_STREQ(ZelkErrorText(), "Error opening file.");
  // A descriptor that is not a file's, and one that is not open.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // A pipe is an open descriptor but cannot be seeked, and -1 is never a valid one; both give the
  // same text as a missing file.
  for (int fd : {pipeEnds[0], -1}) {
    EXPECT_EQ(ZelkOpen(nullptr, kZelkGraphicsByHandle, fd), nullptr);
    EXPECT_STREQ(ZelkErrorText(), "Error opening file.");
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  // A good file opens after all that.
  ZelkMovie* h = files.open(file);
  // These are the unedited bytes the cases were made from, so the refusals above come from the
  // edits.
  EXPECT_NE(h, nullptr);
  ZelkClose(h);
}

}  // namespace
