// Motion-JPEG frames through libjpeg-turbo, decoded to 32-bit bottom-up
// pixels and encoded from bottom-up DIBs.
//
// Many capture programs leave the Huffman tables out of every frame and
// rely on the standard ones of the JPEG standard (the "AVI1" frames); a
// frame without them gets the tables that libjpeg's encoder uses by default.
// Frames of interlaced captures hold two half-height pictures, one per
// field, one after the other; they are woven into the whole frame.
//
// Code between a setjmp and a possible long jump keeps no automatic objects
// with destructors; buffers live in the codec records.
#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/avi/avi_codec_kinds.h"
#include "platform/jpeg_errors.h"

namespace qov::avi {
namespace {

// libjpeg may use this much memory for one frame.
constexpr long kJpegWorkBytes = 64L << 20;
// A frame may be a little larger than the stream's format says (a picture
// coded in whole blocks); the excess is dropped.
constexpr uint32_t kMaxExcess = 64;

using platform::JpegErrors;
using platform::setJpegErrors;

// The standard Huffman tables, as libjpeg's encoder sets them by default.
struct StandardTables {
  JHUFF_TBL dc[2];
  JHUFF_TBL ac[2];
  bool ready = false;

  StandardTables() {
    jpeg_compress_struct c{};
    JpegErrors errors;
    setJpegErrors(reinterpret_cast<j_common_ptr>(&c), errors);
    if (setjmp(errors.jump)) {
      jpeg_destroy_compress(&c);
      return;
    }
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    for (int i = 0; i < 2; ++i) {
      dc[i] = *c.dc_huff_tbl_ptrs[i];
      ac[i] = *c.ac_huff_tbl_ptrs[i];
    }
    jpeg_destroy_compress(&c);
    ready = true;
  }
};

const StandardTables& standardTables() {
  static const StandardTables tables;
  return tables;
}

// Fills the table slots a frame left empty; runs inside the caller's setjmp.
void supplyMissingTables(j_decompress_ptr c) {
  const StandardTables& std = standardTables();
  if (!std.ready) return;
  auto fill = [&](JHUFF_TBL*& slot, const JHUFF_TBL& from) {
    if (slot) return;
    slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(c));
    std::memcpy(slot->bits, from.bits, sizeof from.bits);
    std::memcpy(slot->huffval, from.huffval, sizeof from.huffval);
    slot->sent_table = FALSE;
  };
  for (int i = 0; i < 2; ++i) {
    fill(c->dc_huff_tbl_ptrs[i], std.dc[i]);
    fill(c->ac_huff_tbl_ptrs[i], std.ac[i]);
  }
}

class JpegDecompressor final : public Decompressor {
 public:
  explicit JpegDecompressor(const VideoFormat& f) {
    allocate(f.width, f.height < 0 ? -f.height : f.height, 32);
    setJpegErrors(reinterpret_cast<j_common_ptr>(&c_), errors_);
    jpeg_create_decompress(&c_);
    c_.mem->max_memory_to_use = kJpegWorkBytes;
    scratch_.resize((size_t(width()) + kMaxExcess) * 4);
  }
  ~JpegDecompressor() override { jpeg_destroy_decompress(&c_); }

  bool decode(std::span<const uint8_t> data) override {
    if (data.empty()) return true;
    errors_.warnings = 0;
    size_t used = 0;
    int fields = 1;
    if (!decodePicture(data, 0, 1, fields, used)) return false;
    if (fields == 1) return true;
    // The second field starts at the next start-of-image marker.
    for (size_t at = used; at + 1 < data.size(); ++at)
      if (data[at] == 0xFF && data[at + 1] == 0xD8)
        return decodePicture(data.subspan(at), 1, 2, fields, used);
    return false;
  }

 private:
  // Decodes the picture at the start of data into every step-th row from
  // row `first` (counted from the top). fields is set to 2 when the picture
  // is one field of an interlaced frame; used to the bytes it took.
  bool decodePicture(std::span<const uint8_t> data, uint32_t first, uint32_t step, int& fields,
                     size_t& used) {
    if (setjmp(errors_.jump)) {
      jpeg_abort_decompress(&c_);
      return false;
    }
    jpeg_mem_src(&c_, data.data(), (unsigned long)data.size());
    if (jpeg_read_header(&c_, TRUE) != JPEG_HEADER_OK || c_.progressive_mode) {
      jpeg_abort_decompress(&c_);
      return false;
    }
    const uint32_t w = uint32_t(width()), h = uint32_t(height());
    if (c_.image_width > w + kMaxExcess || c_.image_height > h + kMaxExcess) {
      jpeg_abort_decompress(&c_);
      return false;
    }
    const bool field =
        step == 1 && h >= 2 && (c_.image_height == h / 2 || c_.image_height == (h + 1) / 2);
    if (field) fields = 2;
    const uint32_t rowStep = field ? 2 : step;
    supplyMissingTables(&c_);
    c_.out_color_space = JCS_EXT_BGRX;
    c_.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c_);
    const bool direct = c_.output_width == w;
    const size_t rowBytes = size_t(std::min<uint32_t>(c_.output_width, w)) * 4;
    while (c_.output_scanline < c_.output_height) {
      const uint32_t row = first + c_.output_scanline * rowStep;
      uint8_t* target = row < h ? mutablePixels() + size_t{h - 1 - row} * pitch() : nullptr;
      JSAMPROW line = direct && target ? target : scratch_.data();
      jpeg_read_scanlines(&c_, &line, 1);
      if (target && line != target) std::memcpy(target, line, rowBytes);
    }
    used = data.size() - c_.src->bytes_in_buffer;
    jpeg_finish_decompress(&c_);
    return true;
  }

