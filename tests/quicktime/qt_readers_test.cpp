// The QuickTime readers, and their places as graphics and sound sources, on
// movies made at test time: numbers from the movie's tables, frames and sound
// equal to GStreamer's own decode, moving about, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ginput/platform/qt_boxes.h"
#include "qovutil/gfile.h"
#include "qovutil/quicktime.h"
#include "qovutil/sfile.h"
#include "qt_movies.h"
#include "support/movie_fixtures.h"
#include "support/tempdir.h"
#include "util/file_probe.h"

namespace {

// Overloads let one deleter serve the four handle types. unique_ptr does not call it for a null
// pointer, so a failed open needs no special care.
struct CloseQt {
  void operator()(QTFile* q) const { QTFileClose(q); }
  void operator()(QTSFile* s) const { QTSFileClose(s); }
  void operator()(GFile* g) const { GFileClose(g); }
  void operator()(SFile* s) const { SFileClose(s); }
};
using QtPtr = std::unique_ptr<QTFile, CloseQt>;
using QtsPtr = std::unique_ptr<QTSFile, CloseQt>;
using GFilePtr = std::unique_ptr<GFile, CloseQt>;
using SFilePtr = std::unique_ptr<SFile, CloseQt>;

// Callers vary only the name and the first frame wanted. The result is null when nothing could
// open the file, so it has to be checked before use.
GFilePtr openPictures(const std::string& name, uint32_t first = 0) {
  return GFilePtr(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256, 0,
                            0, 0, nullptr, nullptr, nullptr));
}

// This copies whole rows including any padding, so it matches a GStreamer frame only while Pitch
// is exactly width x 4, as 256 is for 64 pixels.
std::string pixels(const QTFile& q) {
  return std::string(reinterpret_cast<const char*>(q.Pixels), size_t(q.Pitch) * q.Height);
}

// Blue, green and red of every pixel of a 32-bit frame (its fourth byte is
// the decoder's padding in one and the output's alpha in the other).
std::string colours(const uint8_t* p, size_t pitch, uint32_t width, uint32_t height) {
  std::string out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      out.append(reinterpret_cast<const char*>(p + y * pitch + x * 4), 3);
  return out;
}
std::string colours(const std::string& frame, uint32_t width, uint32_t height) {
  // GStreamer's frames have no row padding, so the pitch is simply width x 4.
  return colours(reinterpret_cast<const uint8_t*>(frame.data()), width * 4, width, height);
}

qov::qt::MovieBoxes boxesOf(const std::string& path) {
  qov::qt::MovieBoxes boxes;
  auto probe = qov::FileProbe::open(path.c_str());
  // ASSERT macros return without a value and cannot be used in a function that has a result, so a
  // failure is recorded here and the test goes on.
  EXPECT_TRUE(probe && qov::qt::readMovieBoxes(*probe, boxes));
  return boxes;
}

TEST(QtFile, FramesComeFromTheTablesAndEqualGStreamersDecode) {
  const std::string& mov = qovtest::qtMovies().mov;
  ASSERT_FALSE(mov.empty());
  std::vector<std::string> expected;
  ASSERT_TRUE(qovtest::gstFrames(mov, 64, 48, expected));
  ASSERT_EQ(expected.size(), 5u);
  const qov::qt::MovieBoxes boxes = boxesOf(mov);
  // This refers into boxes, which has to live as long as the sizes are used.
  const auto& sizes = boxes.track(qov::qt::fourcc("vide"))->sizes;

  QtPtr q(QTFileOpen(mov.c_str(), 0, 0, nullptr));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Width, 64u);
  EXPECT_EQ(q->Height, 48u);
  EXPECT_EQ(q->Depth, 32u);
  EXPECT_EQ(q->Pitch, 256u);
  EXPECT_EQ(q->Frames, 5u);
  // The rate is sample count x time scale over duration. With a scale of 600 and a duration of
  // 300, for example, it would be 3000/300, or 10 per second.
  EXPECT_EQ(q->RateNum, 5 * boxes.timeScale);
  EXPECT_EQ(q->RateDen, boxes.duration);
  EXPECT_EQ(q->HasSound, 1u);
  EXPECT_EQ(q->HasAlpha, 0u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(QTFileGet(q.get()), 0);
    EXPECT_EQ(pixels(*q), expected[i]) << "frame " << i;
    // FrameBytes is the compressed size from the sample table, not the 64 x 48 x 4 bytes of the
    // decoded picture.
    EXPECT_EQ(q->FrameBytes, sizes[i]);
  }
  // Past the end the last frame stays.
  QTFileGet(q.get());
  EXPECT_EQ(pixels(*q), expected[4]);
  // Back to the start, then a jump forward.
  EXPECT_EQ(QTFileGoto(q.get(), 0), q.get());
  QTFileGet(q.get());
  EXPECT_EQ(pixels(*q), expected[0]);
  QTFileGoto(q.get(), 3);
  QTFileGet(q.get());
  EXPECT_EQ(pixels(*q), expected[3]);
  // Showing frame 3 leaves the position at the frame after it.
  EXPECT_EQ(q->NextFrame, 4u);
}

