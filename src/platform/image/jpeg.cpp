// JPEG through libjpeg-turbo: decoded from the file as a stream (segment
// bodies libjpeg does not need are stepped over without being read), encoded
// to memory.
//
// libjpeg's error exit must not return: it long-jumps back to the setjmp in
// the entry point. Code between a setjmp and a possible long jump keeps no
// automatic objects with destructors; buffers live in the context records.
#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>

#include "platform/image/image_codecs.h"
#include "platform/image/image_internal.h"
#include "platform/image/image_probe.h"
#include "platform/image/image_stream.h"
#include "platform/jpeg_errors.h"

namespace qov::image {
namespace {

// libjpeg may use this much memory beyond the coefficients of the picture
// the file declares (which progressive pictures keep whole).
constexpr long kJpegWorkBytes = 64L << 20;
// Every scan goes over all the blocks of its components, however few bytes
// it has, so thousands of tiny scans make a small file slow to decode. A
// progressive picture from the usual encoders goes over its blocks about five
// times in all its scans (six for four-component ones); this allows about
// three times that.
constexpr uint64_t kMaxScanPasses = 16;
// Before the frame header: segments a probe steps over, and bytes between
// segments it skips in search of a marker. Metadata segments are at most
// 64 KiB each.
constexpr int kMaxSegmentsBeforeFrame = 4096;
constexpr uint64_t kMaxStrayBytes = uint64_t{1} << 20;
// From this quality on the writer keeps the chroma at full resolution.
constexpr int kFullChromaQuality = 90;

using platform::JpegErrors;

// Counts the blocks each scan goes over, once per scan, when its first rows
// are absorbed.
struct ScanWatch {
  jpeg_progress_mgr mgr;  // first, so that cinfo->progress converts back
  int scan = 0;
  uint64_t blocks = 0;
  uint64_t limit = 0;
};

void jpegProgress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* watch = reinterpret_cast<ScanWatch*>(c->progress);
  if (d->input_scan_number == watch->scan) return;
  watch->scan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan; ++i)
    watch->blocks +=
        uint64_t{d->cur_comp_info[i]->width_in_blocks} * d->cur_comp_info[i]->height_in_blocks;
  if (watch->blocks > watch->limit) std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}

// libjpeg's input: the file as a stream. Everything handed to libjpeg is
// used up before it asks for more.
struct JpegSource {
  jpeg_source_mgr mgr{};  // first, so that cinfo->src converts back
  FileStream* stream = nullptr;
  size_t handed = 0;

  static JpegSource* of(j_decompress_ptr c) { return reinterpret_cast<JpegSource*>(c->src); }
  static void init(j_decompress_ptr) {}
  static void term(j_decompress_ptr) {}
  static boolean fill(j_decompress_ptr c) {
    JpegSource* s = of(c);
    s->stream->consume(s->handed);
    const std::span<const uint8_t> bytes = s->stream->peek();
    s->handed = bytes.size();
    if (bytes.empty()) {
      // As libjpeg's own sources do: warn (which ends the decode here) and
      // hand over an end-of-image marker.
      static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
      WARNMS(c, JWRN_JPEG_EOF);
      c->src->next_input_byte = kEnd;
      c->src->bytes_in_buffer = 2;
      return TRUE;
    }
    c->src->next_input_byte = bytes.data();
    c->src->bytes_in_buffer = bytes.size();
    return TRUE;
  }
  // Segment bodies libjpeg does not keep are stepped over unread.
  static void skip(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    JpegSource* s = of(c);
    const auto count = static_cast<uint64_t>(n);
    if (count <= c->src->bytes_in_buffer) {
      c->src->next_input_byte += count;
      c->src->bytes_in_buffer -= count;
      return;
    }
    s->stream->consume(s->handed);
    s->handed = 0;
    s->stream->skip(count - c->src->bytes_in_buffer);
    c->src->bytes_in_buffer = 0;
  }
};

