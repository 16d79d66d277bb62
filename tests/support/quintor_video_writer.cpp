/*
 * Codes video for test movies in two ways: bit by bit from trees a test spells out, and through
 * the library's Huffman encoder. For the second, quintRunsFromPictures cuts pictures into 4 x 4
 * blocks and joins matching neighbours into runs, and quintVideoFromRuns turns the runs into tree
 * data and one byte string per frame. It walks the runs twice, to count values for the trees and
 * then to encode them, and both walks must emit the same values in the same order.
 */
#include "support/quintor_video_writer.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include "qovutil/huff.h"
#include "qovutil/qovfile.h"
#include "support/tempdir.h"

namespace qovtest {

// ---- streams by hand -----------------------------------------------------

void QuintBitWriter::put(uint32_t value, unsigned n) {
  // The lowest bit goes first, into the lowest free bit of the last byte: 6 in 3 bits writes 0, 1,
  // 1, which makes a first byte of 6. n may be at most 32.
  for (unsigned i = 0; i < n; ++i, ++bits_) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<unsigned char>(1u << (bits_ % 8));
  }
}

void QuintBitWriter::putCode(const std::string& code) {
  for (char c : code)
    put(c == '1', 1);
}

// Writes a presence bit, the tree in preorder (1 for a fork, 0 and 8 bits for a leaf) and a
// closing 0. Bytes 3, 7, 9 split as 3 against 7 and 9, giving codes 0, 10 and 11. A single
// distinct byte gets an empty code, so coding it takes no bits.
std::array<std::string, 256> putBalancedByteTree(QuintBitWriter& w, std::vector<uint8_t> bytes) {
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  if (bytes.empty()) throw std::invalid_argument("a byte tree needs a leaf");
  std::array<std::string, 256> codes;
  w.put(1, 1);
  std::function<void(size_t, size_t, const std::string&)> node = [&](size_t from, size_t to,
                                                                     const std::string& path) {
    if (to - from == 1) {
      w.put(0, 1);
      w.put(bytes[from], 8);
      codes[bytes[from]] = path;
      return;
    }
    w.put(1, 1);
    const size_t mid = from + (to - from) / 2;
    node(from, mid, path + "0");
    node(mid, to, path + "1");
  };
  node(0, bytes.size(), "");
  w.put(0, 1);
  return codes;
}

namespace {

// Codes of the leaves of a preorder shape, in preorder.
std::vector<std::string> leafCodes(const std::vector<int32_t>& shape) {
  std::vector<std::string> codes;
  // Shared by the whole recursion, so a fork's right side starts where its left side ended. Fork,
  // leaf, fork, leaf, leaf gives codes 0, 10 and 11.
  size_t at = 0;
  std::function<void(const std::string&)> node = [&](const std::string& path) {
    if (at >= shape.size()) throw std::invalid_argument("shape ends early");
    if (shape[at++] != kQuintInner) {
      codes.push_back(path);
      return;
    }
    node(path + "0");
    node(path + "1");
  };
  node("");
  if (at != shape.size()) throw std::invalid_argument("shape has extra nodes");
  return codes;
}

}  // namespace

std::string QuintHandTree::code(size_t leaf) const {
  return leafCodes(shape).at(leaf);
}

uint32_t QuintHandTree::reserved() const {
  return static_cast<uint32_t>(shape.size() * 4 + 12);
}