TEST(QtFile, MoviesThatCannotBeShownFailCleanly) {
  const auto& m = qovtest::qtMovies();
  qovtest::TempDir dir;
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto write = [&](const std::string& name, const std::string& data) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens its name.
    std::ofstream(dir.file(name), std::ios::binary) << data;
    return dir.file(name);
  };
  const std::string mov = bytes(m.mov);
  std::string noise(4000, '\0');
  // The bytes come from a fixed formula, so a failure on this noise can be repeated.
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = char((i * 2654435761u) >> 13);
  // The movie box is at the end: half the file has none.
  const std::string cut = write("cut.mov", mov.substr(0, mov.size() / 2));
  const std::string random = write("random.mov", noise);
  const std::string empty = write("empty.mov", "");
  for (const std::string& name : {cut, random, empty, dir.file("missing.mov")}) {
    // One limit covers both opens. It is checked once they return, so it reports a slow refusal
    // but does not interrupt one that hangs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QTFileOpen(name.c_str(), 0, 0, nullptr), nullptr) << name;
    EXPECT_EQ(QTSFileOpen(name.c_str(), 0, nullptr), nullptr) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << name;
  }

  // A corrupt frame in the middle: the frames around it still come, in a
  // bounded time, with no fault.
  std::string damaged = mov;
  // FF D8 is the marker that starts a JPEG image. Searching from a third of the way in passes over
  // the start of the media and finds a later frame.
  const size_t middle = damaged.find("\xFF\xD8", damaged.size() / 3);
  ASSERT_NE(middle, std::string::npos);
  // The marker itself is kept and up to 398 bytes after it are overwritten in place. The file
  // keeps its length, so the offsets in the movie's tables still lead to the other frames.
  for (size_t i = middle + 2; i < middle + 400 && i < damaged.size(); ++i)
    damaged[i] = char(i * 7);
  QtPtr q(QTFileOpen(write("damaged.mov", damaged).c_str(), 0, 0, nullptr));
  ASSERT_TRUE(q);
  const auto start = std::chrono::steady_clock::now();
  // Two reads more than there are frames also take the reader past the end after the damage.
  for (uint32_t i = 0; i < q->Frames + 2; ++i)
    QTFileGet(q.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // The movie box first, the media cut short: the frames there are come,
  // then the last one repeats.
  const std::string whole = dir.file("first.mov");
  ASSERT_TRUE(
      qovtest::gstLaunch("videotestsrc num-buffers=6 ! video/x-raw,width=64,height=48 ! "
                         "jpegenc ! qtmux faststart=true ! filesink location=" +
                             qovtest::shellQuoted(whole),
                         whole));
  const std::string first = bytes(whole);
  // Only media data is lost from the last third, since the movie box stands in front of it.
  QtPtr shortened(
      QTFileOpen(write("short.mov", first.substr(0, first.size() * 2 / 3)).c_str(), 0, 0, nullptr));
  ASSERT_TRUE(shortened);
  // The count comes from the tables, so it stays 6 although some of the samples are gone.
  EXPECT_EQ(shortened->Frames, 6u);
  for (uint32_t i = 0; i < 8; ++i)
    QTFileGet(shortened.get());
  // The position goes up with every Get, even when the picture repeats, so it ends at 8 in a movie
  // of 6 frames.
  EXPECT_EQ(shortened->NextFrame, 8u);

  // Video this build cannot decode is refused, not shown as blank frames.
  if (!m.mp4.empty()) {
    QtPtr h264(QTFileOpen(m.mp4.c_str(), 0, 0, nullptr));
    // Whether H.264 can be decoded depends on the installed plugins, so a null result is accepted
    // and the numbers are checked only if the movie opens.
    if (h264) {
      EXPECT_EQ(h264->Frames, 6u);
      EXPECT_EQ(h264->Width, 32u);
    }
  }
}