struct JpegReader {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  ScanWatch watch{};
  FileStream stream;
  JpegSource source;
  bool created = false;
  std::vector<uint8_t> row;
  std::vector<uint8_t> bgra;

  JpegReader(FileProbe& file, size_t bufferBytes) : stream(file, 0, file.size(), bufferBytes) {}
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  // Must run inside the caller's setjmp, like every libjpeg call. No marker
  // is saved (libjpeg's default): their bodies are skipped.
  void start() {
    platform::setJpegErrors(reinterpret_cast<j_common_ptr>(&cinfo), errors);
    jpeg_create_decompress(&cinfo);
    created = true;
    watch.mgr.progress_monitor = jpegProgress;
    cinfo.progress = &watch.mgr;
    source.stream = &stream;
    source.mgr.init_source = JpegSource::init;
    source.mgr.fill_input_buffer = JpegSource::fill;
    source.mgr.skip_input_data = JpegSource::skip;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = JpegSource::term;
    source.mgr.next_input_byte = nullptr;
    source.mgr.bytes_in_buffer = 0;
    cinfo.src = &source.mgr;
    jpeg_read_header(&cinfo, TRUE);
  }
  // The picture's bounds on work and memory, from the header.
  void limitWork() {
    uint64_t blocks = 0;
    uint64_t coefficientBytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
      const jpeg_component_info& comp = cinfo.comp_info[i];
      blocks += uint64_t{comp.width_in_blocks} * comp.height_in_blocks;
      const uint64_t w = (uint64_t{comp.width_in_blocks} + comp.h_samp_factor - 1) /
                         comp.h_samp_factor * comp.h_samp_factor;
      const uint64_t h = (uint64_t{comp.height_in_blocks} + comp.v_samp_factor - 1) /
                         comp.v_samp_factor * comp.v_samp_factor;
      coefficientBytes += w * h * DCTSIZE2 * sizeof(JCOEF);
    }
    watch.limit = kMaxScanPasses * blocks;
    cinfo.mem->max_memory_to_use = kJpegWorkBytes + static_cast<long>(coefficientBytes);
  }
};

// The frame header as the file states it, found by walking the markers.
struct FrameHeader {
  int marker = 0;
  int precision = 0;
  int width = 0;
  int height = 0;
  int components = 0;
};

bool isFrameMarker(int m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the marker segments from the start of image to the frame header,
// reading their headers and stepping over their bodies.
bool findFrameHeader(FileProbe& file, FrameHeader& frame) {
  FileStream r(file, 0, file.size(), FileStream::kProbeBuffer);
  if (r.u8() != 0xFF || r.u8() != 0xD8) return false;
  uint64_t stray = 0;
  for (int segments = 0; r.ok() && segments < kMaxSegmentsBeforeFrame;) {
    // Anything between segments is skipped up to the next marker prefix.
    if (r.u8() != 0xFF) {
      if (++stray > kMaxStrayBytes) return false;
      continue;
    }
    int m = r.u8();
    while (m == 0xFF && r.ok())
      m = r.u8();
    if (!r.ok()) return false;
    if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9 || m == 0xDA) return false;  // end of image or scan before any frame
    const uint16_t length = static_cast<uint16_t>(r.u8() << 8 | r.u8());
    if (isFrameMarker(m)) {
      uint8_t f[6];
      if (!r.read(f, sizeof f)) return false;
      frame.marker = m;
      frame.precision = f[0];
      frame.height = loadBe16(f + 1);
      frame.width = loadBe16(f + 3);
      frame.components = f[5];
      return true;
    }
    // A length below 2 steps over nothing, as the decoder reads it.
    if (length > 2) r.skip(length - 2u);
    ++segments;
  }
  return false;
}

// 0 baseline, 1 extended sequential, 2 progressive, -1 lossless, hierarchical
// or a sample precision other than 8 (which this libjpeg cannot decode).
int codingType(const FrameHeader& frame) {
  if (frame.precision != 8) return -1;
  switch (frame.marker) {
    case 0xC0:
      return 0;
    case 0xC1:
    case 0xC9:
      return 1;
    case 0xC2:
    case 0xCA:
      return 2;
    default:
      return -1;
  }
}

