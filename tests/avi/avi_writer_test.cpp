// The RIFF writer's own rules: streams are fixed by the first sample, only
// a colour table may change inside a stream (and only a real colour change
// is recorded), and a file that could not all be written says so at close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/avi/avi_writer.h"
#include "support/tempdir.h"
#include "util/write_seam.h"

namespace {

using qov::avi::AviWriter;
using qov::avi::fourcc;

// A 2 x 2 8-bit bitmap header with 256 colours.
std::vector<uint8_t> bitmap8() {
  std::vector<uint8_t> b(40 + 1024, 0);
  b[0] = 40;
  b[4] = 2;
  b[8] = 2;
  b[12] = 1;
  b[14] = 8;
  b[32] = 0;
  b[33] = 1;  // 256 colours
  return b;
}

qov::avi::StreamSettings video() {
  qov::avi::StreamSettings info;
  info.type = fourcc("vids");
  info.rate = 25;
  info.width = 2;
  info.height = 2;
  return info;
}

size_t count(const std::vector<unsigned char>& bytes, const std::string& what) {
  const std::string text(bytes.begin(), bytes.end());
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(AviWriter, OnlyAColourChangeIsRecordedInsideAStream) {
  qovtest::TempDir dir;
  const std::string name = dir.file("w.avi");
  auto w = AviWriter::create(name.c_str());
  ASSERT_TRUE(w);
  std::vector<uint8_t> format = bitmap8();
  uint32_t stream = 9;
  ASSERT_TRUE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &stream));
  EXPECT_EQ(stream, 0u);
  const uint8_t frame[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  ASSERT_TRUE(w->write(0, frame, sizeof(frame), 1, true));
  uint32_t late = 0;
  EXPECT_FALSE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &late))
      << "streams are fixed once a sample is written";

  struct Case {
    const char* what;
    size_t at;    // byte changed (0: none)
    size_t size;  // format size given
    bool accepted;
    size_t changes;  // palette-change chunks in the file afterwards
  };
  const Case cases[] = {
      {"same format", 0, format.size(), true, 0},
      {"unused fourth byte", 40 + 4 * 7 + 3, format.size(), true, 0},
      {"a colour", 40 + 4 * 9 + 1, format.size(), true, 1},
      {"the width", 4, format.size(), false, 1},
      {"a shorter table", 0, format.size() - 4, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> changed = format;
    if (c.at) changed[c.at] ^= 0x55;
    EXPECT_EQ(w->setFormat(0, changed.data(), static_cast<uint32_t>(c.size)), c.accepted);
    if (c.accepted) format = changed;
    ASSERT_TRUE(w->write(0, frame, sizeof(frame), 1, true));
  }
  ASSERT_TRUE(w->close());
  const std::vector<unsigned char> bytes = qovtest::readFile(name);
  // The change is in the movi list alone; the six frames are there and in
  // idx1.
  EXPECT_EQ(count(bytes, "00pc"), 1u);
  EXPECT_EQ(count(bytes, "00dc"), 12u);
}

TEST(AviWriter, AFullDiskFailsTheClose) {
  qovtest::TempDir dir;
  const std::string name = dir.file("full.avi");
  auto w = AviWriter::create(name.c_str());
  ASSERT_TRUE(w);
  const std::vector<uint8_t> format = bitmap8();
  uint32_t stream = 0;
  ASSERT_TRUE(w->addStream(video(), format.data(), static_cast<uint32_t>(format.size()), &stream));
  qov::util::setWriteLimit(100);
  const uint8_t frame[8] = {};
  w->write(0, frame, sizeof(frame), 1, true);
  EXPECT_FALSE(w->close());
  qov::util::clearWriteLimit();
}

}  // namespace