TEST(QtSFile, SoundEqualsGStreamersDecodeAndMovesByTime) {
  const auto& m = qovtest::qtMovies();
  struct Case {
    std::string path;
    uint32_t rate, channels;
    uint64_t total;       // 0: not checked (a coded track's length is its packets')
    bool exactAfterSeek;  // a lossy decoder started at a seek decodes slightly differently
  } cases[] = {{m.mov, 22050, 2, 5 * 2205 * 4, true}, {m.mp4, 48000, 1, 0, false}};
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty());
    std::string expected;
    ASSERT_TRUE(qovtest::gstSound(c.path, 16, int(c.channels), expected));
    QtsPtr s(QTSFileOpen(c.path.c_str(), 0, nullptr));
    ASSERT_TRUE(s) << c.path;
    EXPECT_EQ(s->Rate, c.rate);
    EXPECT_EQ(s->Bits, 16u);
    EXPECT_EQ(s->Channels, c.channels);
    // A sample frame is one 16-bit sample for each channel: 4 bytes for the stereo movie and 2 for
    // the mono one.
    EXPECT_EQ(s->FrameBytes, 2 * c.channels);
    if (c.total) {
      EXPECT_EQ(s->TotalBytes, c.total);
    }
    EXPECT_NE(s->VideoTime, 0u);
    std::string got;
    std::vector<uint8_t> block(1000);
    // The limit on rounds ends the loop even if each read yields only a few bytes; the shortfall
    // then shows in the comparison below.
    for (int i = 0; i < 10000 && got.size() < expected.size(); ++i) {
      const uint32_t n = QTSFileGet(s.get(), block.data(), uint32_t(block.size()));
      ASSERT_GT(n, 0u);
      got.append(reinterpret_cast<const char*>(block.data()), n);
    }
    // The last block can run beyond the expected sound, so only the expected length is compared.
    EXPECT_EQ(got.substr(0, expected.size()), expected) << c.path;
    // The end: 16 bytes of silence for each call.
    EXPECT_EQ(QTSFileGet(s.get(), block.data(), uint32_t(block.size())), 16u);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16), std::vector<uint8_t>(16, 0));
    // 200 ms in: the sound from that frame on.
    QTSFileGoto(s.get(), 200);
    // 200 ms is a fifth of a second, so the time is a fifth of the time scale.
    EXPECT_EQ(s->Time, uint64_t{s->TimeScale} / 5);
    // For the stereo movie this is 22050 / 5 = 4410 frames x 4 bytes, byte 17640.
    const size_t from = size_t(c.rate / 5) * s->FrameBytes;
    const uint32_t n = QTSFileGet(s.get(), block.data(), 400);
    ASSERT_EQ(n, 400u);
    if (c.exactAfterSeek) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), n),
                expected.substr(from, 400));
    }
    // Going back to the start has to be exact for the lossy track as well, since decoding then
    // begins where GStreamer's did.
    QTSFileGoto(s.get(), 0);
    QTSFileGet(s.get(), block.data(), 400);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 400),
              expected.substr(0, 400));
  }
  // A movie without sound, and a second sound track that is not there.
  EXPECT_EQ(QTSFileOpen(m.silent.c_str(), 0, nullptr), nullptr);
  // Sound tracks are numbered from 1 here, so 2 asks for a second track, and this movie has one.
  EXPECT_EQ(QTSFileOpen(m.mov.c_str(), 2, nullptr), nullptr);
}

