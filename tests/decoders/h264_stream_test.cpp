// The H.264 element's own parsing of avcC records and length-prefixed
// samples, on hand-made bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ginput/platform/decoders/h264_stream.h"

namespace {

namespace h264 = qov::gstdec::h264;
using Bytes = std::vector<uint8_t>;

// version 1, High (100), level 3.0, 2-byte lengths, one SPS of 3 bytes, one
// PPS of 2 bytes.
const Bytes kRecord = {1, 100, 0, 30, 0xfd, 0xe1, 0, 3, 0x67, 0x64, 0x00, 1, 0, 2, 0x68, 0xeb};

TEST(H264Stream, ReadsARecordAndRejectsDamagedOnes) {
  h264::AvcConfig config;
  ASSERT_TRUE(h264::parseAvcConfig(kRecord.data(), kRecord.size(), config));
  EXPECT_EQ(config.profile, 100);
  EXPECT_EQ(config.level, 30);
  EXPECT_EQ(config.nalLengthSize, 2);
  EXPECT_EQ(config.parameterSets, (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0, 0, 0, 1, 0x68, 0xeb}));

  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes wrongVersion = kRecord;
  wrongVersion[0] = 0;
  Bytes longSps = kRecord;
  longSps[7] = 200;
  const Case bad[] = {
      {"empty", {}},
      {"wrong version", wrongVersion},
      {"parameter set past the end", longSps},
      {"no picture parameter set count", Bytes(kRecord.begin(), kRecord.begin() + 11)},
      {"picture parameter set cut", Bytes(kRecord.begin(), kRecord.end() - 1)},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(h264::parseAvcConfig(c.bytes.data(), c.bytes.size(), config)) << c.what;
  }
}

TEST(H264Stream, ConvertsLengthPrefixedUnitsUpToADamagedLength) {
  // A 2-byte unit, an empty one (skipped), then a length past the end.
  const Bytes sample = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 0, 0, 0, 0, 9, 0x41};
  Bytes out;
  EXPECT_FALSE(h264::appendAnnexB(sample.data(), sample.size(), 4, out));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 0x65, 0x88}));
  out.clear();
  EXPECT_TRUE(h264::appendAnnexB(sample.data(), 6, 4, out));
  EXPECT_EQ(out.size(), 6u);
  EXPECT_FALSE(h264::appendAnnexB(sample.data(), sample.size(), 5, out));
}

}  // namespace