// The low and high bytes of the leaf values have a byte tree each, and a leaf is written as the
// two codes, low byte first. The order is byte trees, marks, nodes, closing 0. Where a byte tree
// is left out its codes are empty, so that half of a value writes nothing.
void putHandTree(QuintBitWriter& w, const QuintHandTree* tree) {
  if (!tree) {
    w.put(0, 1);
    return;
  }
  leafCodes(tree->shape);  // checks the shape
  std::vector<uint8_t> lows, highs;
  for (int32_t v : tree->shape) {
    if (v == kQuintInner) continue;
    lows.push_back(static_cast<uint8_t>(v));
    highs.push_back(static_cast<uint8_t>(v >> 8));
  }
  w.put(1, 1);
  std::array<std::string, 256> lowCodes, highCodes;
  // A byte tree writes its own presence bit.
  if (tree->lowTree)
    lowCodes = putBalancedByteTree(w, lows);
  else
    w.put(0, 1);
  if (tree->highTree)
    highCodes = putBalancedByteTree(w, highs);
  else
    w.put(0, 1);
  for (uint16_t m : tree->marks)
    w.put(m, 16);
  for (int32_t v : tree->shape) {
    if (v == kQuintInner) {
      w.put(1, 1);
      continue;
    }
    w.put(0, 1);
    w.putCode(lowCodes[v & 0xFF]);
    w.putCode(highCodes[(v >> 8) & 0xFF]);
  }
  w.put(0, 1);
}

// ---- video through the Huffman encoder -----------------------------------

uint32_t quintRunLength(uint32_t runIndex) {
  // Indexes 0 to 58 stand for 1 to 59 blocks, and 59 to 63 for 128, 256, 512, 1024 and 2048.
  return runIndex < 59 ? runIndex + 1 : 128u << (runIndex - 59);
}

// Takes the longest run that fits until nothing is left: 200 blocks become 128, 59 and 13, which
// are indexes 59, 58 and 12. Lengths from 60 to 127 have no index, so the short branch stops at
// 59.
std::vector<uint32_t> quintRunIndexes(uint32_t n) {
  std::vector<uint32_t> out;
  while (n) {
    uint32_t index = 0;
    if (n >= 128) {
      index = 63;
      while (quintRunLength(index) > n)
        --index;
    } else {
      index = std::min<uint32_t>(n, 59) - 1;
    }
    out.push_back(index);
    n -= quintRunLength(index);
  }
  return out;
}

namespace {

// The order matters: these number the encoders, and so fix the order of the trees in the tree data
// and of their sizes in reserved.
enum Tree { kMap, kColour, kFull, kType };

// The type takes bits 0 and 1, the run index bits 2 to 7 and the colour the bits above. A solid
// run with index 12 and colour 7 gives 48 + 1792 = 1840 plus its type number.
uint32_t typeWord(const QuintRun& run) {
  const uint32_t colour = run.type == QuintBlock::Solid ? run.colour : 0;
  return static_cast<uint32_t>(run.type) | (run.runIndex & 63) << 2 | colour << 8;
}

// Calls emit(tree, value) for every value of a frame, in stream order, and
// mode(run) where a version 4 full run has its mode bits.
template <typename Emit, typename Mode>
void walkFrame(const QuintFrameRuns& runs, bool version4, Emit emit, Mode mode) {
  for (const QuintRun& run : runs) {
    emit(kType, typeWord(run));
    if (run.type == QuintBlock::Full && version4) mode(run);
    for (size_t i = 0; i < run.values.size(); ++i) {
      // A two-colour block carries its colour pair and then its mask, so even places go to one
      // tree and odd places to the other.
      if (run.type == QuintBlock::TwoColour)
        emit(i % 2 ? kMap : kColour, run.values[i]);
      else if (run.type == QuintBlock::Full)
        emit(kFull, run.values[i]);
    }
  }
}

class HuffSet {
 public:
  HuffSet() {
    for (Huff*& h : h_) {
      h = HuffOpen(0);
      if (!h) throw std::runtime_error("HuffOpen failed");
    }
  }
  ~HuffSet() {
    for (Huff* h : h_)
      HuffClose(h);
  }
  HuffSet(const HuffSet&) = delete;
  HuffSet& operator=(const HuffSet&) = delete;
  Huff* operator[](int i) const { return h_[i]; }

