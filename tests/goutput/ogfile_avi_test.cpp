// AVI output: the files play in GStreamer (frames and sound come back as
// written, across palette changes and across RIFF segments), the sound is
// paced as the frame rate says, and the compression choice and write
// failures end as they should.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "goutput/ogfile_avi.h"
#include "ogfile_fixture.h"
#include "platform/avi/avi_writer.h"
#include "qovutil/gfile.h"
#include "util/write_seam.h"

namespace qovtest {
namespace {

const std::string kAviError = "Error creating the output AVI file.";

// What GStreamer's demuxer gives back: the pictures as 32-bit pixels (blue,
// green, red, x; top row first) and the sound track's bytes.
struct Demuxed {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> sound;
  std::string error;
};

// raw: the video stream's buffers as stored, without conversion.
// jpeg: the frames are Motion-JPEG.
Demuxed demux(const TempDir& dir, const std::string& avi, bool withSound, bool raw = false,
              bool jpeg = false) {
  Demuxed d;
  const std::string video = dir.file("demux.bgrx");
  const std::string sound = dir.file("demux.pcm");
  const std::string log = dir.file("demux.log");
  std::string command = "gst-launch-1.0 -q filesrc location=" + shellQuoted(avi) +
                        " ! avidemux name=d d.video_0 ! queue ! " + (jpeg ? "jpegdec ! " : "") +
                        (raw ? "" : "videoconvert ! video/x-raw,format=BGRx ! ") +
                        "filesink location=" + shellQuoted(video);
  if (withSound) command += " d.audio_0 ! queue ! filesink location=" + shellQuoted(sound);
  command += " > " + shellQuoted(log) + " 2>&1";
  if (runCommand(command) != 0) {
    const std::vector<uint8_t> text = readFile(log);
    d.error = "gst-launch-1.0 failed: " + std::string(text.begin(), text.end());
    return d;
  }
  d.pixels = readFile(video);
  if (withSound) d.sound = readFile(sound);
  return d;
}

// The frame's picture as GStreamer's BGRx gives it.
std::vector<uint8_t> bgrx(const Frame& f) {
  const Rgba p = f.picture();
  std::vector<uint8_t> out(p.px.size());
  for (size_t i = 0; i < p.px.size(); i += 4) {
    out[i] = p.px[i + 2];
    out[i + 1] = p.px[i + 1];
    out[i + 2] = p.px[i];
    out[i + 3] = 0;
  }
  return out;
}

// GStreamer's x bytes are not ours to compare.
void clearX(std::vector<uint8_t>& pixels) {
  for (size_t i = 3; i < pixels.size(); i += 4)
    pixels[i] = 0;
}

std::vector<uint8_t> tone(size_t bytes) {
  std::vector<uint8_t> s(bytes);
  for (size_t i = 0; i < bytes; ++i)
    s[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return s;
}

class AviOutput : public OGFileTest {
 protected:
  void TearDown() override {
    qov::goutput::presetAviChoice(std::nullopt);
    qov::goutput::setAviSegmentLimit(0);
    qov::util::clearWriteLimit();
    OGFileTest::TearDown();
  }

  // Writes `frames` through the AVI kind in the calling pattern (sound
  // amount, sound, frame) and gives back the sound it submitted.
  std::vector<uint8_t> writeMovie(const std::string& name, const std::vector<Frame>& frames,
                                  bool withSound, uint32_t rateNum = 25, uint32_t rateDen = 1) {
    const Frame& first = frames.front();
    OGFile* o = create(name, static_cast<uint32_t>(frames.size()), first.width, first.height,
                       first.pitch, first.eightBit, OGFILE_REPLACE, rateNum, rateDen);
    EXPECT_NE(o, nullptr);
    if (!o) return {};
    std::vector<uint8_t> submitted;
    const std::vector<uint8_t> source = tone(1 << 20);
    for (const Frame& f : frames) {
      if (withSound) {
        const uint32_t n = OGFilePutSoundAmount(o, 8000, 16, 2);
        EXPECT_LE(submitted.size() + n, source.size());
        OGFilePutSound(o, source.data() + submitted.size(), n);
        submitted.insert(submitted.end(), source.begin() + static_cast<ptrdiff_t>(submitted.size()),
                         source.begin() + static_cast<ptrdiff_t>(submitted.size() + n));
      }
      OGFilePut(o, f.pixels(), f.eightBit ? f.palette.data() : nullptr);
    }
    EXPECT_EQ(o->Error, 0u);
    const uint64_t bytes = OGFileClose(o);
    EXPECT_EQ(bytes, std::filesystem::file_size(name));
    return submitted;
  }

  // tolerance: the mean difference per byte allowed (0: exact).
  void expectPlays(const std::string& name, const std::vector<Frame>& frames,
                   const std::vector<uint8_t>* sound, double tolerance = 0) {
    Demuxed d = demux(dir, name, sound != nullptr, false, tolerance > 0);
    ASSERT_EQ(d.error, "");
    std::vector<uint8_t> want;
    for (const Frame& f : frames) {
      const std::vector<uint8_t> p = bgrx(f);
      want.insert(want.end(), p.begin(), p.end());
    }
    clearX(d.pixels);
    ASSERT_EQ(d.pixels.size(), want.size());
    if (tolerance == 0) {
      EXPECT_TRUE(d.pixels == want) << "the pictures differ";
    } else {
      double sum = 0;
      for (size_t i = 0; i < want.size(); ++i)
        sum += std::abs(int{d.pixels[i]} - int{want[i]});
      EXPECT_LT(sum / static_cast<double>(want.size()), tolerance);
    }
    if (sound) {
      EXPECT_EQ(d.sound.size(), sound->size());
      EXPECT_TRUE(d.sound == *sound) << "the sound differs";
    }
  }
};

// Odd widths give rows that need padding in the file.
TEST_F(AviOutput, FullFramesPlayBackExactly) {
  for (const bool eightBit : {false, true}) {
    SCOPED_TRACE(eightBit);
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i)
      frames.push_back(eightBit ? makeFrame8(13, 7, 16) : makeFrame32(13, 7, 15, i));
    const std::string name = dir.file("full.avi");
    const std::vector<uint8_t> sound = writeMovie(name, frames, true);
    expectPlays(name, frames, &sound);
  }
}

// The file says which compressor made its frames.
std::string handlerOf(const std::string& name) {
  const std::vector<uint8_t> bytes = readFile(name);
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("strh");
  return at == std::string::npos ? "" : text.substr(at + 12, 4);
}

TEST_F(AviOutput, MotionJpegPlaysBackClose) {
  ASSERT_EQ(OGFilePresetCompression("mjpeg", 90), 1);
  for (const bool eightBit : {false, true}) {
    SCOPED_TRACE(eightBit);
    std::vector<Frame> frames;
    for (int i = 0; i < 3; ++i)
      frames.push_back(eightBit ? makeFrame8(32, 16, 32) : makeFrame32(32, 16, 33, i));
    const std::string name = dir.file("mjpeg.avi");
    const std::vector<uint8_t> sound = writeMovie(name, frames, true);
    EXPECT_EQ(handlerOf(name), "MJPG");
    expectPlays(name, frames, &sound, 6);
  }
}

// Without a preset the choice is asked; a user who does not answer (or a
// back end without one) gets the compressor the profile names.
TEST_F(AviOutput, TheProfileNamesTheDefaultCompressor) {
  struct Case {
    const char* profile;
    const char* handler;
    const char* defaultLabel;
  };
  for (const Case c : {Case{"", "DIB ", "Full Frames (Uncompressed)"},
                       Case{"[QOV Video Tools]\nAVICompressor = MJPEG\nAVIQuality=40\n", "MJPG",
                            "Motion JPEG, quality 40"}}) {
    SCOPED_TRACE(c.profile);
    std::filesystem::create_directories(dir.path() / "qov");
    writeFile(dir.file("qov/qov.ini"), std::string(c.profile));
    const std::string name = dir.file("default.avi");
    OGFile* o = create(name, 1, 8, 8, 8, false);
    ASSERT_NE(o, nullptr);
    const Frame f = makeFrame32(8, 8, 8);
    OGFilePut(o, f.pixels(), nullptr);
    OGFileClose(o);
    EXPECT_EQ(handlerOf(name), c.handler);
    ASSERT_FALSE(ui->boxes().empty());
    const auto box = ui->boxes().back().box;
    EXPECT_EQ(box.buttons[static_cast<size_t>(box.defaultIndex)].label, c.defaultLabel);
    EXPECT_EQ(box.buttons.back().label, "Cancel");
  }
}

// A palette change goes into a palette-change chunk at its frame; the
// demuxer still gives back every frame's indexes (rows padded to 4 bytes,
// turned top-down by the demuxer, each buffer followed by the 1024-byte palette of the
// stream's format, as paletted raw video travels there) and nothing else.
TEST_F(AviOutput, PaletteChangesAreRecordedAtTheirFrame) {
  std::vector<Frame> frames = {makeFrame8(13, 7, 16, 0), makeFrame8(13, 7, 16, 0),
                               makeFrame8(13, 7, 16, 1)};
  frames[1].bytes[0] = 9;
  const std::string name = dir.file("palette.avi");
  const std::vector<uint8_t> sound = writeMovie(name, frames, true);

  Demuxed d = demux(dir, name, true, true);
  ASSERT_EQ(d.error, "");
  std::vector<uint8_t> want;
  for (const Frame& f : frames)
    for (uint32_t y = 0; y < f.height; ++y) {
      const uint8_t* row = f.bytes.data() + static_cast<size_t>(y) * f.pitch;
      want.insert(want.end(), row, row + f.width);
      want.insert(want.end(), 3, 0);
    }
  const size_t frameBytes = 16 * 7, buffer = frameBytes + 1024;
  ASSERT_EQ(d.pixels.size(), frames.size() * buffer);
  std::vector<uint8_t> got;
  for (size_t i = 0; i < frames.size(); ++i)
    got.insert(got.end(), d.pixels.begin() + static_cast<ptrdiff_t>(i * buffer),
               d.pixels.begin() + static_cast<ptrdiff_t>(i * buffer + frameBytes));
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(d.sound == sound);

  // One change, of the entries whose colours differ, in red-green-blue order.
  const std::vector<uint8_t> bytes = readFile(name);
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("00pc");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find("00pc", at + 1), std::string::npos);
  const uint8_t* pc = bytes.data() + at + 8;
  EXPECT_EQ(pc[0], 0);  // first entry
  EXPECT_EQ(pc[1], 0);  // 256 entries
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(pc[4 + 4 * i], frames[2].palette[3 * i]);
    EXPECT_EQ(pc[5 + 4 * i], frames[2].palette[3 * i + 1]);
    EXPECT_EQ(pc[6 + 4 * i], frames[2].palette[3 * i + 2]);
  }
  // It comes after the second frame and before the third.
  const size_t second = text.find("00dc", text.find("00dc", text.find("movi")) + 1);
  EXPECT_LT(second, at);
  EXPECT_NE(text.find("00dc", at), std::string::npos);