TEST(QtSFile, TheTrackNumberChoosesTheSoundTrack) {
  // A tone on the first track, silence on the second (8-bit mono on both).
  qovtest::TempDir dir;
  const std::string two = dir.file("two tracks.mov");
  // Both sources share this ending. The tone is linked to the muxer first and so becomes track 1,
  // and each track holds 4 x 800 = 3200 one-byte samples.
  const std::string sound =
      " num-buffers=4 samplesperbuffer=800 ! audio/x-raw,format=U8,rate=8000,channels=1 ! m.";
  ASSERT_TRUE(qovtest::gstLaunch("qtmux name=m ! filesink location=" + qovtest::shellQuoted(two) +
                                     " audiotestsrc wave=sine" + sound +
                                     " audiotestsrc wave=silence" + sound,
                                 two));
  for (uint32_t track : {0u, 1u, 2u}) {
    QtsPtr s(QTSFileOpen(two.c_str(), track, nullptr));
    ASSERT_TRUE(s) << track;
    EXPECT_EQ(s->Bits, 8u);
    EXPECT_EQ(s->TotalBytes, 3200u);
    std::vector<uint8_t> got(3200);
    EXPECT_EQ(QTSFileGet(s.get(), got.data(), 3200), 3200u);
    // Unsigned 8-bit sound has its middle at 0x80, so silence is that value and not 0.
    const bool silent = std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0x80; });
    // Track numbers 0 and 1 both give the tone, so 0 stands for the first sound track.
    EXPECT_EQ(silent, track == 2) << track;
  }
  EXPECT_EQ(QTSFileOpen(two.c_str(), 3, nullptr), nullptr);
}

// The warning callback is a plain function and cannot capture a test's locals, so it collects
// here; tests clear the list before the open they check.
std::vector<std::pair<std::string, int32_t>> messages;
uint8_t keep(const char* text, int32_t code) {
  messages.emplace_back(text, code);
  return 0;
}

TEST(QtSFile, ASoundNothingDecodesWarnsAndFails) {
  // The PCM track's sample format renamed to one nothing decodes.
  std::ifstream in(qovtest::qtMovies().mov, std::ios::binary);
  std::string movie((std::istreambuf_iterator<char>(in)), {});
  const size_t format = movie.find("sowt");
  ASSERT_NE(format, std::string::npos);
  // The new code is also four letters long, so the box sizes and media offsets in the file stay
  // valid and only the format is unknown.
  movie.replace(format, 4, "qz9x");
  qovtest::TempDir dir;
  const std::string name = dir.file("odd sound.mov");
  std::ofstream(name, std::ios::binary) << movie;
  messages.clear();
  EXPECT_EQ(QTSFileOpen(name.c_str(), 0, keep), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, 4);
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(messages[0].first.rfind(
                "QuickTime was not able to decompress the audio track (error -1)!", 0),
            0u);
  // The pictures still open.
  QtPtr q(QTFileOpen(name.c_str(), 0, 0, keep));
  ASSERT_TRUE(q);
  // HasSound tells that the movie has a sound track, even one that cannot be decoded.
  EXPECT_EQ(q->HasSound, 1u);
}

TEST(QtFile, ANameTooLongToMakeAbsoluteWarns) {
  qovtest::TempDir dir;
  // A current folder so deep that a relative name under it passes PATH_MAX.
  std::filesystem::path deep = dir.path();
  // Each round adds 201 characters until there are at least 3900. With a separator and the
  // 254-character file name the path is then at least 4155 long, past Linux's PATH_MAX of 4096,
  // while each single name stays within the usual 255.
  while (deep.string().size() < 3900)
    deep /= std::string(200, 'd');
  std::filesystem::create_directories(deep);
  // Being declared after dir, this is destroyed before the temporary folder is.
  qovtest::InFolder in(deep);
  const std::string name = std::string(250, 'n') + ".mov";
  messages.clear();
  EXPECT_EQ(QTFileOpen(name.c_str(), 0, 0, keep), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, 4);
  EXPECT_EQ(messages[0].first.rfind("QuickTime couldn't open this file", 0), 0u);
}

