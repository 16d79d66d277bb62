/*
 * Runs the ImageMagick command line tools to make, decode and compare pictures, converts between
 * ImageDesc and top-down RGBA, and measures a call in a child process. checkLoaderAgainstMagick
 * ties the picture half together: magickRgba gives the expected pixels, rgbaOf turns the loaded
 * image into the same form and diffRgba describes where they differ. runInChild forks, limits and
 * times a call, and gets its figures back through a pipe.
 */
#include "support/image_fixtures.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/tempdir.h"

namespace qovtest {

const char* const kConvertTool = "convert-im6.q16";
const char* const kIdentifyTool = "identify-im6.q16";
const char* const kCompareTool = "compare-im6.q16";

std::string magickIdentify(const std::string& format, const std::string& file) {
  TempDir dir;
  const std::string out = dir.file("identify.txt");
  if (runCommand(std::string(kIdentifyTool) + " -format " + shellQuoted(format) + " " +
                 shellQuoted(file + "[0]") + " >" + shellQuoted(out) + " 2>/dev/null") != 0)
    return "";
  const std::vector<unsigned char> bytes = readFile(out);
  return std::string(bytes.begin(), bytes.end());
}

Rgba Rgba::crop(int w, int h) const {
  Rgba out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    std::copy(at(0, y), at(0, y) + 4 * w, out.px.begin() + 4 * static_cast<size_t>(y) * w);
  return out;
}

bool haveImageMagick() {
  return runCommand(std::string(kConvertTool) + " -version >/dev/null 2>&1") == 0 &&
         runCommand(std::string(kIdentifyTool) + " -version >/dev/null 2>&1") == 0;
}

// The arguments reach the shell as they are, so callers must quote file names themselves.
bool magick(const std::string& args) {
  return runCommand(std::string(kConvertTool) + " " + args + " 2>/dev/null") == 0;
}

// The shapes are placed off centre, so a mirrored, flipped or shifted load shows. At 61 x 47 the
// green rectangle spans (7, 7) to (20, 23) and the circle is centred at (45, 23) with radius 6.
bool makeTestPicture(const std::string& path, int w, int h) {
  std::ostringstream a;
  a << "-size " << w << "x" << h << " gradient:red-blue"
    << " -fill lime -draw 'rectangle " << w / 8 << "," << h / 6 << " " << w / 3 << "," << h / 2
    << "'"
    << " -fill yellow -draw 'circle " << 3 * w / 4 << "," << h / 2 << " " << 3 * w / 4 + w / 9
    << "," << h / 2 << "'"
    << " -fill black -draw 'line 0," << h - 1 << " " << w - 1 << ",0'"
    << " -fill white -draw 'rectangle " << w - 4 << "," << h - 4 << " " << w - 2 << "," << h - 2
    << "'"
    << " " << shellQuoted("PNG24:" + path);
  return magick(a.str());
}

bool magickRgba(const std::string& file, Rgba& out, bool autoOrient) {
  TempDir dir;
  const std::string raw = dir.file("dump.rgba");
  std::istringstream size(magickIdentify("%w %h", file));
  if (!(size >> out.width >> out.height)) return false;
  if (!magick(shellQuoted(file + "[0]") + (autoOrient ? " -auto-orient" : "") + " -depth 8 " +
              shellQuoted("rgba:" + raw)))
    return false;
  out.px = readFile(raw);
  return out.px.size() == static_cast<size_t>(out.width) * out.height * 4;
}

long magickDifferentPixels(const std::string& a, const std::string& b) {
  TempDir dir;
  const std::string result = dir.file("ae.txt");
  // compare exits 1 when the pictures differ; the count goes to stderr.
  runCommand(std::string(kCompareTool) + " -metric AE " + shellQuoted(a) + " " + shellQuoted(b) +
             " null: 2>" + shellQuoted(result));
  std::ifstream in(result);
  // Read as a double, because a large count may be printed in exponent form such as 1.2e+06, where
  // an integer read would stop at 1.
  double n = -1;
  if (!(in >> n)) return -1;
  return static_cast<long>(n);
}

// Stored rows run from bottom to top, so picture row 0 of a 47-row image is stored row 46. Expects
// 8, 24 or 32 bits; without a stored alpha byte the pixel counts as opaque.
Rgba rgbaOf(const ImageDesc& image, int w, int h) {
  Rgba out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.Pixels + static_cast<size_t>(image.Height - 1 - y) * image.Pitch;
    for (int x = 0; x < w; ++x) {
      uint8_t* o = out.px.data() + 4 * (static_cast<size_t>(y) * w + x);
      if (image.Bits == 8) {
        const QOVRgbQuad& c = image.Palette[row[x]];
        o[0] = c.Red;
        o[1] = c.Green;
        o[2] = c.Blue;
        o[3] = 255;
      } else {
        const int step = image.Bits / 8;
        const uint8_t* p = row + x * step;
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = step == 4 ? p[3] : 255;
      }
    }
  }
  return out;
}

// Returns the stored bytes without going through the palette, one per pixel, so it suits 8-bit
// images only.
std::vector<uint8_t> bytesOf(const ImageDesc& image, int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.Pixels + static_cast<size_t>(image.Height - 1 - y) * image.Pitch;
    out.insert(out.end(), row, row + w);
  }
  return out;
}