  // Our own reader shows every frame in its own colours: the stream header
  // keeps the first frame's palette, and the change is found in the frame
  // data although the index does not name it.
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0,
                       nullptr, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  for (const Frame& f : frames) {
    ASSERT_TRUE(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    std::vector<uint8_t> shown;
    for (uint32_t y = 0; y < g->WindowHeight; ++y) {
      const uint8_t* row = g->OutBuffer + static_cast<size_t>(y) * g->OutPitch;
      shown.insert(shown.end(), row, row + 4 * g->WindowWidth);
    }
    clearX(shown);
    EXPECT_TRUE(shown == bgrx(f));
  }
  GFileClose(g);
}

// With a small segment size the file goes on in RIFF AVIX segments with
// their own indexes, and still plays whole.
TEST_F(AviOutput, SegmentsPastTheLimitPlayWhole) {
  qov::goutput::setAviSegmentLimit(64 * 1024);
  std::vector<Frame> frames;
  for (int i = 0; i < 40; ++i)
    frames.push_back(makeFrame32(64, 48, 64, i));
  const std::string name = dir.file("long.avi");
  const std::vector<uint8_t> sound = writeMovie(name, frames, true);
  const std::vector<uint8_t> bytes = readFile(name);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("AVIX"), std::string::npos);
  EXPECT_NE(text.find("indx"), std::string::npos);
  EXPECT_NE(text.find("dmlh"), std::string::npos);
  expectPlays(name, frames, &sound);

