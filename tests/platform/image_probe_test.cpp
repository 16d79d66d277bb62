// The header-only probes: what they cost a detection chain (counted with
// fileBytesRead), and that a probe over a file gives what the same probe
// gives over the whole file in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/image/bmp_pcx_tga.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_probe.h"
#include "support/image_fixtures.h"
#include "support/tempdir.h"
#include "util/file_probe.h"

namespace {

using namespace qovtest;
using Bytes = std::vector<uint8_t>;

// One probe, with its record printed as its fields, so that results of all
// kinds compare alike.
struct ProbeKind {
  const char* name;
  std::function<int(qov::FileProbe&, std::string&)> probe;
  std::function<int(const Bytes&, std::string&)> whole;  // the span call over the whole file
};

template <typename Info>
std::string fieldsOf(const Info& info) {
  static_assert(sizeof(Info) % sizeof(int32_t) == 0);
  int32_t v[sizeof(Info) / sizeof(int32_t)];
  std::memcpy(v, &info, sizeof info);
  std::string out;
  for (int32_t x : v)
    out += std::to_string(x) + " ";
  return out;
}

template <typename Info, int (*Probe)(qov::FileProbe&, Info*),
          int (*Whole)(const uint8_t*, size_t, Info*)>
ProbeKind probeKind(const char* name) {
  return {name,
          [](qov::FileProbe& f, std::string& out) {
            Info info{};
            const int rc = Probe(f, &info);
            out = fieldsOf(info);
            return rc;
          },
          [](const Bytes& b, std::string& out) {
            Info info{};
            const int rc = Whole(b.data(), b.size(), &info);
            out = fieldsOf(info);
            return rc;
          }};
}

const ProbeKind kProbes[] = {
    probeKind<BmpInfo, qov::image::bmpProbe, qov::image::bmpInfoMem>("bmp"),
    probeKind<PcxInfo, qov::image::pcxProbe, qov::image::pcxInfoMem>("pcx"),
    probeKind<TgaInfo, qov::image::tgaProbe, qov::image::tgaInfoMem>("tga"),
    probeKind<GifInfo, qov::image::gifProbe, qov::image::gifInfoMem>("gif"),
    probeKind<TiffInfo, qov::image::tiffProbe, qov::image::tiffInfoMem>("tiff"),
    probeKind<JpegInfo, qov::image::jpegProbe, qov::image::jpegInfoMem>("jpeg"),
    probeKind<PngInfo, qov::image::pngProbe, qov::image::pngInfoMem>("png"),
};

const ProbeKind& probeNamed(const std::string& name) {
  for (const ProbeKind& p : kProbes)
    if (name == p.name) return p;
  throw std::invalid_argument(name);
}

// Bytes a probe reads from the file after it was opened (which read the head).
struct Cost {
  int status;
  std::string fields;
  uint64_t bytes;
};
Cost probeCost(const ProbeKind& kind, const std::string& file) {
  const std::unique_ptr<qov::FileProbe> probe = qov::FileProbe::open(file.c_str());
  if (!probe) return {QOV_IMG_NOFILE, "", 0};
  const uint64_t before = qov::fileBytesRead();
  Cost c;
  c.status = kind.probe(*probe, c.fields);
  c.bytes = qov::fileBytesRead() - before;
  return c;
}

// A test picture of w x h, a smooth gradient, at `bits`.
std::unique_ptr<ScopedImage> gradient(int w, int h, int bits) {
  auto image = std::make_unique<ScopedImage>(w, h, bits);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = (*image)->Pixels + static_cast<size_t>(y) * (*image)->Pitch;
    for (int x = 0; x < w * bits / 8; ++x)
      row[x] = static_cast<uint8_t>((x * 7 + y * 3) / 8);
  }
  return image;
}

// A PNG chunk with its CRC.
Bytes pngChunk(const char* type, const Bytes& body) {
  Bytes out;
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return out;
}