 private:
  Huff* h_[4] = {};
};

// A QOVFile in a private folder, read back whole.
class StreamFile {
 public:
  StreamFile() : name_(dir_.file("stream")), f_(QOVFileCreate(4096, name_.c_str())) {
    if (!f_) throw std::runtime_error("QOVFileCreate failed");
  }
  ~StreamFile() {
    if (f_) QOVFileClose(f_);
  }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  QOVFile* get() const { return f_; }
  Bytes finish() {
    // The file must be aligned and closed before it is read. Clearing f_ then keeps the destructor
    // from closing it again.
    QOVFileByteAlign(f_);
    QOVFileClose(f_);
    f_ = nullptr;
    return readFile(name_);
  }

 private:
  TempDir dir_;
  std::string name_;
  QOVFile* f_;
};

}  // namespace

QuintVideo quintVideoFromRuns(const std::vector<QuintFrameRuns>& frames, bool version4) {
  HuffSet huff;
  for (int t = 0; t < 4; ++t)
    HuffInitStats(huff[t]);
  // Every frame starts with the recent values at 0, as the decoder's do.
  for (const QuintFrameRuns& runs : frames) {
    for (int t = 0; t < 4; ++t)
      HuffInitLasts(huff[t]);
    walkFrame(
        runs, version4, [&](int t, uint32_t v) { HuffAddStat(huff[t], v); },
        [](const QuintRun&) {});
  }

  QuintVideo video;
  {
    StreamFile trees;
    for (int t = 0; t < 4; ++t) {
      HuffSetOutput(huff[t], trees.get());
      const int32_t bytes = HuffStartEncode(huff[t]);
      if (bytes < 0) throw std::runtime_error("a tree cannot be built");
      video.reserved[t] = static_cast<uint32_t>(bytes);
    }
    video.treeData = trees.finish();
  }

  StreamFile stream;
  for (int t = 0; t < 4; ++t)
    HuffSetOutput(huff[t], stream.get());
  std::vector<uint64_t> ends;
  for (const QuintFrameRuns& runs : frames) {
    // The resets fall where they did while counting, so that the encoder meets the values the
    // trees were built from.
    for (int t = 0; t < 4; ++t)
      HuffInitLasts(huff[t]);
    walkFrame(
        runs, version4, [&](int t, uint32_t v) { HuffEncode(huff[t], v); },
        [&](const QuintRun& run) {
          // First bit 1: quadrant; else a second bit, 1 row pair, 0 plain.
          if (run.mode == QuintFullMode::Quadrant)
            QOVFilePutBits(stream.get(), 1, 1);
          else
            QOVFilePutBits(stream.get(), run.mode == QuintFullMode::RowPair ? 2 : 0, 2);
        });
    // Aligning before the position is noted lets the stream be cut between frames at whole bytes.
    QOVFileByteAlign(stream.get());
    ends.push_back(QOVFileGetPos(stream.get()));
  }
  const Bytes all = stream.finish();
  uint64_t from = 0;
  for (uint64_t end : ends) {
    video.frames.emplace_back(all.begin() + static_cast<ptrdiff_t>(from),
                              all.begin() + static_cast<ptrdiff_t>(end));
    from = end;
  }
  return video;
}

namespace {

struct BlockCode {
  QuintBlock type;
  uint8_t colour = 0;
  QuintFullMode mode = QuintFullMode::Plain;
  std::vector<uint16_t> values = {};