TEST(QtSources, MoviesOpenThroughTheChainsAsQuickTime) {
  const auto& m = qovtest::qtMovies();
  std::vector<std::string> expected;
  ASSERT_TRUE(qovtest::gstFrames(m.mov, 64, 48, expected));
  for (uint32_t first : {0u, 3u}) {
    GFilePtr g = openPictures(m.mov, first);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_QUICKTIME));
    EXPECT_STREQ(g->TypeName, "QuickTime");
    EXPECT_EQ(g->SourceWidth, 64u);
    EXPECT_EQ(g->HasSound, 1u);
    // The first frame counts from 1, with 0 meaning no choice: 3 skips two frames and leaves
    // three.
    const uint32_t skip = first ? first - 1 : 0;
    EXPECT_EQ(g->Frames, 5 - skip);
    // The second pass shows that a reset goes back to the first frame wanted, not to the start of
    // the movie.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = skip; i < 5; ++i) {
        ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
        // The rows are read with the output's own pitch, and the fourth byte of each pixel is left
        // out because the two sides use it differently.
        EXPECT_EQ(colours(g->OutBuffer, g->OutPitch, 64, 48), colours(expected[i], 64, 48))
            << "first " << first << " frame " << i << " pass " << pass;
      }
      GFileReset(g.get());
    }
  }
  // A ".qt" name and a movie without sound.
  GFilePtr silent = openPictures(m.silent);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->Kind, uint32_t(GFILE_KIND_QUICKTIME));
  EXPECT_EQ(silent->HasSound, 0u);

  std::string sound;
  ASSERT_TRUE(qovtest::gstSound(m.mov, 16, 2, sound));
  SFilePtr s(SFileOpen(m.mov.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, uint32_t(SFILE_KIND_QUICKTIME));
  EXPECT_STREQ(s->TypeName, "QuickTime");
  EXPECT_EQ(s->Total, sound.size());
  std::string got(sound.size(), '\0');
  EXPECT_EQ(SFileGet(s.get(), got.data(), uint32_t(got.size())), got.size());
  EXPECT_EQ(got, sound);
  // Start at frame 3 (200 ms at 10 frames per second), end after frame 4.
  SFilePtr trimmed(SFileOpen(m.mov.c_str(), 0, 0, 0, -3, -4, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(trimmed);
  // Negative start and end values are frame numbers counted from 1. Two frames of 100 ms lie
  // before frame 3, so the start is 200 ms.
  EXPECT_EQ(trimmed->QuickTimeStart, 200);
  // Frame 4 is included, so two frames of sound remain: 2 x 2205 x 4 = 17640 bytes. The part
  // skipped in front is equally long, hence the same offset below.
  EXPECT_EQ(trimmed->Total, 2u * 2205 * 4);
  std::string part(trimmed->Total, '\0');
  EXPECT_EQ(SFileGet(trimmed.get(), part.data(), uint32_t(part.size())), part.size());
  EXPECT_EQ(part, sound.substr(2 * 2205 * 4, part.size()));
}

TEST(QtSources, ALargeJpegOpensAsAOneFramePicture) {
  qovtest::TempDir dir;
  const std::string jpeg = dir.file("camera picture.jpg");
  ASSERT_TRUE(qovtest::gstLaunch(
      "videotestsrc num-buffers=1 pattern=snow ! video/x-raw,width=6000,height=4000 ! jpegenc ! "
      "filesink location=" +
          qovtest::shellQuoted(jpeg),
      jpeg));
  // Snow compresses badly, which makes the file large; this check makes sure the picture really is
  // as big as the test needs.
  ASSERT_GT(std::filesystem::file_size(jpeg), 1500000u);
  GFilePtr g = openPictures(jpeg);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_QUICKTIME));
  EXPECT_EQ(g->Frames, 1u);
  EXPECT_EQ(g->SourceWidth, 6000u);
  EXPECT_EQ(g->SourceHeight, 4000u);
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  // The single frame is the whole file, so its compressed size equals the file's.
  EXPECT_EQ(g->FrameBytes, std::filesystem::file_size(jpeg));
}

TEST(QtFile, OpensAndClosesLeaveNothingBehind) {
  // Under the sanitizer build this shows any leak of the readers.
  const std::string& mov = qovtest::qtMovies().mov;
  for (int i = 0; i < 100; ++i) {
    QtPtr q(QTFileOpen(mov.c_str(), 0, 0, nullptr));
    ASSERT_TRUE(q);
    // Only every tenth round decodes a picture, so handles are closed both before and after their
    // first read.
    if (i % 10 == 0) QTFileGet(q.get());
    QtsPtr s(QTSFileOpen(mov.c_str(), 0, nullptr));
    ASSERT_TRUE(s);
  }
  // The loop's handles are closed by now. The open that follows has to work again after the
  // shutdown.
  QOVQTShutdown();
  QtPtr again(QTFileOpen(mov.c_str(), 0, 0, nullptr));
  EXPECT_TRUE(again);
}

}  // namespace
