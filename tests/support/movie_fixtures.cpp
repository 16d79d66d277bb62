#include "support/movie_fixtures.h"

#include <filesystem>
#include <vector>

#include "support/tempdir.h"

namespace qovtest {

bool gstLaunch(const std::string& pipeline, const std::string& out) {
  // Bounded: an encoder that hangs fails the fixture instead of the run.
  const std::string command = "timeout 60 gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1";
  std::error_code ec;
  return runCommand(command) == 0 && std::filesystem::file_size(out, ec) > 0 && !ec;
}

namespace {

// `video` and `audio` are the source-to-muxer branches; the muxer is `m`.
std::string make(const TempDir& dir, const std::string& name, const std::string& muxer,
                 const std::string& video, const std::string& audio) {
  const std::string out = dir.file(name);
  std::string p = muxer + " name=m ! filesink location=" + shellQuoted(out);
  if (!video.empty()) p += " " + video + " ! m.";
  if (!audio.empty()) p += " " + audio + " ! m.";
  return gstLaunch(p, out) ? out : std::string();
}

std::string testVideo(int frames, const char* rate) {
  return "videotestsrc num-buffers=" + std::to_string(frames) +
         " pattern=smpte ! video/x-raw,format=I420,width=64,height=48,framerate=" + rate;
}

std::string testAudio(int rate, int channels, int buffers, int perBuffer) {
  return "audiotestsrc wave=sine num-buffers=" + std::to_string(buffers) +
         " samplesperbuffer=" + std::to_string(perBuffer) +
         " ! audio/x-raw,rate=" + std::to_string(rate) + ",channels=" + std::to_string(channels);
}

}  // namespace

const Movies& testMovies() {
  static TempDir dir;
  static const Movies movies = [] {
    Movies m;
    m.vp8Vorbis = make(dir, "vp8vorbis.webm", "webmmux", testVideo(10, "25/1") + " ! vp8enc",
                       testAudio(22050, 2, 4, 2205) + " ! audioconvert ! vorbisenc");
    m.vp9Opus = make(dir, "vp9opus.webm", "webmmux", testVideo(12, "30/1") + " ! vp9enc",
                     testAudio(48000, 1, 4, 4800) + " ! audioconvert ! opusenc");
    m.theoraOgg = make(dir, "theora.ogg", "oggmux", testVideo(10, "25/1") + " ! theoraenc",
                       testAudio(44100, 1, 4, 4410) + " ! audioconvert ! vorbisenc");
    m.rawAvi = make(dir, "raw.avi", "avimux", testVideo(8, "10/1"), "");
    m.h264Mp4 = make(dir, "h264.mp4", "mp4mux", testVideo(10, "25/1") + " ! x264enc", "");
    return m;
  }();
  return movies;
}

bool gstFrames(const std::string& path, int width, int height, std::vector<std::string>& frames) {
  TempDir dir;
  const std::string out = dir.file("frames.bgrx");
  const std::string p = "filesrc location=" + shellQuoted(path) +
                        " ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! filesink "
                        "location=" +
                        shellQuoted(out);
  // gst-launch-1.0 now and then stalls on a movie whose video it leaves
  // unlinked (seen on a loaded machine, in GStreamer's own tool): one more
  // try before the fixture fails.
  if (!gstLaunch(p, out) && !gstLaunch(p, out)) return false;
  const std::vector<unsigned char> bytes = readFile(out);
  const size_t frame = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (frame == 0 || bytes.size() % frame != 0) return false;
  frames.clear();
  for (size_t at = 0; at < bytes.size(); at += frame) {
    frames.emplace_back(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(at + frame));
  }
  return true;
}

bool gstSound(const std::string& path, int bits, int channels, std::string& pcm) {
  TempDir dir;
  const std::string out = dir.file("sound.pcm");
  const std::string p =
      "filesrc location=" + shellQuoted(path) +
      " ! decodebin ! audioconvert ! audio/x-raw,format=" + (bits == 8 ? "U8" : "S16LE") +
      ",channels=" + std::to_string(channels) + " ! filesink location=" + shellQuoted(out);
  // gst-launch-1.0 now and then stalls on a movie whose video it leaves
  // unlinked (seen on a loaded machine, in GStreamer's own tool): one more
  // try before the fixture fails.
  if (!gstLaunch(p, out) && !gstLaunch(p, out)) return false;
  const std::vector<unsigned char> bytes = readFile(out);
  pcm.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace qovtest