  // Each stream's super index names standard indexes whose entries point at
  // that stream's chunks, every frame once.
  auto le32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  auto le64 = [&](size_t at) { return uint64_t{le32(at)} | uint64_t{le32(at + 4)} << 32; };
  struct Expect {
    const char* ix;
    const char* chunk;
    uint64_t samples;
  };
  size_t indx = 0;
  for (const Expect e : {Expect{"ix00", "00dc", frames.size()}, Expect{"ix01", "01wb", 0}}) {
    SCOPED_TRACE(e.ix);
    indx = text.find("indx", indx + 1);
    ASSERT_NE(indx, std::string::npos);
    const uint32_t inUse = le32(indx + 12);
    EXPECT_GT(inUse, 1u);
    uint64_t samples = 0, chunkBytes = 0;
    for (uint32_t i = 0; i < inUse; ++i) {
      const size_t entry = indx + 32 + 16 * i;
      const uint64_t ix = le64(entry);
      ASSERT_LT(ix + 32, bytes.size());
      EXPECT_EQ(text.substr(ix, 4), e.ix);
      const uint32_t count = le32(ix + 12);
      const uint64_t base = le64(ix + 20);
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t data = base + le32(ix + 32 + 8 * k);
        ASSERT_LT(data, bytes.size());
        EXPECT_EQ(text.substr(data - 8, 4), e.chunk);
        EXPECT_EQ(le32(data - 4), le32(ix + 36 + 8 * k) & 0x7FFFFFFF);
        chunkBytes += le32(data - 4);
      }
      samples += le32(entry + 12);  // the duration the super index gives
    }
    if (e.samples) {
      EXPECT_EQ(samples, e.samples);
      EXPECT_EQ(chunkBytes, e.samples * 64 * 48 * 3);
    } else {
      EXPECT_EQ(chunkBytes, sound.size());
      EXPECT_EQ(samples, sound.size() / 4);
    }
  }
}