bool cmykSpace(J_COLOR_SPACE s) {
  return s == JCS_CMYK || s == JCS_YCCK;
}

// Whether the decoder can turn the file into grey or colour rows.
bool convertible(const jpeg_decompress_struct& c) {
  return c.jpeg_color_space == JCS_GRAYSCALE || c.jpeg_color_space == JCS_YCbCr ||
         c.jpeg_color_space == JCS_RGB || cmykSpace(c.jpeg_color_space);
}

void headerInfo(JpegReader& r, JpegInfo& info) {
  const jpeg_decompress_struct& c = r.cinfo;
  info.Width = static_cast<int32_t>(c.image_width);
  info.Height = static_cast<int32_t>(c.image_height);
  info.Components = c.num_components;
  info.BitsPerPixel = c.jpeg_color_space == JCS_GRAYSCALE ? 8 : 24;
  if (!convertible(c)) info.CodingType = -1;
}

// May long-jump; keeps its buffers in `r`.
int decodeJpeg(JpegReader& r, ImageDesc* image) {
  r.start();
  jpeg_decompress_struct& c = r.cinfo;
  if (!convertible(c)) return QOV_IMG_UNSUPPORTED;
  if (const int status = pictureStatus(c.image_width, c.image_height)) return status;
  r.limitWork();
  const bool grey = c.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cmykSpace(c.jpeg_color_space);
  PictureSink sink(image, nullptr);
  if (const int status = sink.begin(grey)) return status;
  if (grey) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      sink.setPaletteEntry(i, v, v, v);
    }
  }
  c.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&c);
  const int width = static_cast<int>(c.output_width);
  r.row.resize(static_cast<size_t>(width) * c.output_components);
  if (cmyk) r.bgra.resize(static_cast<size_t>(width) * 4);
  JSAMPROW rows[1] = {r.row.data()};
  while (c.output_scanline < c.output_height) {
    const int y = static_cast<int>(c.output_scanline);
    if (jpeg_read_scanlines(&c, rows, 1) != 1) return QOV_IMG_BADFORMAT;
    if (grey) {
      sink.putIndexRow(y, r.row.data(), width);
    } else if (!cmyk) {
      sink.putBgraRow(y, r.row.data(), width);
    } else {
      // CMYK files are stored inverted (as the common writers store them):
      // each byte is 255 - ink, so a channel is its inverted ink times the
      // inverted black.
      const uint8_t* s = r.row.data();
      uint8_t* d = r.bgra.data();
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        const unsigned k = s[3];
        d[0] = static_cast<uint8_t>((s[2] * k + 127) / 255);
        d[1] = static_cast<uint8_t>((s[1] * k + 127) / 255);
        d[2] = static_cast<uint8_t>((s[0] * k + 127) / 255);
        d[3] = 255;
      }
      sink.putBgraRow(y, r.bgra.data(), width);
    }
  }
  return QOV_IMG_OK;
}

struct JpegWriter {
  jpeg_compress_struct cinfo{};
  JpegErrors errors;
  bool created = false;
  unsigned char* buffer = nullptr;  // owned by us once libjpeg allocated it
  unsigned long bufferSize = 0;
  std::vector<uint8_t> row;

