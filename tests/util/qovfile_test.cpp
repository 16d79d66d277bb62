/*
 * Exercises the QOVFile functions against real files: bit and byte streams, buffering, switches
 * between reading and writing, lines, sharing, time stamps, erase and rename. Tests either write
 * through a handle, close it and compare the raw bytes, or prepare bytes and read them back
 * through a handle. Many repeat the same work with several buffer capacities, 0 among them,
 * because the results must not depend on buffering. The fixture supplies the folder and the raw
 * access. The write limit is state outside the handle, so it must be cleared before other tests
 * write.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qovutil/qovfile.h"
#include "support/tempdir.h"
#include "util/write_seam.h"

namespace {

using Bytes = std::vector<unsigned char>;

class QOVFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  // Returns the full path, so the result can be passed straight to QOVFileOpen.
  std::string withBytes(const std::string& name, const Bytes& bytes) {
    qovtest::writeFile(path(name), bytes);
    return path(name);
  }
  // Reads the file by its name and not through the handle under test. Bytes still waiting in that
  // handle's buffer are therefore absent, which several tests use to see when a write reaches the
  // file.
  Bytes bytesOf(const std::string& name) const { return qovtest::readFile(path(name)); }

  qovtest::TempDir dir_;
};

// ---- bit stream ---------------------------------------------------------

TEST_F(QOVFileTest, WritesBitsLeastSignificantFirst) {
  // The bits 1, 0, 1 fill the byte from its lowest bit up, giving 0x05. The close pads the
  // remaining five bits with zeros.
  QOVFile* f = QOVFileCreate(4096, path("a").c_str());
  ASSERT_NE(f, nullptr);
  QOVFilePutBits(f, 1, 1);
  QOVFilePutBits(f, 0, 1);
  QOVFilePutBits(f, 1, 1);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("a"), Bytes({0x05}));

  f = QOVFileCreate(4096, path("b").c_str());
  // Only the low 12 bits, 0x234, are taken. Their low byte 0x34 completes a byte, and the 0x2
  // waits as four bits until the close pads it to 0x02.
  QOVFilePutBits(f, 0x1234, 12);
  EXPECT_EQ(QOVFileGetPos(f), 1u);  // the waiting half byte is not a position yet
  EXPECT_EQ(QOVFileBitPos(f), 4u);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("b"), Bytes({0x34, 0x02}));
}

TEST_F(QOVFileTest, ReadsBitsLeastSignificantFirst) {
  const std::string name = withBytes("b", {0x34, 0x02});
  QOVFile* f = QOVFileOpen(4096, name.c_str(), QOVFILE_READ);
  ASSERT_NE(f, nullptr);
  // The second byte supplies the upper bits: 0x34 | (0x02 << 8) = 0x234.
  EXPECT_EQ(QOVFileGetBits(f, 12), 0x234u);
  QOVFileSetPos(f, 0);
  EXPECT_EQ(QOVFileGetBits(f, 8), 0x34u);
  EXPECT_EQ(QOVFileGetBits(f, 4), 0x2u);
  QOVFileSetPos(f, 0);
  EXPECT_EQ(QOVFileGetBits(f, 0), 0u);    // reads nothing
  EXPECT_EQ(QOVFileGetBits(f, 33), 0u);   // 33 is 1 bit: bit 0 of 0x34
  EXPECT_EQ(QOVFileGetBits(f, 3), 0x2u);  // bits 1-3 of 0x34
  QOVFileClose(f);
}

TEST_F(QOVFileTest, WholeBytesInsidePartialByteFollowTheBitStream) {
  // Stream bits 3-10 of 0xB5 0x3C are (0xB5 >> 3) | (0x3C << 5) = 0x96.
  const std::string name = withBytes("a", {0xB5, 0x3C, 0x7E});
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  ASSERT_NE(f, nullptr);
  // 0xB5 is 10110101 in binary, so its lowest three bits are 101. They do not finish the byte,
  // which is why the position stays 0.
  EXPECT_EQ(QOVFileGetBits(f, 3), 0x5u);
  EXPECT_EQ(QOVFileGetPos(f), 0u);
  EXPECT_EQ(QOVFileBitPos(f), 3u);
  // Takes the five bits left in byte 0 and three bits from byte 1. One byte is consumed in all, so
  // the position advances while the bit offset stays 3.
  EXPECT_EQ(QOVFileGet8(f), 0x96u);
  EXPECT_EQ(QOVFileGetPos(f), 1u);
  EXPECT_EQ(QOVFileBitPos(f), 3u);
  // Get realigns a block the same way; GetNB ignores the bit state.
  unsigned char two[2];
  QOVFileSetPos(f, 0);
  QOVFileGetBits(f, 3);
  EXPECT_EQ(QOVFileGet(f, two, 2), 2u);
  EXPECT_EQ(two[0], 0x96);
  // 0x3C >> 3 is 0x07 and the low byte of 0x7E << 5 is 0xC0, so the second byte is 0xC7. The cast
  // drops the bits above the byte.
  EXPECT_EQ(two[1], static_cast<unsigned char>((0x3C >> 3) | (0x7E << 5)));
  QOVFileSetPos(f, 0);
  QOVFileGetBits(f, 3);
  // The partly read byte 0 is passed over, so the block starts with byte 1.
  EXPECT_EQ(QOVFileGetNB(f, two, 2), 2u);
  EXPECT_EQ(two[0], 0x3C);
  EXPECT_EQ(two[1], 0x7E);
  // ByteAlign after the three bits moves to byte 1.
  QOVFileSetPos(f, 0);
  QOVFileGetBits(f, 3);
  QOVFileByteAlign(f);
  EXPECT_EQ(QOVFileGetPos(f), 1u);
  EXPECT_EQ(QOVFileBitPos(f), 0u);
  EXPECT_EQ(QOVFileGet8(f), 0x3Cu);
  QOVFileClose(f);
}

TEST_F(QOVFileTest, WholeBytesInsidePartialByteWhenWriting) {
  QOVFile* f = QOVFileCreate(16, path("a").c_str());
  QOVFilePutBits(f, 0x5, 3);
  // With three bits waiting, 0x96 << 3 | 5 is 0x4B5: 0xB5 is complete and 0x4 stays behind as the
  // low bits of the next byte.
  QOVFilePut8(f, 0x96);
  QOVFilePut16(f, 0x7E3C);
  QOVFileClose(f);
  // 3 bits + 24 bits: 0x96 << 3 | 5, then 0x7E3C << 11, then zero padding.
  EXPECT_EQ(bytesOf("a"), Bytes({0xB5, 0xE4, 0xF1, 0x03}));
}

TEST_F(QOVFileTest, SetPosKeepsBitStateOnlyWhenNotMoving) {
  const std::string name = withBytes("a", {0xB5, 0x3C, 0x7E});
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  QOVFileGetBits(f, 3);
  // Byte 0 is still the current position, so this is no move and the three bits already read stay
  // consumed.
  EXPECT_EQ(QOVFileSetPos(f, 0), 0u);
  EXPECT_EQ(QOVFileBitPos(f), 3u);
  EXPECT_EQ(QOVFileGetBits(f, 5), 0xB5u >> 3);  // the partly read byte goes on
  QOVFileGetBits(f, 3);
  // The three bits just read came from byte 1, hence the old position 1. A real move drops the bit
  // offset.
  EXPECT_EQ(QOVFileSetPos(f, 2), 1u);  // returns the position before the move
  EXPECT_EQ(QOVFileBitPos(f), 0u);
  EXPECT_EQ(QOVFileGetBits(f, 8), 0x7Eu);
  QOVFileClose(f);
}

TEST_F(QOVFileTest, FlushInReadingModeSkipsPartlyReadByte) {
  const std::string name = withBytes("a", {0xB5, 0x3C});
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  QOVFileGetBits(f, 2);
  // Six bits of byte 0 are still unread here. The flush gives them up, and reading goes on at the
  // next whole byte.
  QOVFileFlush(f, 0);
  EXPECT_EQ(QOVFileGetPos(f), 1u);
  EXPECT_EQ(QOVFileGetBits(f, 8), 0x3Cu);
  QOVFileClose(f);
}

// ---- reading past the end -------------------------------------------------

TEST_F(QOVFileTest, ReadingPastTheEndReturnsWhatThereIs) {
  const std::string name = withBytes("a", {1, 2, 3, 4});
  // Capacity 0 reads without a buffer, 3 needs a refill within the four bytes, and 4096 holds the
  // whole file at once.
  for (int32_t buffer : {0, 3, 4096}) {
    SCOPED_TRACE(buffer);
    QOVFile* f = QOVFileOpen(buffer, name.c_str(), QOVFILE_READ);
    ASSERT_NE(f, nullptr);
    unsigned char dest[10] = {};
    EXPECT_EQ(QOVFileAtEnd(f), 0);
    EXPECT_EQ(QOVFileGet(f, dest, 10), 4u);
    EXPECT_EQ(Bytes(dest, dest + 4), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(QOVFileAtEnd(f), 1);
    EXPECT_EQ(QOVFileGet(f, dest, 10), 0u);
    // Missing bytes of single values read as zero.
    QOVFileSetPos(f, 2);
    // Only the bytes 3 and 4 remain at position 2. They form the low half, and the two absent
    // bytes leave the high half zero.
    EXPECT_EQ(QOVFileGet32(f), 0x0403u);
    QOVFileSetPos(f, 3);
    EXPECT_EQ(QOVFileGet16(f), 0x04u);
    EXPECT_EQ(QOVFileGet8(f), 0u);
    QOVFileClose(f);
  }
}

TEST_F(QOVFileTest, BitsPastTheEndAreZeroAndReachTheEnd) {
  // A loop "until AtEnd" over a bit field must end even when the field width
  // does not divide the file.
  const std::string name = withBytes("a", {0xFF, 0xFF});
  QOVFile* f = QOVFileOpen(8, name.c_str(), QOVFILE_READ);
  std::vector<uint32_t> values;
  // The count limit ends the loop should AtEnd never become true. Sixteen bits give five full
  // fields of 7, and the last bit, padded with zeros, gives 1.
  while (!QOVFileAtEnd(f) && values.size() < 100)
    values.push_back(QOVFileGetBits(f, 3));
  EXPECT_EQ(values, (std::vector<uint32_t>{7, 7, 7, 7, 7, 1}));
  EXPECT_EQ(QOVFileGetPos(f), 2u);
  // A further read at the end returns zero and must not push the position beyond 2.
  EXPECT_EQ(QOVFileGetBits(f, 13), 0u);

  QOVFileSetPos(f, 1);
  QOVFileGetBits(f, 5);
  EXPECT_EQ(QOVFileGet16(f), 0x07u);  // the last 3 bits, then zeros
  EXPECT_EQ(QOVFileAtEnd(f), 1);
  QOVFileClose(f);
}

// ---- sizes, positions, alignment ---------------------------------------------

TEST_F(QOVFileTest, SizeCountsWaitingBytes) {
  QOVFile* f = QOVFileCreate(4096, path("a").c_str());
  EXPECT_EQ(QOVFileSize(f), 0u);
  EXPECT_EQ(QOVFileAtEnd(f), 1);
  QOVFilePut(f, "hello", 5);
  EXPECT_EQ(QOVFileSize(f), 5u);
  EXPECT_EQ(bytesOf("a").size(), 0u);  // still in the buffer
  // Moving back must not shrink the size: the five bytes written still count, although the
  // position is now 1.
  QOVFileSetPos(f, 1);
  EXPECT_EQ(QOVFileSize(f), 5u);
  EXPECT_EQ(QOVFileAtEnd(f), 0);
  QOVFileClose(f);
  // This takes a name and not a handle, so it can count the bytes only once the close has put them
  // in the file. A missing file gives 0, just as an empty one does.
  EXPECT_EQ(qovfilesize(path("a").c_str()), 5u);
  EXPECT_EQ(qovfilesize(path("missing").c_str()), 0u);
}

TEST_F(QOVFileTest, SeekingBeyondTheEndDoesNotGrowTheSize) {
  const std::string name = withBytes("a", {1, 2, 3, 4});
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  EXPECT_EQ(QOVFileSize(f), 4u);
  // A position beyond the end is accepted. If it were taken for the new size, the line loop below
  // would go on through bytes that do not exist.
  QOVFileSetPos(f, 100);
  EXPECT_EQ(QOVFileAtEnd(f), 1);
  QOVFileSetPos(f, 0);
  EXPECT_EQ(QOVFileSize(f), 4u);
  char line[16];
  int lines = 0;
  // The four bytes hold no line feed, so they form a single line. The limit of 10 keeps a wrong
  // size from looping on.
  while (!QOVFileAtEnd(f) && lines < 10) {
    QOVFileGetLine(f, line, sizeof(line));
    ++lines;
  }
  EXPECT_EQ(lines, 1);
  QOVFileClose(f);
}

TEST_F(QOVFileTest, AlignAppendsZerosBeyondTheEnd) {
  QOVFile* f = QOVFileCreate(4096, path("a").c_str());
  QOVFilePut(f, "abcdef", 6);
  QOVFileSetPos(f, 5);
  // Position 5 goes up to 8. Byte 5 already exists and keeps its 'f', and only bytes 6 and 7,
  // beyond the end, are written as zeros.
  QOVFileAlign(f, 4);
  EXPECT_EQ(QOVFileGetPos(f), 8u);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("a"), Bytes({'a', 'b', 'c', 'd', 'e', 'f', 0, 0}));
}

TEST_F(QOVFileTest, AlignInsideTheFileOnlyMoves) {
  const std::string name = withBytes("a", Bytes(20, 0xAA));
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READWRITE);
  QOVFileGetBits(f, 3);  // partly read byte 0: aligning goes to byte 1 first
  QOVFileAlign(f, 8);
  EXPECT_EQ(QOVFileGetPos(f), 8u);
  // Position 8 is already a multiple of 8, so nothing moves. An alignment of 0 is likewise
  // accepted as no move.
  QOVFileAlign(f, 8);
  EXPECT_EQ(QOVFileGetPos(f), 8u);
  QOVFileAlign(f, 0);
  EXPECT_EQ(QOVFileGetPos(f), 8u);
  QOVFileClose(f);
  // The handle may write, but aligning within existing data must not put padding over it.
  EXPECT_EQ(bytesOf("a"), Bytes(20, 0xAA));
}

TEST_F(QOVFileTest, AlignPadsWaitingBits) {
  QOVFile* f = QOVFileCreate(0, path("a").c_str());
  QOVFilePutBits(f, 0x7, 3);
  // The waiting bits first become the whole byte 0x07, and two zero bytes then lead to position 3.
  // The alignment need not be a power of two.
  QOVFileAlign(f, 3);
  EXPECT_EQ(QOVFileGetPos(f), 3u);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("a"), Bytes({0x07, 0, 0}));
}

TEST_F(QOVFileTest, IsInBufferCoversUnreadBufferedBytes) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i);
  const std::string name = withBytes("a", data);
  QOVFile* f = QOVFileOpen(32, name.c_str(), QOVFILE_READ);
  // The second argument is an absolute file position. After the first read the buffer covers
  // positions 0 to 31, so 31 is inside and 32 is not.
  EXPECT_EQ(QOVFileIsInBuffer(f, 0), 0u);  // nothing buffered yet
  EXPECT_EQ(QOVFileGet8(f), 0u);
  EXPECT_EQ(QOVFileIsInBuffer(f, 0), 1u);
  EXPECT_EQ(QOVFileIsInBuffer(f, 31), 1u);
  EXPECT_EQ(QOVFileIsInBuffer(f, 32), 0u);
  // Moving inside the buffer does not refill: the bytes are still there.
  QOVFileSetPos(f, 20);
  EXPECT_EQ(QOVFileIsInBuffer(f, 0), 1u);
  EXPECT_EQ(QOVFileGet8(f), 20u);
  QOVFileSetPos(f, 3);
  EXPECT_EQ(QOVFileGet8(f), 3u);
  // Position 70 lies outside the buffered range, so the move gives up the buffer at once: position
  // 3 is reported as absent before anything new is read.
  QOVFileSetPos(f, 70);
  EXPECT_EQ(QOVFileIsInBuffer(f, 3), 0u);
  EXPECT_EQ(QOVFileGet8(f), 70u);
  // Going back behind the buffered range must load the earlier bytes again and not reuse those
  // around 70.
  QOVFileSetPos(f, 5);
  EXPECT_EQ(QOVFileGet8(f), 5u);
  QOVFileClose(f);
}

// ---- buffer use ---------------------------------------------------------------

TEST_F(QOVFileTest, ReadsOfAtLeastTheCapacityBypassTheBuffer) {
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 3);
  const std::string name = withBytes("a", data);
  struct Case {
    uint32_t request;
    bool buffered;
  };
  // With a capacity of 16, a request of 16 or more goes straight to the caller's memory, while 15
  // and 1 go through the buffer.
  for (const Case c : {Case{16, false}, Case{15, true}, Case{40, false}, Case{1, true}}) {
    SCOPED_TRACE(c.request);
    QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
    // Prime the buffer with bytes 0-15, then leave it: a direct read must not
    // touch it.
    QOVFileGet8(f);
    // Position 20 is outside the primed range, so the next read cannot be served from the buffer.
    QOVFileSetPos(f, 20);
    unsigned char dest[64];
    ASSERT_EQ(QOVFileGet(f, dest, c.request), c.request);
    EXPECT_EQ(Bytes(dest, dest + c.request),
              Bytes(data.begin() + 20, data.begin() + 20 + c.request));
    EXPECT_EQ(QOVFileGetPos(f), 20 + c.request);
    const Bytes buffer(f->Buffer, f->Buffer + 16);
    if (c.buffered) {
      // Even a request for one byte fills the whole buffer with bytes 20 to 35. FileOffset is then
      // where that block ends, not where the caller stands.
      EXPECT_EQ(f->FileOffset, 36u);
      EXPECT_EQ(buffer, Bytes(data.begin() + 20, data.begin() + 36));
    } else {
      EXPECT_EQ(f->FileOffset, 20 + c.request);
      // Equal values mean that the buffer has nothing unread to offer, so its old bytes cannot be
      // served by mistake after the direct read.
      EXPECT_EQ(f->Position, f->Limit);
      EXPECT_EQ(buffer, Bytes(data.begin(), data.begin() + 16));
    }
    QOVFileClose(f);
  }
}

TEST_F(QOVFileTest, WritesIntoAnEmptyBufferUnlessLargerThanIt) {
  const Bytes data(17, 0x5A);
  struct Case {
    uint32_t request;
    uint32_t onDisk;  // bytes in the file before the close
  };
  // The limit differs from the one for reading: a write of exactly the capacity is still held in
  // the buffer, and only 17 bytes go directly to the file.
  for (const Case c : {Case{16, 0}, Case{17, 17}, Case{15, 0}}) {
    SCOPED_TRACE(c.request);
    QOVFile* f = QOVFileCreate(-16, path("a").c_str());  // negative: magnitude
    ASSERT_EQ(f->Capacity, 16u);
    EXPECT_EQ(QOVFilePut(f, data.data(), c.request), c.request);
    EXPECT_EQ(bytesOf("a").size(), c.onDisk);
    QOVFileClose(f);
    EXPECT_EQ(bytesOf("a"), Bytes(data.begin(), data.begin() + c.request));
  }
  // A full buffer goes out before the next byte is taken.
  QOVFile* f = QOVFileCreate(16, path("b").c_str());
  QOVFilePut(f, data.data(), 10);
  // Six of these bytes fill the buffer to 16, which then goes out, and the last four wait. The
  // position counts both parts, so it is 20.
  QOVFilePut(f, data.data(), 10);
  EXPECT_EQ(bytesOf("b").size(), 16u);
  EXPECT_EQ(QOVFileGetPos(f), 20u);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("b").size(), 20u);
}

TEST_F(QOVFileTest, ChunkedReadsAcrossRefillsMatchTheFile) {
  // The fixed seed repeats the same data and request sizes on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  Bytes data(20000);
  for (auto& b : data)
    b = static_cast<unsigned char>(rng());
  const std::string name = withBytes("a", data);
  for (int32_t buffer : {0, 1, 7, 100, 4096}) {
    SCOPED_TRACE(buffer);
    QOVFile* f = QOVFileOpen(buffer, name.c_str(), QOVFILE_READ);
    Bytes got;
    unsigned char chunk[300];
    for (;;) {
      const uint32_t want = 1 + rng() % sizeof(chunk);
      const uint32_t n = QOVFileGet(f, chunk, want);
      got.insert(got.end(), chunk, chunk + n);
      // A count below the request marks the end. If a request ends exactly at the last byte, the
      // next one returns 0 and stops the loop.
      if (n < want) break;
    }
    EXPECT_EQ(got, data);
    QOVFileClose(f);
  }
}

// ---- mode switching -------------------------------------------------------------

TEST_F(QOVFileTest, ReadsBackWhatWasJustWritten) {
  for (int32_t buffer : {0, 4, 4096}) {
    SCOPED_TRACE(buffer);
    QOVFile* f = QOVFileCreate(buffer, path("a").c_str());
    QOVFilePut32(f, 0x11223344);
    QOVFilePut16(f, 0x5566);
    // The 32-bit value is stored lowest byte first as 44 33 22 11, so position 2 yields 0x22 and
    // 0x11, which read as 0x1122.
    QOVFileSetPos(f, 2);
    EXPECT_EQ(QOVFileGet16(f), 0x1122u);
    EXPECT_EQ(QOVFileGet16(f), 0x5566u);
    QOVFilePut8(f, 0x77);  // writing after reading continues at the position
    QOVFileSetPos(f, 0);
    EXPECT_EQ(QOVFileGet32(f), 0x11223344u);
    QOVFileClose(f);
    EXPECT_EQ(bytesOf("a"), Bytes({0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x77}));
  }
}

TEST_F(QOVFileTest, OverwritesInTheMiddleOfAnOpenFile) {
  const std::string name = withBytes("a", {'0', '1', '2', '3', '4', '5', '6', '7'});
  for (int32_t buffer : {0, 4096}) {
    SCOPED_TRACE(buffer);
    QOVFile* f = QOVFileOpen(buffer, name.c_str(), QOVFILE_READWRITE);
    EXPECT_EQ(QOVFileGet8(f), '0');
    EXPECT_EQ(QOVFileGet8(f), '1');
    // A buffered handle has read ahead to the end of the file by now. The write must still land at
    // the caller's position 2, and the next read must continue at 4.
    QOVFilePut(f, "ab", 2);
    EXPECT_EQ(QOVFileGet8(f), '4');
    QOVFileClose(f);
    EXPECT_EQ(bytesOf("a"), Bytes({'0', '1', 'a', 'b', '4', '5', '6', '7'}));
    // Restores the digits for the next capacity, which would otherwise start from the overwritten
    // file.
    qovtest::writeFile(name, Bytes({'0', '1', '2', '3', '4', '5', '6', '7'}));
  }
}

TEST_F(QOVFileTest, BitsWrittenAfterReadingLandAtTheReadPosition) {
  const std::string name = withBytes("a", Bytes(4, 0xFF));
  for (int32_t buffer : {0, 16}) {
    SCOPED_TRACE(buffer);
    qovtest::writeFile(name, Bytes(4, 0xFF));
    QOVFile* f = QOVFileOpen(buffer, name.c_str(), QOVFILE_READWRITE);
    QOVFileGet8(f);
    QOVFilePutBits(f, 0x2, 3);
    // Completes byte 1: 0x2 in three bits and 0 in five give 0x02. The single bit that follows
    // becomes a whole byte padded with zeros, so it replaces the old 0xFF completely.
    QOVFilePutBits(f, 0x0, 5);
    QOVFilePutBits(f, 0x1, 1);
    QOVFileClose(f);
    EXPECT_EQ(bytesOf("a"), Bytes({0xFF, 0x02, 0x01, 0xFF}));
  }
}

TEST_F(QOVFileTest, ReadingAfterBitWritesStartsAtThePartialByte) {
  QOVFile* f = QOVFileCreate(16, path("a").c_str());
  QOVFilePut8(f, 0xAB);
  QOVFilePutBits(f, 0x5, 3);
  // Switching to reading first stores the three waiting bits as a padded byte. Reading then starts
  // at that byte and not behind it, and takes it whole.
  EXPECT_EQ(QOVFileGetBits(f, 8), 0x05u);  // the padded partial byte
  EXPECT_EQ(QOVFileAtEnd(f), 1);
  QOVFileClose(f);
  EXPECT_EQ(bytesOf("a"), Bytes({0xAB, 0x05}));
}

// ---- round trip -------------------------------------------------------------------

class QOVFileRoundTrip : public QOVFileTest, public ::testing::WithParamInterface<int32_t> {};

// Performs 3000 random operations and keeps a plain list of bits beside them as the model of the
// stream. The file must equal that model, and replaying the operations as reads must return the
// values written.
TEST_P(QOVFileRoundTrip, MixedBitAndByteWritesReadBack) {
  enum Kind { kBits, kBlock, k8, k16, k32 };
  // value keeps all 32 random bits, also for narrower operations, so the writers must ignore what
  // lies above the width.
  struct Op {
    Kind kind;
    uint32_t width;  // bits for kBits, bytes for kBlock
    uint32_t value;
    Bytes block;
  };
  // One fixed seed gives the same sequence for each capacity, which makes their results
  // comparable.
  std::mt19937 rng(20240611);
  std::vector<Op> ops;
  std::vector<bool> bits;  // the expected stream, first bit first
  auto addBits = [&bits](uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      bits.push_back((v >> i) & 1);
  };
  for (int i = 0; i < 3000; ++i) {
    // The initialisers in braces are evaluated from left to right, so the kind is drawn before the
    // value and the sequence is well defined.
    Op op{static_cast<Kind>(rng() % 5), 0, static_cast<uint32_t>(rng()), {}};
    switch (op.kind) {
      case kBits:
        op.width = 1 + rng() % 32;
        addBits(op.value, op.width);
        break;
      case kBlock:
        // The length runs from 0 to 39, so empty blocks occur as well and must change nothing.
        op.block.resize(rng() % 40);
        for (auto& b : op.block)
          b = static_cast<unsigned char>(rng());
        for (auto b : op.block)
          addBits(b, 8);
        break;
      case k8:
        addBits(op.value, 8);
        break;
      case k16:
        addBits(op.value, 16);
        break;
      case k32:
        addBits(op.value, 32);
        break;
    }
    ops.push_back(std::move(op));
  }

  const int32_t buffer = GetParam();
  QOVFile* f = QOVFileCreate(buffer, path("rt").c_str());
  ASSERT_NE(f, nullptr);
  for (const Op& op : ops) {
    switch (op.kind) {
      case kBits:
        QOVFilePutBits(f, op.value, op.width);
        break;
      case kBlock:
        // A block may start inside a partly filled byte. The count returned is still the block's
        // own length.
        EXPECT_EQ(QOVFilePut(f, op.block.data(), static_cast<uint32_t>(op.block.size())),
                  op.block.size());
        break;
      case k8:
        QOVFilePut8(f, static_cast<uint8_t>(op.value));
        break;
      case k16:
        QOVFilePut16(f, static_cast<uint16_t>(op.value));
        break;
      case k32:
        QOVFilePut32(f, op.value);
        break;
    }
  }
  // Only whole bytes count before the close: a stream of 19 bits gives size 2, with three bits
  // still waiting.
  EXPECT_EQ(QOVFileSize(f), bits.size() / 8);
  QOVFileClose(f);

  // After the close the partial byte is in the file too, so the length is rounded up: 19 bits need
  // 3 bytes.
  Bytes expected((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) expected[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  // Checking the raw bytes before reading back tells an error of the writer from one of the
  // reader. Two matching errors would otherwise cancel out.
  ASSERT_EQ(bytesOf("rt"), expected);

  f = QOVFileOpen(buffer, path("rt").c_str(), QOVFILE_READ);
  ASSERT_NE(f, nullptr);
  // The stream has no marks between values, so they must be read in the same order and with the
  // same widths. The first mismatch ends the test, since later values could be shifted.
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    SCOPED_TRACE(i);
    switch (op.kind) {
      case kBits: {
        // Width 32 needs its own case because shifting a 32-bit value by 32 is undefined in C++.
        // Width 3, for example, gives the mask 7.
        const uint32_t mask = op.width == 32 ? ~0u : (1u << op.width) - 1;
        ASSERT_EQ(QOVFileGetBits(f, op.width), op.value & mask);
        break;
      }
      case kBlock: {
        Bytes got(op.block.size());
        ASSERT_EQ(QOVFileGet(f, got.data(), static_cast<uint32_t>(got.size())), got.size());
        ASSERT_EQ(got, op.block);
        break;
      }
      case k8:
        ASSERT_EQ(QOVFileGet8(f), op.value & 0xFF);
        break;
      case k16:
        ASSERT_EQ(QOVFileGet16(f), op.value & 0xFFFF);
        break;
      case k32:
        ASSERT_EQ(QOVFileGet32(f), op.value);
        break;
    }
  }
  QOVFileClose(f);
}

// These cover no buffer, a buffer of one byte, one that wide values and blocks cross, and one
// larger than any single operation.
INSTANTIATE_TEST_SUITE_P(BufferSizes, QOVFileRoundTrip, ::testing::Values(0, 1, 7, 4096));

// ---- lines ------------------------------------------------------------------------

TEST_F(QOVFileTest, GetLineSplitsAndTrims) {
  struct Case {
    const char* text;
    // The room given to GetLine, with the terminator included, so 4 allows three characters.
    uint32_t size;
    std::vector<std::string> lines;  // read until AtEnd
  };
  // A line that is too long is continued by the next call. In "abc\n" with room for 4, the text
  // fills the room and the line feed remains, so an empty line follows. Carriage returns are
  // dropped only in front of a line feed, and several of them at once.
  const Case cases[] = {
      {"one\r\ntwo\r\n", 64, {"one", "two"}},
      {"one\ntwo", 64, {"one", "two"}},
      {"\n\nx\n", 64, {"", "", "x"}},
      {"a\r\r\nb", 64, {"a", "b"}},
      {"abcdefgh\n", 4, {"abc", "def", "gh"}},
      {"abc\n", 4, {"abc", ""}},
      {"x\ry\n", 64, {"x\ry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int32_t buffer : {0, 3, 1024}) {
      const std::string name = withBytes("lines", Bytes(c.text, c.text + std::strlen(c.text)));
      QOVFile* f = QOVFileOpen(buffer, name.c_str(), QOVFILE_READ);
      std::vector<std::string> got;
      char line[64];
      // Each returned line is copied into a string at once, since the next call writes into the
      // same array. The limit of 10 stops a call that makes no progress.
      while (!QOVFileAtEnd(f) && got.size() < 10)
        got.push_back(QOVFileGetLine(f, line, c.size));
      EXPECT_EQ(got, c.lines) << "buffer " << buffer;
      QOVFileClose(f);
    }
  }
}

TEST_F(QOVFileTest, GetLineWithRoomForNothingReadsNothing) {
  const std::string name = withBytes("a", {'a', 'b', '\n'});
  QOVFile* f = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  char line[4] = {'x', 'x', 'x', 'x'};
  // Room for 1 holds only the terminator, so nothing is consumed. A loop that waits for AtEnd with
  // this size would not end.
  EXPECT_EQ(QOVFileGetLine(f, line, 1), line);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(QOVFileGetPos(f), 0u);
  line[0] = 'x';
  QOVFileGetLine(f, line, 0);
  EXPECT_EQ(line[0], 'x');  // no room even for the terminator
  QOVFileClose(f);
}

// ---- open, create, names, times ------------------------------------------------------

TEST_F(QOVFileTest, OpenRefusals) {
  const std::string name = withBytes("a", {1});
  std::filesystem::create_directory(path("dir"));
  EXPECT_EQ(QOVFileOpen(16, name.c_str(), 249), nullptr);
  EXPECT_EQ(QOVFileOpen(16, name.c_str(), 0), nullptr);
  EXPECT_EQ(QOVFileOpen(16, nullptr, QOVFILE_READ), nullptr);
  EXPECT_EQ(QOVFileOpen(16, path("missing").c_str(), QOVFILE_READ), nullptr);
  // On Linux a plain open of a folder for reading succeeds, so the refusal needs a check of the
  // file type.
  EXPECT_EQ(QOVFileOpen(16, path("dir").c_str(), QOVFILE_READ), nullptr);
  EXPECT_EQ(QOVFileOpen(16, (std::string(300, 'x')).c_str(), QOVFILE_READ), nullptr);
  EXPECT_EQ(QOVFileCreate(16, path("missing/a").c_str()), nullptr);
  EXPECT_EQ(QOVFileCreate(16, nullptr), nullptr);
  EXPECT_EQ(qovfilesize(path("dir").c_str()), 0u);
}

TEST_F(QOVFileTest, CreateTruncatesAndRecordsTheName) {
  const std::string name = withBytes("a", Bytes(100, 1));
  QOVFile* f = QOVFileCreate(16, name.c_str());
  ASSERT_NE(f, nullptr);
  // The old 100 bytes are gone as soon as the file is created, before any write or close.
  EXPECT_EQ(bytesOf("a").size(), 0u);
  EXPECT_EQ(f->Mode, 1u);
  EXPECT_EQ(f->WriteError, 0u);
  // QOVFileGetName receives no size, so the caller must provide enough room for the name. The
  // pointer it returns refers to the handle's own Name and not to this copy.
  char copy[260];
  EXPECT_EQ(QOVFileGetName(f, copy), f->Name);
  EXPECT_EQ(std::string(copy), name);
  EXPECT_EQ(QOVFileGetName(f, nullptr), f->Name);
  QOVFileClose(f);
}

TEST_F(QOVFileTest, ExclusiveCreateSharesWithNoOtherHandle) {
  const std::string name = path("a");
  QOVFile* w = QOVFileCreate(16, name.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(QOVFileOpen(16, name.c_str(), QOVFILE_READ), nullptr);
  // A second create is refused as well, not only an open for reading.
  EXPECT_EQ(QOVFileCreate(16, name.c_str()), nullptr);
  QOVFileClose(w);

  // While read handles are open, an exclusive create is refused and leaves
  // the file as it was.
  qovtest::writeFile(name, Bytes{1, 2, 3});
  QOVFile* r = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  ASSERT_NE(r, nullptr);
  // The refusal must come before the file is truncated, or the three bytes would be lost to a
  // create that failed.
  EXPECT_EQ(QOVFileCreate(16, name.c_str()), nullptr);
  EXPECT_EQ(bytesOf("a").size(), 3u);
  QOVFileClose(r);

  w = QOVFileCreateWithRead(16, name.c_str());
  ASSERT_NE(w, nullptr);
  QOVFilePut(w, "xy", 2);
  // The two bytes are still in the writer's buffer, and the second handle can see them only after
  // this flush.
  QOVFileFlush(w, 1);
  r = QOVFileOpen(16, name.c_str(), QOVFILE_READ);
  ASSERT_NE(r, nullptr);
  // The shift binds tighter than the bitwise or, so this is 'x' in the low byte and 'y' in the
  // high byte.
  EXPECT_EQ(QOVFileGet16(r), 'x' | 'y' << 8);
  QOVFileClose(r);
  QOVFileClose(w);
}

TEST_F(QOVFileTest, ShortWritesSetTheWriteError) {
  // On Linux each write to this device fails as if no space were left, and its absence skips the
  // test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (int32_t buffer : {0, 16}) {
    QOVFile* f = QOVFileOpen(buffer, "/dev/full", QOVFILE_READWRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->WriteError, 0u);
    const Bytes data(8, 1);
    const uint32_t accepted = QOVFilePut(f, data.data(), 8);
    // With a buffer of 16 the eight bytes were merely stored, and the failure can appear only when
    // they are pushed out here. Without a buffer it has already happened in the put.
    QOVFileFlush(f, 0);
    EXPECT_EQ(f->WriteError, 1u);
    EXPECT_EQ(accepted, buffer ? 8u : 0u);  // buffered bytes count as accepted
    QOVFileClose(f);
  }
}

// A file system that fills up after `limit` bytes, for the life of the
// object.
struct ScopedWriteLimit {
  explicit ScopedWriteLimit(uint64_t limit) { qov::util::setWriteLimit(limit); }
  // Lifts the limit also when a failed assertion leaves the scope early, so later tests are not
  // affected.
  ~ScopedWriteLimit() { qov::util::clearWriteLimit(); }
  // A copy would lift the limit when it is destroyed, while the original is still in use.
  ScopedWriteLimit(const ScopedWriteLimit&) = delete;
  ScopedWriteLimit& operator=(const ScopedWriteLimit&) = delete;
};

// 1000 bytes written as 10 blocks of 100, then the first 4 rewritten, then
// put on disk: 1004 bytes pass through the file layer.
TEST_F(QOVFileTest, AFullFileSystemIsReportedByTheFlushOrTheClose) {
  constexpr uint64_t kWrites = 1004;
  struct Case {
    uint64_t limit;
    uint64_t onDisk;
  };
  const Case cases[] = {
      {0, 0},               // the first write fails
      {250, 250},           // cut in the middle of the stream
      {999, 999},           // the last byte of the stream is missing
      {1003, 1000},         // the rewrite at the start is cut
      {kWrites, 1000},      // every byte written, but the commit and close fail
      {kWrites + 1, 1000},  // room to spare: no failure
  };
  Bytes data(100);
  for (int32_t buffer : {0, 64, 4096}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", limit " << c.limit);
      const std::string name = path("full");
      QOVFile* f = QOVFileCreate(buffer, name.c_str());
      ASSERT_NE(f, nullptr);
      // Set after the create, so the limit applies to the writes below. Its scope is one pass of
      // the loop, and it must outlast the close, which is tested under the same limit.
      const ScopedWriteLimit full(c.limit);
      for (int i = 0; i < 10; ++i) {
        std::fill(data.begin(), data.end(), static_cast<unsigned char>(i));
        QOVFilePutNB(f, data.data(), 100);
      }
      // Going back to the start makes the next four bytes overwrite old ones. They add to the
      // bytes written but not to the file's length, so 1004 bytes leave a file of 1000.
      QOVFileSetPos(f, 0);
      QOVFilePut32(f, 0xFFFFFFFF);
      QOVFileFlush(f, 1);
      // A limit of exactly 1004 still counts as a failure, because the commit and the close are
      // refused once the limit is used up.
      const bool fails = c.limit <= kWrites;
      EXPECT_EQ(f->WriteError, fails ? 1u : 0u);
      EXPECT_EQ(qov::util::closeChecked(f), !fails);
      EXPECT_EQ(std::filesystem::file_size(name), c.onDisk);
      if (!fails) {
        // The count starts anew with each limit set, so it covers this pass alone.
        EXPECT_EQ(qov::util::bytesWrittenSinceReset(), kWrites);
      }
    }
  }
}

// A stamp is the upper 32 bits of the file time in 100-ns units since
// 1 January 1601, so one stamp lasts 2^32 * 100 ns = 429.4967296 s. Stamp
// 31000000 starts 31000000 * 429.4967296 s after 1601, which is
// 1669925017.6 s after 1970; stamp 31000001 starts at 1669925447.0967296 s.
struct StampCase {
  // sec and nsec give the time since 1970, and stamp is the value that belongs to it.
  int64_t sec;
  long nsec;
  uint32_t stamp;
};

TEST_F(QOVFileTest, GetTimeTruncatesTheModificationTime) {
  // Stamps are cut off and not rounded: 1970 lies at about 27111902.8 stamps and must give
  // 27111902. The pairs 100 ns apart check both edges of one stamp.
  const StampCase cases[] = {
      {1669925017, 600000000, 31000000},
      {1669925017, 599999900, 30999999},  // 100 ns before that stamp
      {1669925447, 96729500, 31000000},   // 100 ns before the next
      {1669925447, 96729600, 31000001},
      {0, 0, 27111902},  // 1970 is 11644473600 s after 1601
  };
  const std::string name = withBytes("a", {1});
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.stamp);
    // The first entry is the access time, which is left alone, and the second is the modification
    // time, the one QOVFileGetTime must report.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.sec), c.nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    QOVFile* f = QOVFileOpen(0, name.c_str(), QOVFILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(QOVFileGetTime(f), c.stamp);
    QOVFileClose(f);
  }
}

TEST_F(QOVFileTest, SetTimeStartsTheStampOnBothTimes) {
  const StampCase cases[] = {
      {1669925017, 600000000, 31000000},
      {1669925447, 96729600, 31000001},
  };
  const std::string name = withBytes("b", {2});
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.stamp);
    QOVFile* f = QOVFileOpen(0, name.c_str(), QOVFILE_READWRITE);
    ASSERT_NE(f, nullptr);
    // Setting a stamp gives the file the first moment of its interval, which is why the expected
    // times equal the starts worked out above.
    QOVFileSetTime(f, c.stamp);
    QOVFileClose(f);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, c.nsec);
    // The access time receives the same value, down to the nanosecond field.
    EXPECT_EQ(st.st_atim.tv_sec, c.sec);
    EXPECT_EQ(st.st_atim.tv_nsec, c.nsec);
  }
}

TEST_F(QOVFileTest, TimeStampsCopyAtCoarseResolution) {
  // A file written now copies its stamp to another: both then agree to the
  // stamp, though not to the second.
  const std::string a = withBytes("a", {1});
  const std::string b = withBytes("b", {2});
  QOVFile* fa = QOVFileOpen(0, a.c_str(), QOVFILE_READ);
  QOVFile* fb = QOVFileOpen(0, b.c_str(), QOVFILE_READWRITE);
  const uint32_t stamp = QOVFileGetTime(fa);
  QOVFileSetTime(fb, stamp);
  // Converting the stamp to a file time and back must give the same stamp, or repeated copies
  // would drift.
  EXPECT_EQ(QOVFileGetTime(fb), stamp);
  QOVFileClose(fa);
  QOVFileClose(fb);
  struct stat sa, sb;
  ASSERT_EQ(stat(a.c_str(), &sa), 0);
  ASSERT_EQ(stat(b.c_str(), &sb), 0);
  // The copied time is the start of the interval that holds the other file's time. It is therefore
  // never later, and less than 429.5 s earlier, which the bound of 430 covers.
  EXPECT_LE(sb.st_mtim.tv_sec, sa.st_mtim.tv_sec);
  EXPECT_GT(sb.st_mtim.tv_sec + 430, sa.st_mtim.tv_sec);
}

TEST_F(QOVFileTest, SetTimeFlushesFirst) {
  QOVFile* f = QOVFileCreate(16, path("a").c_str());
  QOVFilePut(f, "abc", 3);
  // The three bytes are still waiting here. Were they written by the close instead, the system
  // would set the modification time anew and the stamp would be lost.
  QOVFileSetTime(f, 31000000);
  QOVFileClose(f);  // close writes nothing more, so the stamp stays
  struct stat st;
  ASSERT_EQ(stat(path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mtim.tv_sec, 1669925017);
}

// ---- erase and rename --------------------------------------------------------------------

TEST_F(QOVFileTest, EraseResults) {
  withBytes("a", {1});
  std::filesystem::create_directory(path("dir"));
  // The result is 0 when the file was removed, 1 when there was none, and 2 for other failures,
  // such as a folder or a null name.
  EXPECT_EQ(QOVFileErase(path("a").c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("a")));
  EXPECT_EQ(QOVFileErase(path("a").c_str()), 1u);
  EXPECT_EQ(QOVFileErase(path("dir").c_str()), 2u);
  EXPECT_EQ(QOVFileErase(nullptr), 2u);
}

TEST_F(QOVFileTest, RenameNeverReplaces) {
  withBytes("a", {1});
  withBytes("c", {3});
  EXPECT_EQ(QOVFileRename(path("b").c_str(), path("a").c_str()), 0u);  // destination first
  EXPECT_FALSE(std::filesystem::exists(path("a")));
  EXPECT_EQ(bytesOf("b"), Bytes({1}));
  // The system's plain rename would replace an existing file silently, so an existing destination
  // must be refused with 2 and both files left as they were.
  EXPECT_EQ(QOVFileRename(path("c").c_str(), path("b").c_str()), 2u);
  EXPECT_EQ(bytesOf("b"), Bytes({1}));
  EXPECT_EQ(bytesOf("c"), Bytes({3}));
  // A missing source gives 1, while a destination in a folder that does not exist gives 2 and
  // keeps the source.
  EXPECT_EQ(QOVFileRename(path("d").c_str(), path("a").c_str()), 1u);
  EXPECT_EQ(QOVFileRename(path("missing/d").c_str(), path("b").c_str()), 2u);
  EXPECT_TRUE(std::filesystem::exists(path("b")));
}

TEST_F(QOVFileTest, RenameMovesAcrossFileSystems) {
  // /dev/shm is a separate memory file system on most machines.
  struct stat here, shm;
  // The device numbers tell whether the two places really are different file systems. On a shared
  // one this would only repeat the plain rename.
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system at hand";
  // The process number keeps test runs that share this folder apart.
  const std::string there = "/dev/shm/qovfile-rename-" + std::to_string(getpid());
  withBytes("a", {1, 2, 3});
  // A plain rename cannot cross file systems, so the contents must arrive at the new place and the
  // source must then be gone.
  EXPECT_EQ(QOVFileRename(there.c_str(), path("a").c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("a")));
  EXPECT_EQ(qovtest::readFile(there), Bytes({1, 2, 3}));
  withBytes("b", {4});
  // An existing destination is refused on this path as well, and the source survives.
  EXPECT_EQ(QOVFileRename(there.c_str(), path("b").c_str()), 2u);
  EXPECT_EQ(qovtest::readFile(there), Bytes({1, 2, 3}));
  EXPECT_TRUE(std::filesystem::exists(path("b")));
  // This file lies outside the fixture's folder, so the test has to remove it itself.
  unlink(there.c_str());
}

}  // namespace