// The described examples: 44100 Hz, 16 bits, stereo at 30 frames per
// second, and the cumulative amounts at 30000/1001.
TEST_F(AviOutput, SoundIsPacedAgainstTheFrames) {
  struct Case {
    uint32_t rateNum, rateDen, frames;
  };
  for (const Case c : {Case{30, 1, 300}, Case{30000, 1001, 300}}) {
    SCOPED_TRACE(c.rateNum);
    OGFile* o = create(dir.file("paced.avi"), c.frames, 8, 8, 8, false, OGFILE_REPLACE, c.rateNum,
                       c.rateDen);
    ASSERT_NE(o, nullptr);
    const std::vector<uint8_t> silence(200000, 0);
    const Frame f = makeFrame32(8, 8, 8);
    std::vector<uint32_t> amounts;
    uint64_t total = 0;
    for (uint32_t i = 0; i < c.frames + 20; ++i) {
      const uint32_t n = OGFilePutSoundAmount(o, 44100, 16, 2);
      amounts.push_back(n);
      OGFilePutSound(o, silence.data(), n);
      total += n;
      OGFilePut(o, f.pixels(), nullptr);
    }
    EXPECT_EQ(o->SoundLead, 132304u);
    EXPECT_EQ(amounts[0], 132304u);
    const uint64_t expectedTotal = uint64_t{176400} * c.frames * c.rateDen / c.rateNum / 4 * 4;
    EXPECT_EQ(o->SoundTotal, expectedTotal);
    EXPECT_EQ(total, expectedTotal) << "amounts stop at the expected length";
    // Each later amount is what the frame's duration adds, from the
    // cumulative total, until the total is reached.
    uint64_t sum = amounts[0];
    for (uint32_t i = 1; i < amounts.size() && sum < expectedTotal; ++i) {
      const uint64_t due = uint64_t{176400} * i * c.rateDen / c.rateNum + 132304;
      EXPECT_EQ(amounts[i], std::min(due, expectedTotal) - sum) << "frame " << i;
      if (c.rateDen == 1) {
        EXPECT_TRUE(amounts[i] == 5880 || sum + amounts[i] == expectedTotal);
      }
      sum += amounts[i];
    }
    EXPECT_EQ(o->SoundPosition, expectedTotal / 4);
    OGFileClose(o);
  }
}

// Cancel, chosen or pressed with Ctrl-C on a terminal, fails the create
// and leaves no file.
TEST_F(AviOutput, CancelledChoiceFailsTheCreate) {
  for (const qov::ui::ScriptStep& step :
       {qov::ui::script::answerIndex(2), qov::ui::script::interrupt()}) {
    recorded().clear();
    const std::string name = dir.file("cancel.avi");
    ui->push(step);
    EXPECT_EQ(create(name, 10, 8, 8, 8, false), nullptr);
    EXPECT_EQ(recorded(), (std::vector<Message>{{kAviError, 2}}));
    EXPECT_FALSE(std::filesystem::exists(name));
    ASSERT_FALSE(ui->boxes().empty());
    EXPECT_EQ(ui->boxes().back().answerLabel(), "Cancel");
  }
}

// A full disk fails the file: the close reports it.
TEST_F(AviOutput, FullDiskFailsTheFile) {
  const std::string name = dir.file("full-disk.avi");
  OGFile* o = create(name, 10, 32, 32, 32, false);
  ASSERT_NE(o, nullptr);
  qov::util::setWriteLimit(5000);
  const Frame f = makeFrame32(32, 32, 32);
  for (int i = 0; i < 10; ++i)
    OGFilePut(o, f.pixels(), nullptr);
  OGFileClose(o);
  EXPECT_EQ(recorded().back(), (Message{"Error writing the output file " + name + ".", 2}));
}

}  // namespace
}  // namespace qovtest
