// qovinfo on AVI files: the streams, their codecs, the index kind and the
// sound format, in text and JSON, for files of ours, of GStreamer's and of
// our writer in extended form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/avi/avi_writer.h"
#include "support/image_fixtures.h"
#include "support/tempdir.h"
#include "support/tool_paths.h"
#include "support/wave_writer.h"

namespace {

using qovtest::readText;
using qovtest::shellQuoted;

// Ten 32 x 24 32-bit frames with a 4 KB segment limit: one frame a RIFF.
bool writeExtended(const std::string& name) {
  qov::avi::WriterOptions options;
  // A frame below is 32 * 24 * 4 = 3072 bytes, so one fits under 4096 and two (6144) do not. Ten
  // frames thus make the ten RIFFs that the test expects; a larger limit or a smaller frame would
  // change that count.
  options.segmentLimit = 4096;
  auto writer = qov::avi::AviWriter::create(name.c_str(), options);
  if (!writer) return false;
  // Sixteen bytes are given and the language zeroes the other 24, but the full 40 go to addStream.
  // The 32 and the 24 in it recur as width and height below, so change them together.
  unsigned char format[40] = {40, 0, 0, 0, 32, 0, 0, 0, 24, 0, 0, 0, 1, 0, 32, 0};
  qov::avi::StreamSettings info;
  info.type = qov::avi::fourcc("vids");
  info.rate = 10;
  info.width = 32;
  info.height = 24;
  // Filled in by addStream and then passed to write, so the stream has to be added before the
  // first frame.
  uint32_t stream = 0;
  if (!writer->addStream(info, format, sizeof format, &stream)) return false;
  std::vector<unsigned char> frame(32 * 24 * 4, 0x40);
  for (int i = 0; i < 10; ++i)
    if (!writer->write(stream, frame.data(), static_cast<uint32_t>(frame.size()), 1, true))
      return false;
  // The result of close counts too: a file that could not be finished must not pass for a good
  // fixture.
  return writer->close();
}

TEST(QovInfoAvi, StreamsCodecsIndexAndSound) {
  qovtest::TempDir dir;
  const auto q = [&](const std::string& name) { return shellQuoted(dir.file(name)); };
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(qovtest::makeTestPicture(dir.file("shot000" + std::to_string(i) + ".png"), 16, 8));
  // Two seconds at 8000 Hz, longer than the pictures: three frames at 2 fps last 1.5 s. The 12000
  // samples expected below therefore also show that the sound ends with the pictures.
  std::vector<int16_t> tone(16000);
  // A sawtooth with a period of 80 samples, from -16000 up to 79 * 400 - 16000 = 15600, which
  // stays within 16 bits.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>((i % 80) * 400 - 16000);
  qovtest::writeFile(dir.file("tone.wav"),
                     qovtest::canonicalWave(8000, 16, 1, qovtest::samples16(tone)));
  // The common front of both conversions; it ends in a space because the codec and the output name
  // are appended to it.
  const std::string conv = shellQuoted(qovtest::toolPath("qovconv")) + " --quiet --fps 2 --sound " +
                           q("tone.wav") + " " + q("shot????.png*1-3") + " ";
  ASSERT_EQ(qovtest::runCommand(conv + "--codec raw " + q("raw.avi")), 0);
  ASSERT_EQ(qovtest::runCommand(conv + "--codec mjpeg " + q("mjpeg.avi")), 0);
  ASSERT_EQ(qovtest::runCommand("gst-launch-1.0 -q videotestsrc num-buffers=6 ! "
                                "video/x-raw,format=I420,width=32,height=24,framerate=3/1 ! "
                                "avimux ! filesink location=" +
                                q("gst.avi")),
            0);
  ASSERT_TRUE(writeExtended(dir.file("extended.avi")));

  // The lines are searched for as substrings, so an entry may stop in mid-line. The json text is a
  // chain of conditions that has to come out as one boolean.
  struct Case {
    const char* file;
    std::vector<std::string> lines;  // in the text
    std::string json;                // true of .pictures.avi
  };
  const Case cases[] = {
      {"raw.avi",
       {"index:      idx1, 1 RIFF\n", "total:      3 frames\n", "video DIB (uncompressed",
        ", 16 x 8, ", "2.00 fps (2/1), 3 frames\n",
        "1: sound PCM, 8000 Hz, 16-bit, mono, 12000 samples\n"},
       ".index == \"idx1\" and .stream_count == 2 and .streams[0].codec == \"DIB\" and "
       ".streams[0].decodable and .streams[1].format == \"PCM\" and .streams[1].sample_rate == "
       "8000 and .streams[1].bits == 16 and .streams[1].channels == 1"},
      {"mjpeg.avi",
       {"index:      idx1, 1 RIFF\n", "video MJPG (Motion-JPEG), 16 x 8, 24 bits",
        "sound PCM, 8000 Hz, 16-bit"},
       ".streams[0].codec == \"MJPG\" and .streams[0].codec_name == \"Motion-JPEG\" and "
       ".streams[0].length == 3 and .streams[1].type == \"auds\""},
      {"gst.avi",
       {"video I420 (YUV 4:2:0, planar (U first)), 32 x 24", "3.00 fps (3/1), 6 frames\n"},
       ".stream_count == 1 and .streams[0].codec == \"I420\" and .streams[0].decodable and "
       ".streams[0].width == 32 and .streams[0].height == 24"},
      {"extended.avi",
       {"index:      OpenDML, 10 RIFFs\n", "total:      10 frames\n",
        "video DIB (uncompressed), 32 x 24, 32 bits, 10.00 fps (10/1), 10 frames\n"},
       ".index == \"OpenDML\" and .riffs == 10 and .total_frames == 10 and .streams[0].length == "
       "10"},
  };
  const std::string out = dir.file("out.txt");
  const std::string info = shellQuoted(qovtest::toolPath("qovinfo")) + " ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(qovtest::runCommand(info + q(c.file) + " >" + shellQuoted(out)), 0);
    const std::string text = readText(out);
    for (const std::string& line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    ASSERT_EQ(qovtest::runCommand(info + "--json " + q(c.file) + " >" + shellQuoted(out)), 0);
    const std::string verdict = dir.file("jq.txt");
    // The exit status of jq is not looked at. Its messages go into the verdict file instead, so a
    // broken filter or malformed JSON fails the comparison with "true" below.
    qovtest::runCommand("jq -r " + shellQuoted(".pictures.avi | " + c.json) + " " +
                        shellQuoted(out) + " >" + shellQuoted(verdict) + " 2>&1");
    EXPECT_EQ(readText(verdict), "true\n") << readText(out);
  }
}

}  // namespace
