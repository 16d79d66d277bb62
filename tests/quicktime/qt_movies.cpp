/*
 * Builds GStreamer pipelines as text and runs them to make the test movies. The first call of
 * qtMovies makes the files in one temporary folder, and later calls return the same names. The
 * folder is declared ahead of the movies because making them writes into it. A failed pipeline
 * leaves an empty name, which callers must check.
 */
#include "qt_movies.h"

#include "support/movie_fixtures.h"
#include "support/tempdir.h"

namespace qovtest {

namespace {
std::string make(const TempDir& dir, const std::string& name, const std::string& pipeline) {
  const std::string out = dir.file(name);
  return gstLaunch(pipeline + " ! filesink location=" + shellQuoted(out), out) ? out : "";
}

std::string jpegVideo(int frames) {
  return "videotestsrc num-buffers=" + std::to_string(frames) +
         " pattern=smpte ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc";
}
}  // namespace

const QtMovies& qtMovies() {
  static TempDir dir;
  static const QtMovies movies = [] {
    QtMovies m;
    // Five buffers of 2205 frames at 22050 Hz last 0.5 s, as long as five pictures at 10 per
    // second.
    m.mov = make(dir, "jpeg pcm #1.mov",
                 "audiotestsrc num-buffers=5 samplesperbuffer=2205 ! "
                 "audio/x-raw,format=S16LE,rate=22050,channels=2 ! qtmux name=m " +
                     jpegVideo(5) + " ! m. m.");
    m.mp4 = make(dir, "h264 opus.mp4",
                 "audiotestsrc num-buffers=25 samplesperbuffer=960 ! "
                 "audio/x-raw,rate=48000,channels=1 ! opusenc ! mp4mux faststart=true name=m "
                 "videotestsrc num-buffers=6 ! video/x-raw,width=32,height=16,framerate=25/1 ! "
                 "x264enc ! m. m.");
    m.silent = make(dir, "silent.qt", jpegVideo(3) + " ! qtmux");
    return m;
  }();
  return movies;
}

}  // namespace qovtest