  ~JpegWriter() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

// May long-jump; keeps its buffers in `w`.
void encodeJpeg(JpegWriter& w, const ImageDesc* image, int quality) {
  jpeg_compress_struct& c = w.cinfo;
  platform::setJpegErrors(reinterpret_cast<j_common_ptr>(&c), w.errors);
  jpeg_create_compress(&c);
  w.created = true;
  jpeg_mem_dest(&c, &w.buffer, &w.bufferSize);
  c.image_width = static_cast<JDIMENSION>(image->Width);
  c.image_height = static_cast<JDIMENSION>(image->Height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // At high qualities halving the colour resolution would cost more than the
  // quantisation does (thin coloured lines lose their colour), so the chroma
  // keeps full resolution there.
  if (quality >= kFullChromaQuality) {
    for (int i = 0; i < c.num_components; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&c, TRUE);
  JSAMPROW rows[1] = {w.row.data()};
  for (int y = 0; y < image->Height; ++y) {
    const uint8_t* src = imageRowTop(image, y);
    uint8_t* dst = w.row.data();
    for (int x = 0; x < image->Width; ++x, dst += 3) {
      uint8_t bgra[4];
      pixelBgra(image, src, x, bgra);
      dst[0] = bgra[2];
      dst[1] = bgra[1];
      dst[2] = bgra[0];
    }
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
}

bool hasJpegStart(std::span<const uint8_t> head) {
  return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8;
}

// The setjmp lives in a frame of its own, so that no variable of the caller
// is live across it.
void readHeaderGuarded(JpegReader& r, JpegInfo& found) {
  if (setjmp(r.errors.jump)) {
    found.CodingType = -1;
    return;
  }
  r.start();
  headerInfo(r, found);
}

}  // namespace

int jpegProbe(FileProbe& file, JpegInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  if (!hasJpegStart(file.head())) return QOV_IMG_BADFORMAT;
  FrameHeader frame;
  if (!findFrameHeader(file, frame)) return QOV_IMG_BADFORMAT;
  JpegInfo found{};
  found.Width = frame.width;
  found.Height = frame.height;
  found.Components = frame.components;
  found.BitsPerPixel = frame.components == 1 ? 8 : 24;
  found.CodingType = codingType(frame);
  if (found.CodingType >= 0) {
    // Whatever libjpeg refuses to read is unusable, though it is a JPEG file.
    JpegReader r(file, FileStream::kProbeBuffer);
    readHeaderGuarded(r, found);
  }
  *info = found;
  return QOV_IMG_OK;
}

int jpegInfoMem(const uint8_t* data, size_t size, JpegInfo* info) {
  return withBytes(data, size, [&](FileProbe& f) { return jpegProbe(f, info); });
}

namespace {

int decodeGuarded(JpegReader& r, ImageDesc* image) {
  if (setjmp(r.errors.jump)) return QOV_IMG_BADFORMAT;
  return decodeJpeg(r, image);
}

}  // namespace

int jpegLoad(FileProbe& file, ImageDesc* image) {
  if (file.size() < 4 || !hasJpegStart(file.head())) return QOV_IMG_BADFORMAT;
  JpegReader r(file, FileStream::kLoadBuffer);
  return decodeGuarded(r, image);
}

int jpegLoadMem(const uint8_t* data, size_t size, ImageDesc* image) {
  return withBytes(data, size, [&](FileProbe& f) { return jpegLoad(f, image); });
}

int jpegEncode(const ImageDesc* image, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (!writableImage(image)) return QOV_IMG_BADARG;
  if (image->Width > JPEG_MAX_DIMENSION || image->Height > JPEG_MAX_DIMENSION)
    return QOV_IMG_BADARG;
  JpegWriter w;
  w.row.resize(static_cast<size_t>(image->Width) * 3);
  if (setjmp(w.errors.jump)) return QOV_IMG_WRITE;
  encodeJpeg(w, image, std::clamp(quality, 1, 100));
  out.assign(w.buffer, w.buffer + w.bufferSize);
  return QOV_IMG_OK;
}

}  // namespace qov::image

using namespace qov::image;

QOV_API int32_t jpeginfo(const char* name, JpegInfo* info) {
  if (!info) return QOV_IMG_BADARG;
  return withFile(name, [&](qov::FileProbe& f) { return jpegProbe(f, info); });
}

QOV_API int32_t loadjpg(const char* name, ImageDesc* image) {
  return withFile(name, [&](qov::FileProbe& f) { return jpegLoad(f, image); });
}

QOV_API int32_t savejpg(const char* name, const ImageDesc* image, int32_t quality) {
  return writeEncoded(name,
                      [&](std::vector<uint8_t>& out) { return jpegEncode(image, quality, out); });
}