// Big files, made once for the suite: one of each format, and two that are
// of none.
class ProbeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto colour = gradient(1000, 700, 24);
    auto indexed = gradient(1000, 700, 8);
    ASSERT_EQ(savebmp(file("big.bmp").c_str(), colour->get(), 0), QOV_IMG_OK);
    ASSERT_EQ(savepcx(file("big.pcx").c_str(), indexed->get()), QOV_IMG_OK);
    ASSERT_EQ(savetga(file("big.tga").c_str(), colour->get(), 0), QOV_IMG_OK);
    ASSERT_EQ(savegif(file("big.gif").c_str(), indexed->get()), QOV_IMG_OK);
    // libtiff writes the directory after the strips: far from the head.
    ASSERT_EQ(savetif(file("big.tif").c_str(), colour->get(), 0), QOV_IMG_OK);
    makeSpacedJpeg(*colour);
    makeSpacedPng(*indexed);
    // 100 MB that start with random bytes and are a hole after them.
    std::mt19937 rng(20240601);
    Bytes noise(qov::kProbeHeadBytes);
    for (uint8_t& b : noise)
      b = static_cast<uint8_t>(rng());
    writeFile(file("noise.bin"), noise);
    std::filesystem::resize_file(file("noise.bin"), 100u << 20);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }

  // A JPEG with three comment segments of 65533 bytes between its start
  // and its tables, so that the frame header lies past 190 KB.
  static void makeSpacedJpeg(ScopedImage& image) {
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(qov::image::jpegEncode(image.get(), 80, jpeg), QOV_IMG_OK);
    Bytes comments;
    for (int i = 0; i < 3; ++i) {
      comments.insert(comments.end(), {0xFF, 0xFE, 0xFF, 0xFF});
      comments.resize(comments.size() + 65533, static_cast<uint8_t>('a' + i));
    }
    jpeg.insert(jpeg.begin() + 2, comments.begin(), comments.end());
    writeFile(file("spaced.jpg"), jpeg);
  }

  // A palette PNG whose transparency chunk follows a private chunk of
  // 24 MiB (a hole in the file), so that only chunk headers and the small
  // bodies the answer needs are worth reading.
  static void makeSpacedPng(ScopedImage& image) {
    std::vector<uint8_t> png;
    ASSERT_EQ(qov::image::pngEncode(image.get(), 0, png), QOV_IMG_OK);
    // Our writer's chunks: IHDR, PLTE, then the data.
    size_t data = 8;
    while (std::memcmp(png.data() + data + 4, "IDAT", 4) != 0)
      data +=
          12 + (size_t{png[data]} << 24 | png[data + 1] << 16 | png[data + 2] << 8 | png[data + 3]);
    constexpr uint32_t kGap = 24u << 20;
    std::ofstream out(file("spaced.png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(data));
    const Bytes header = {kGap >> 24, kGap >> 16 & 0xFF, kGap >> 8 & 0xFF, 0, 'p', 'r', 'I', 'v'};
    out.write(reinterpret_cast<const char*>(header.data()), 8);
    out.seekp(kGap + 4, std::ios::cur);  // the body and a CRC that is wrong: ancillary, so skipped
    const Bytes trns = pngChunk("tRNS", Bytes(16, 0x80));
    out.write(reinterpret_cast<const char*>(trns.data()),
              static_cast<std::streamsize>(trns.size()));
    out.write(reinterpret_cast<const char*>(png.data() + data),
              static_cast<std::streamsize>(png.size() - data));
  }

 private:
  static inline TempDir* dir_ = nullptr;
};

// What a probe of its own format may read past the head: nothing for
// formats whose header is all there, one byte for the PCX table marker at
// the end, the directory for TIFF, a few segment or chunk headers (and the
// small bodies needed) for JPEG and PNG. Counting a GIF's frames reads the
// whole file, once.
TEST_F(ProbeFiles, OwnFormatsReadOnlyWhatTheAnswerNeeds) {
  const struct {
    const char* file;
    const char* kind;
    uint64_t most;
    const char* fields;
  } cases[] = {
      {"big.bmp", "bmp", 0, "1000 700 24 0 0 "},
      {"big.pcx", "pcx", 1, "1000 700 8 1 "},
      {"big.tga", "tga", 0, "1000 700 24 24 0 2 "},
      {"big.gif", "gif", std::filesystem::file_size(file("big.gif")), "1000 700 8 1 "},
      {"big.tif", "tiff", 16 << 10, "1000 700 24 8 3 2 1 "},
      {"spaced.jpg", "jpeg", 32 << 10, "1000 700 24 3 0 "},
      {"spaced.png", "png", 64, "1000 700 8 3 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Cost cost = probeCost(probeNamed(c.kind), file(c.file));
    EXPECT_EQ(cost.status, QOV_IMG_OK);
    EXPECT_EQ(cost.fields, c.fields);
    EXPECT_LE(cost.bytes, c.most);
  }
}

// Every probe refuses every other format's file, and files of no format,
// from the head alone.
TEST_F(ProbeFiles, OtherFormatsCostOnlyTheHead) {
  const struct {
    const char* file;
    const char* own;  // the probe that takes it, or ""
  } files[] = {
      {"noise.bin", ""},  {"spaced.png", "png"}, {"big.bmp", "bmp"},  {"big.pcx", "pcx"},
      {"big.tga", "tga"}, {"big.gif", "gif"},    {"big.tif", "tiff"}, {"spaced.jpg", "jpeg"},
  };
  for (const auto& f : files) {
    for (const ProbeKind& kind : kProbes) {
      if (std::string(f.own) == kind.name) continue;
      SCOPED_TRACE(std::string(kind.name) + " on " + f.file);
      const Cost cost = probeCost(kind, file(f.file));
      EXPECT_EQ(cost.status, QOV_IMG_BADFORMAT);
      EXPECT_EQ(cost.bytes, 0u);
    }
  }
}

// Probes through the file and through the whole file in memory agree, for
// every probe on every file: the corpus pictures (all inside the head) and
// the big ones (answers past it).
TEST_F(ProbeFiles, FileAndWholeBytesGiveTheSameAnswer) {
  std::vector<std::string> paths;
  for (const auto& dir :
       std::filesystem::directory_iterator(std::string(QOV_SOURCE_DIR) + "/fuzz/corpus"))
    if (dir.path().filename().string().rfind("fuzz_", 0) == 0)
      for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        paths.push_back(f.path().string());
  for (const char* big :
       {"big.bmp", "big.pcx", "big.tga", "big.gif", "big.tif", "spaced.jpg", "spaced.png"})
    paths.push_back(file(big));
  ASSERT_GT(paths.size(), 40u);
  for (const std::string& path : paths) {
    const Bytes bytes = readFile(path);
    for (const ProbeKind& kind : kProbes) {
      SCOPED_TRACE(std::string(kind.name) + " on " + path);
      std::string whole;
      const int wholeStatus = kind.whole(bytes, whole);
      const Cost cost = probeCost(kind, path);
      EXPECT_EQ(cost.status, wholeStatus);
      if (wholeStatus == QOV_IMG_OK) {
        EXPECT_EQ(cost.fields, whole);
      }
    }
  }
}

}  // namespace
