#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ginput/platform/movie_pipeline.h"
#include "ginput/platform/qt_reader.h"
#include "qovutil/strings.h"
#include "util/file_probe.h"

namespace qov::qt {

namespace {

enum class StartState { kNotStarted, kReady, kFailed };
StartState startState = StartState::kNotStarted;

constexpr const char* kBadNameText =
    "QuickTime couldn't open this file, probably because it was a\nlong filename or used unusual "
    "characters.\n\nYou might have to rename or move this file if you want QT\nto read "
    "it.\n\nYes, this is ridiculous.";

}  // namespace

bool looksLikePicture(const std::string& name, std::span<const uint8_t> head) {
  // A JPEG reaches this reader only when the still-image step refused it (a
  // large one): it is read as a movie of one frame. Other pictures, and
  // JPEG bytes under other names, have steps of their own.
  const char* ext = HasExtension(name.c_str());
  const bool jpegName = ext && (strcasecmp(ext, ".jpg") == 0 || strcasecmp(ext, ".jpeg") == 0);
  return jpegName && head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool startUp() {
  // The media framework itself starts once per process and is never shut:
  // it cannot start again in the same process. What QOVQTShutdown ends is
  // this reader's state, so the next open asks again.
  if (startState == StartState::kNotStarted)
    startState = movie::available() ? StartState::kReady : StartState::kFailed;
  return startState == StartState::kReady;
}

bool openMovieFile(const char* name, MessageCallback callback, MovieFile& out) {
  if (name == nullptr || *name == '\0' || std::strlen(name) >= QOV_NAME_BYTES) return false;
  std::vector<char> path(QOV_NAME_BYTES);
  std::memcpy(path.data(), name, std::strlen(name) + 1);
  ExpandFileName(path.data());
  if (path[0] != '/') {
    // Every POSIX name is passed to the framework as it is; the one name
    // this reader cannot take is one too long to make absolute.
    if (callback) callback(kBadNameText, 4);
    return false;
  }
  out.path = path.data();
  // The first bytes decide whether the file is read on: any other file costs
  // this reader those bytes alone.
  struct stat info;
  if (::stat(out.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int fd = ::open(out.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  uint8_t first[8];
  const size_t got = preadFully(fd, first, sizeof first, 0);
  ::close(fd);
  const std::span<const uint8_t> head(first, got);
  const bool family = looksLikeMovieFile(head);
  if (!family && !looksLikePicture(out.path, head)) return true;
  const auto probe = FileProbe::open(out.path.c_str());
  if (!probe) return false;
  out.size = probe->size();
  out.hasBoxes = family && readMovieBoxes(*probe, out.boxes);
  out.picture = !family;
  return true;
}

}  // namespace qov::qt

extern "C" QOV_API void QOVQTShutdown(void) {
  qov::qt::startState = qov::qt::StartState::kNotStarted;
}