  jpeg_decompress_struct c_{};
  JpegErrors errors_;
  std::vector<uint8_t> scratch_;
};

// libjpeg's output: a growing byte vector.
struct VectorDestination {
  jpeg_destination_mgr mgr{};  // first, so that cinfo->dest converts back
  std::vector<uint8_t>* out = nullptr;

  static VectorDestination* of(j_compress_ptr c) {
    return reinterpret_cast<VectorDestination*>(c->dest);
  }
  static void init(j_compress_ptr c) {
    VectorDestination* d = of(c);
    d->out->resize(std::max<size_t>(d->out->capacity(), 1 << 16));
    d->mgr.next_output_byte = d->out->data();
    d->mgr.free_in_buffer = d->out->size();
  }
  static boolean grow(j_compress_ptr c) {
    VectorDestination* d = of(c);
    const size_t used = d->out->size();
    try {
      d->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
      ERREXIT(c, JERR_OUT_OF_MEMORY);
    }
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = d->out->size() - used;
    return TRUE;
  }
  static void term(j_compress_ptr c) {
    VectorDestination* d = of(c);
    d->out->resize(d->out->size() - d->mgr.free_in_buffer);
  }
};

class JpegCompressor final : public Compressor {
 public:
  JpegCompressor(int quality, const VideoFormat& input) : quality_(quality) {
    output_.width = input.width;
    output_.height = input.height;
    output_.bitCount = 24;
    output_.compression = kFourccMjpg;
    output_.sizeImage = uint32_t(input.width) * uint32_t(input.height) * 3;
    inputBits_ = input.bitCount;
    pitch_ = dibPitch(input.width, input.bitCount);
    setJpegErrors(reinterpret_cast<j_common_ptr>(&c_), errors_);
    jpeg_create_compress(&c_);
    c_.mem->max_memory_to_use = kJpegWorkBytes;
    destination_.mgr.init_destination = VectorDestination::init;
    destination_.mgr.empty_output_buffer = VectorDestination::grow;
    destination_.mgr.term_destination = VectorDestination::term;
    c_.dest = &destination_.mgr;
    rows_.resize(size_t(input.height));
    if (inputBits_ == 8) expanded_.resize(size_t(input.width) * 3);
  }
  ~JpegCompressor() override { jpeg_destroy_compress(&c_); }

  bool compress(std::span<const uint8_t> bits, std::span<const uint8_t> colourTable,
                CompressedFrame& out) override {
    const uint32_t h = uint32_t(output_.height);
    if (bits.size() < size_t{pitch_} * h) return false;
    if (inputBits_ == 8 && colourTable.size() < 256 * 4) return false;
    out.keyFrame = true;
    destination_.out = &out.bytes;
    return encode(bits.data(), colourTable.data());
  }

 private:
  bool encode(const uint8_t* bits, const uint8_t* colours) {
    if (setjmp(errors_.jump)) {
      jpeg_abort_compress(&c_);
      return false;
    }
    const uint32_t w = uint32_t(output_.width), h = uint32_t(output_.height);
    c_.image_width = w;
    c_.image_height = h;
    c_.input_components = inputBits_ == 32 ? 4 : 3;
    c_.in_color_space = inputBits_ == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&c_);
    jpeg_set_quality(&c_, quality_, TRUE);
    c_.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c_, TRUE);
    // The top row is the last one in memory.
    if (inputBits_ == 8) {
      for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = bits + size_t{h - 1 - r} * pitch_;
        for (uint32_t x = 0; x < w; ++x)
          std::memcpy(&expanded_[x * 3], colours + src[x] * 4, 3);
        JSAMPROW line = expanded_.data();
        jpeg_write_scanlines(&c_, &line, 1);
      }
    } else {
      for (uint32_t r = 0; r < h; ++r)
        rows_[r] = const_cast<JSAMPROW>(bits + size_t{h - 1 - r} * pitch_);
      while (c_.next_scanline < h)
        jpeg_write_scanlines(&c_, rows_.data() + c_.next_scanline, h - c_.next_scanline);
    }
    jpeg_finish_compress(&c_);
    return true;
  }

  int quality_;
  uint32_t inputBits_ = 0;
  uint32_t pitch_ = 0;
  jpeg_compress_struct c_{};
  JpegErrors errors_;
  VectorDestination destination_;
  std::vector<JSAMPROW> rows_;
  std::vector<uint8_t> expanded_;
};

}  // namespace

bool isMotionJpeg(uint32_t compression) {
  // MJPG in any letter case, and the names two capture cards gave it.
  return (compression | 0x20202020u) == makeFourcc('m', 'j', 'p', 'g') ||
         compression == makeFourcc('A', 'V', 'R', 'n') ||
         compression == makeFourcc('d', 'm', 'b', '1');
}

std::unique_ptr<Decompressor> makeJpegDecompressor(const VideoFormat& format) {
  return std::make_unique<JpegDecompressor>(format);
}

std::unique_ptr<Compressor> makeJpegCompressor(int quality, const VideoFormat& input) {
  return std::make_unique<JpegCompressor>(quality, input);
}

}  // namespace qov::avi
