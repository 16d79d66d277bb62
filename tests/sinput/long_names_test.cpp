// Sound files as deep as the system allows: a WAV file, a list naming it and
// a numbered sequence in folders of a few hundred and of nearly 4096 bytes
// open and play, and a name past the system's limit is refused with a
// reason, never opened under a shortened name.
#include <gtest/gtest.h>

#include <string>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::SFilePtr;

SFilePtr open(const std::string& name) {
  qovtest::messages.clear();
  return SFilePtr(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, qovtest::recordMessage));
}

class LongSoundNames : public testing::TestWithParam<size_t> {};

TEST_P(LongSoundNames, WavesListsAndSequencesPlay) {
  qovtest::TempDir dir;
  // The longest name below, the sequence's pattern, is the folder and 12
  // bytes.
  const std::string folder = qovtest::deepFolder(dir.path(), GetParam());
  for (const char* n : {"tone.wav", "seq1.wav", "seq2.wav"})
    qovtest::writeFile(folder + n, qovtest::canonicalWave(8000, 8, 1, Bytes(40, 'a')));
  qovtest::writeFile(folder + "list.lst", folder + "tone.wav /L2\ntone.wav\n");
  struct Case {
    std::string name;
    uint32_t kind;
    uint64_t bytes;
  } cases[] = {
      {folder + "tone.wav", SFILE_KIND_WAVE, 40},
      {folder + "tone", SFILE_KIND_WAVE, 40},  // ".wav" is added
      {folder + "list.lst", SFILE_KIND_LIST, 120},
      {folder + "seq?.wav*1-2", SFILE_KIND_LIST, 80},
  };
  // The list's second line lies beside it, not in the current folder.
  const qovtest::InFolder elsewhere(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(folder.size()) + " in a folder of " + std::to_string(folder.size()));
    SFilePtr s = open(c.name);
    ASSERT_TRUE(s) << (qovtest::messages.empty() ? "" : qovtest::messages.back().text);
    EXPECT_EQ(s->Kind, c.kind);
    EXPECT_EQ(qovtest::readAllSound(s.get(), {64}).size(), c.bytes);
    EXPECT_EQ(s->ReadError, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, LongSoundNames, testing::Values(300, QOV_NAME_BYTES - 1 - 12));

TEST(LongSoundNamesRefused, ANamePastTheLimitSaysWhy) {
  qovtest::TempDir dir;
  const std::string folder = qovtest::deepFolder(dir.path(), 3000);
  qovtest::writeFile(folder + "tone.wav", qovtest::canonicalWave(8000, 8, 1, Bytes(40, 'a')));
  // The same file, named through enough "./" steps to pass the limit.
  std::string tooLong = folder;
  while (tooLong.size() < QOV_NAME_BYTES)
    tooLong += "./";
  tooLong += "tone.wav";
  EXPECT_FALSE(open(tooLong));
  ASSERT_EQ(qovtest::messages.size(), 2u);
  EXPECT_EQ(qovtest::messages[0].text, "Error opening the audio input file.");
  EXPECT_EQ(qovtest::messages[1].text, "The file name is " + std::to_string(tooLong.size()) +
                                           " bytes long; at most 4095 bytes are taken.");
  EXPECT_EQ(qovtest::messages[1].code, 2);
}

}  // namespace
