// Output on a file system that fills up: whether the failure comes at the
// first frame, in the middle or only when the output is closed, the caller
// hears of it once, naming the file, and the close counts what is on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ogfile_fixture.h"
#include "util/write_seam.h"

namespace {

using namespace qovtest;

constexpr uint32_t kW = 37, kH = 23, kFrames = 3;

struct KindCase {
  const char* name;  // as given to OGFileCreate
  bool eightBit;
  std::vector<std::string> files;  // what it writes
};

const KindCase kKinds[] = {
    {"m.flc", true, {"m.flc"}},
    {"m", true, {"m.flc"}},
    {"p.bmp", false, {"p0.bmp", "p1.bmp", "p2.bmp"}},
    {"p.png", true, {"p0.png", "p1.png", "p2.png"}},
};

struct Written {
  uint64_t closed = 0;      // what OGFileClose returned
  uint32_t errorAtPut = 0;  // Error after the frames, before the close
};

class FullDisk : public OGFileTest {
 protected:
  void TearDown() override {
    qov::util::clearWriteLimit();
    OGFileTest::TearDown();
  }

  // Writes three frames with writes limited to `limit` bytes (none for
  // UINT64_MAX), counted from the creation on.
  Written write(const KindCase& k, uint64_t limit) {
    recorded().clear();
    if (limit == UINT64_MAX)
      qov::util::clearWriteLimit();
    else
      qov::util::setWriteLimit(limit);
    Written w;
    OGFile* o = create(dir.file(k.name), kFrames, kW, kH, kW, k.eightBit);
    EXPECT_NE(o, nullptr);
    if (!o) return w;
    for (uint32_t i = 0; i < kFrames; ++i) {
      const Frame f = k.eightBit ? makeFrame8(kW, kH, kW, static_cast<int>(i))
                                 : makeFrame32(kW, kH, kW, static_cast<int>(i));
      OGFilePut(o, f.pixels(), k.eightBit ? f.palette.data() : nullptr);
    }
    w.errorAtPut = o->Error;
    w.closed = OGFileClose(o);
    return w;
  }

  uint64_t onDisk(const KindCase& k) const {
    uint64_t total = 0;
    for (const std::string& f : k.files)
      if (std::filesystem::exists(dir.file(f))) total += std::filesystem::file_size(dir.file(f));
    return total;
  }
};

TEST_F(FullDisk, EveryKindReportsTheFailureOnceAndCountsWhatIsOnDisk) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    const Written whole = write(k, UINT64_MAX);
    const uint64_t writes = qov::util::bytesWrittenSinceReset();
    ASSERT_TRUE(recorded().empty());
    ASSERT_EQ(whole.closed, onDisk(k));
    const bool stills = k.files.size() > 1;

    struct LimitCase {
      uint64_t limit;
      size_t failedFile;  // of k.files
    };
    const LimitCase limits[] = {
        {0, 0},                            // the first write
        {300, 0},                          // inside the first file
        {writes - 1, k.files.size() - 1},  // the last byte (a FLIC's header, rewritten)
        {writes, k.files.size() - 1},      // all written, but the close fails
    };
    for (const LimitCase& c : limits) {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit << " of " << writes);
      const Written w = write(k, c.limit);
      const std::string failed = dir.file(k.files[c.failedFile]);
      EXPECT_EQ(recorded(),
                (std::vector<Message>{{"Error writing the output file " + failed + ".", 2}}));
      EXPECT_EQ(w.closed, onDisk(k));
      if (c.limit < whole.closed) {
        EXPECT_EQ(w.closed, c.limit);
      }
      // Still images fail as they are written; a small FLIC is held in the
      // buffer until the close.
      EXPECT_EQ(w.errorAtPut, stills ? 1u : 0u);
    }
  }
}

}  // namespace