  // Colour and mode are stored once for a run, so blocks must agree on them where their type uses
  // them. Two-colour blocks may differ in colours, which travel with each block's values.
  bool sameRun(const BlockCode& o) const {
    return type == o.type && (type != QuintBlock::Solid || colour == o.colour) &&
           (type != QuintBlock::Full || mode == o.mode);
  }
};

uint16_t word(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(low | high << 8);
}

// Picks the first form that fits: unchanged since the previous picture, one colour, two colours,
// then full.
BlockCode codeBlock(const uint8_t p[16], const uint8_t* previous, bool version4) {
  if (previous && std::equal(p, p + 16, previous)) return {QuintBlock::Skip};
  const std::set<uint8_t> colours(p, p + 16);
  if (colours.size() == 1) return {QuintBlock::Solid, p[0]};
  if (colours.size() == 2) {
    // Mask bit i is set where pixel i has the larger colour: a block of 3 with a top row of 9
    // gives 0x0903 and 0x000F.
    const uint8_t low = *colours.begin(), high = *colours.rbegin();
    uint16_t mask = 0;
    for (int i = 0; i < 16; ++i)
      if (p[i] == high) mask = static_cast<uint16_t>(mask | 1u << i);
    return {QuintBlock::TwoColour, 0, QuintFullMode::Plain, {word(low, high), mask}};
  }
  auto at = [&](int y, int x) { return p[4 * y + x]; };
  BlockCode b{QuintBlock::Full};
  // A row is low(b), high(b), low(a), high(a), coded a then b.
  auto row = [&](int y) {
    // The right half of the row goes first: pixels 1, 2, 3, 4 give 0x0403 and then 0x0201.
    b.values.push_back(word(at(y, 2), at(y, 3)));
    b.values.push_back(word(at(y, 0), at(y, 1)));
  };
  bool quadrants = true;
  for (int qy = 0; qy < 4; qy += 2)
    for (int qx = 0; qx < 4; qx += 2)
      quadrants = quadrants && at(qy, qx) == at(qy, qx + 1) && at(qy, qx) == at(qy + 1, qx) &&
                  at(qy, qx) == at(qy + 1, qx + 1);
  const bool rowPairs = std::equal(p, p + 4, p + 4) && std::equal(p + 8, p + 12, p + 12);
  // Quadrants must be tested first, since a block of four flat quadrants has equal row pairs too.
  // They take 2 words, row pairs 4 and a plain block 8.
  if (version4 && quadrants) {
    b.mode = QuintFullMode::Quadrant;
    b.values = {word(at(0, 0), at(0, 2)), word(at(2, 0), at(2, 2))};
  } else if (version4 && rowPairs) {
    b.mode = QuintFullMode::RowPair;
    row(0);
    row(2);
  } else {
    for (int y = 0; y < 4; ++y)
      row(y);
  }
  return b;
}

}  // namespace

std::vector<QuintFrameRuns> quintRunsFromPictures(const std::vector<Bytes>& pictures,
                                                  uint32_t width, uint32_t height, bool version4) {
  if (width % 4 || height % 4) throw std::invalid_argument("sizes must be multiples of 4");
  std::vector<QuintFrameRuns> frames;
  // Points into the caller's list. It is null for the first picture, which therefore gets no
  // skipped blocks.
  const Bytes* previous = nullptr;
  for (const Bytes& picture : pictures) {
    if (picture.size() != size_t{width} * height) throw std::invalid_argument("picture size");
    std::vector<BlockCode> blocks;
    for (uint32_t by = 0; by < height / 4; ++by) {
      for (uint32_t bx = 0; bx < width / 4; ++bx) {
        uint8_t p[16], q[16];
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) {
            const size_t at = size_t{by * 4 + y} * width + bx * 4 + x;
            p[4 * y + x] = picture[at];
            if (previous) q[4 * y + x] = (*previous)[at];
          }
        }
        blocks.push_back(codeBlock(p, previous ? q : nullptr, version4));
      }
    }
    QuintFrameRuns runs;
    for (size_t i = 0; i < blocks.size();) {
      size_t j = i + 1;
      while (j < blocks.size() && blocks[j].sameRun(blocks[i]))
        ++j;
      // Runs on through the pieces, whose lengths add up to j - i, so each piece takes the values
      // of its own blocks.
      size_t at = i;
      for (uint32_t index : quintRunIndexes(static_cast<uint32_t>(j - i))) {
        QuintRun run{blocks[i].type, index, blocks[i].colour, blocks[i].mode, {}};
        for (uint32_t k = 0; k < quintRunLength(index); ++k, ++at)
          run.values.insert(run.values.end(), blocks[at].values.begin(), blocks[at].values.end());
        runs.push_back(std::move(run));
      }
      i = j;
    }
    frames.push_back(std::move(runs));
    previous = &picture;
  }
  return frames;
}

}  // namespace qovtest