// The reverse of rgbaOf for 24 and 32 bits. It writes at least three bytes per pixel and does not
// clip, so the picture must fit the image.
void fillImage(ImageDesc& image, const Rgba& picture) {
  const int step = image.Bits / 8;
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* row = image.Pixels + static_cast<size_t>(image.Height - 1 - y) * image.Pitch;
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* s = picture.at(x, y);
      uint8_t* p = row + x * step;
      p[0] = s[2];
      p[1] = s[1];
      p[2] = s[0];
      if (step == 4) p[3] = s[3];
    }
  }
}

std::string diffRgba(const Rgba& expected, const Rgba& actual, bool compareAlpha, int tolerance) {
  std::ostringstream o;
  if (expected.width != actual.width || expected.height != actual.height) {
    o << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
      << expected.height;
    return o.str();
  }
  long count = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const uint8_t* e = expected.at(x, y);
      const uint8_t* a = actual.at(x, y);
      const int n = compareAlpha ? 4 : 3;
      if (std::equal(e, e + n, a, [tolerance](uint8_t u, uint8_t v) {
            return std::abs(int(u) - int(v)) <= tolerance;
          }))
        continue;
      // Each differing pixel is counted, but only the first is described, with its alpha even when
      // alpha was not compared.
      if (count++ == 0) {
        o << "first at (" << x << "," << y << "): got";
        for (int i = 0; i < 4; ++i)
          o << " " << int(a[i]);
        o << ", expected";
        for (int i = 0; i < 4; ++i)
          o << " " << int(e[i]);
      }
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ; " + o.str();
}

std::string checkLoaderAgainstMagick(const std::string& file, ImageLoader load, bool indexed,
                                     bool alpha, bool autoOrient, int tolerance) {
  Rgba ref;
  if (!magickRgba(file, ref, autoOrient)) return "the reference tool cannot read " + file;
  constexpr uint8_t kSentinel = 0xA5;
  for (int bits : {8, 24, 32}) {
    // The extra column belongs to no picture pixel, so the sentinel must survive there.
    ScopedImage image(ref.width + 1, ref.height, bits);
    if (image.rc() != QOV_IMG_OK) return "allocimage failed";
    std::memset(image->Pixels, kSentinel, static_cast<size_t>(image->Pitch) * image->Height);
    const int rc = load(file.c_str(), image.get());
    const std::string where = " (" + std::to_string(bits) + "-bit image)";
    // A colour file cannot go into an 8-bit image, so only QOV_IMG_BADARG passes here.
    if (bits == 8 && !indexed) {
      if (rc != QOV_IMG_BADARG) return "colour file accepted by an 8-bit image";
      continue;
    }
    if (rc != QOV_IMG_OK) return "load failed with " + std::to_string(rc) + where;
    const std::string diff =
        diffRgba(ref, rgbaOf(*image, ref.width, ref.height), alpha && bits == 32, tolerance);
    if (!diff.empty()) return diff + where;
    const int step = bits / 8;
    for (int y = 0; y < image->Height; ++y) {
      // For a 61-pixel picture at 24 bits these are bytes 183 to 185 of each row.
      const uint8_t* spare =
          image->Pixels + static_cast<size_t>(y) * image->Pitch + ref.width * step;
      if (std::any_of(spare, spare + step, [](uint8_t b) { return b != kSentinel; }))
        return "the spare column was written" + where;
    }
  }
  return "";
}

void putLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  putLe16(out, v & 0xFFFF);
  putLe16(out, v >> 16);
}

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM", "VmSize"), or 0.
uint64_t statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon keeps a longer field name from matching. The kernel counts in kB, so a value of 1234
  // becomes 1263616 bytes.
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0)
      return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
  return 0;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// The result crosses the pipe as raw bytes, so ChildRun must hold plain values only. The call runs
// on a copy of the parent's memory: whatever else it changes there is lost.
ChildRun runInChild(const std::function<int()>& call, uint64_t addressSpace, int wallSeconds) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    // The peak starts again from what the child holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = statusBytes("VmRSS");
    if (addressSpace > 0) {
      // The limit covers the whole address space, so what the child already maps is added to the
      // allowance.
      const rlimit limit{statusBytes("VmSize") + addressSpace,
                         statusBytes("VmSize") + addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    const double cpu = cpuSeconds();
    ChildRun result;
    result.status = call();
    result.cpuSeconds = cpuSeconds() - cpu;
    const uint64_t peak = statusBytes("VmHWM");
    result.peakGrowth = peak > before ? peak - before : 0;
    result.finished = true;
    const bool written = write(fds[1], &result, sizeof result) == sizeof result;
    // Skips exit handlers and stream flushing inherited from the test program, which belong to the
    // parent.
    _exit(written ? 0 : 1);
  }
  // With this copy open, a crashed child would never give end of file and poll would wait the full
  // time.
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // A crash gives end of file, so read returns 0 and run is reset; on a timeout poll returns 0 and
  // run keeps its defaults.
  if (poll(&p, 1, wallSeconds * 1000) == 1 && read(fds[0], &run, sizeof run) != sizeof run)
    run = ChildRun{};
  close(fds[0]);
  // The kill comes before the wait, or a hanging call would block waitpid; a child that has
  // already ended keeps its process id until waitpid collects it.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return run;
}

// GCC defines a macro while Clang answers through __has_feature; the test is nested because a
// compiler lacking __has_feature could not parse it in the same condition.
bool builtWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace qovtest
