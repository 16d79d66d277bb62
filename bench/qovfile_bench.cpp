// QOVFile throughput: bit-field reads and writes of several widths, and large
// block reads against plain read() of the same file. Files live in a private
// temporary folder; the page cache is warm after the first pass, so the block
// figures compare the library's own overhead with the system call's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qovutil/qovfile.h"
#include "support/tempdir.h"

namespace {

constexpr int32_t kBuffer = 64000;  // the library's largest buffer size
// At 8 MiB the bit file holds 67108864 bits, which widths 1 and 32 divide evenly; widths 7 and 13
// each leave the last 4 bits unused.
constexpr uint32_t kBitFileBytes = 8u << 20;
constexpr uint32_t kBlockFileBytes = 64u << 20;
// One block is more than 16 times kBuffer, so a single request cannot be met from one buffer fill.
// The 64 MiB block file is exactly 64 such blocks.
constexpr uint32_t kBlock = 1u << 20;

qovtest::TempDir& folder() {
  static qovtest::TempDir dir;
  return dir;
}

// The generator has a fixed seed, so a file of a given size has the same bytes in every run and
// timings stay comparable.
std::string makeFile(const char* name, uint32_t bytes) {
  const std::string path = folder().file(name);
  std::vector<unsigned char> data(bytes);
  std::mt19937 rng(1);
  for (auto& b : data)
    b = static_cast<unsigned char>(rng());
  qovtest::writeFile(path, data);
  return path;
}

// The static is filled on the first call. Benchmarks fetch the path before their timed loop, so
// building the file is not measured, and repeated calls of a benchmark function reuse it.
const std::string& bitFile() {
  static const std::string path = makeFile("bits", kBitFileBytes);
  return path;
}

const std::string& blockFile() {
  static const std::string path = makeFile("blocks", kBlockFileBytes);
  return path;
}

// fields is the total over all iterations, not per pass. One pass at width 13 gives 5162220
// fields, or 67108860 bits; the byte figure rounds down to 8388607, while bits/s keeps the exact
// count.
void reportBits(benchmark::State& state, uint64_t fields, uint32_t width) {
  state.SetItemsProcessed(static_cast<int64_t>(fields));
  state.SetBytesProcessed(static_cast<int64_t>(fields * width / 8));
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(fields * width), benchmark::Counter::kIsRate);
}

void BM_GetBits(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const uint64_t fields = uint64_t{kBitFileBytes} * 8 / width;
  const std::string& path = bitFile();
  uint64_t total = 0;
  for (auto _ : state) {
    QOVFile* f = QOVFileOpen(kBuffer, path.c_str(), QOVFILE_READ);
    // The sum only gives the values read a use, and being unsigned it may wrap without harm.
    uint32_t sum = 0;
    for (uint64_t i = 0; i < fields; ++i)
      sum += QOVFileGetBits(f, width);
    benchmark::DoNotOptimize(sum);
    QOVFileClose(f);
    total += fields;
  }
  reportBits(state, total, width);
}
// Odd widths 7 and 13 make fields start at every bit offset within a byte and often straddle
// bytes; width 32 stays aligned throughout.
BENCHMARK(BM_GetBits)->Arg(1)->Arg(7)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_PutBits(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const uint64_t fields = uint64_t{kBitFileBytes} * 8 / width;
  const std::string path = folder().file("put");
  uint64_t total = 0;
  for (auto _ : state) {
    QOVFile* f = QOVFileCreate(kBuffer, path.c_str());
    // A cheap multiply-and-add sequence modulo 2^32 varies the fields at little cost to the loop.
    // It restarts with each file, so every pass writes the same values.
    uint32_t v = 0x9E3779B9u;
    for (uint64_t i = 0; i < fields; ++i) {
      QOVFilePutBits(f, v, width);
      v = v * 1664525u + 1013904223u;
    }
    // Closing stays inside the timed loop, so work put off until the close is counted too.
    QOVFileClose(f);
    total += fields;
  }
  reportBits(state, total, width);
}
BENCHMARK(BM_PutBits)->Arg(1)->Arg(7)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_QOVFileGetBlocks(benchmark::State& state) {
  const std::string& path = blockFile();
  std::vector<unsigned char> dest(kBlock);
  uint64_t bytes = 0;
  for (auto _ : state) {
    QOVFile* f = QOVFileOpen(kBuffer, path.c_str(), QOVFILE_READ);
    // A return of 0 ends the pass; shorter reads are still counted by their real length.
    while (const uint32_t n = QOVFileGet(f, dest.data(), kBlock))
      bytes += n;
    QOVFileClose(f);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_QOVFileGetBlocks)->Unit(benchmark::kMillisecond);

void BM_PosixReadBlocks(benchmark::State& state) {
  const std::string& path = blockFile();
  std::vector<unsigned char> dest(kBlock);
  uint64_t bytes = 0;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A length of 0 extends the sequential hint to the end of the file.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The count must be signed: read() gives 0 at the end of the file and -1 on an error, and both
    // have to stop the loop.
    ssize_t n;
    while ((n = read(fd, dest.data(), kBlock)) > 0)
      bytes += static_cast<uint64_t>(n);
    close(fd);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PosixReadBlocks)->Unit(benchmark::kMillisecond);

// Byte reads through the buffer, the common path of the file readers.
void BM_Get8(benchmark::State& state) {
  const std::string& path = bitFile();
  uint64_t bytes = 0;
  for (auto _ : state) {
    QOVFile* f = QOVFileOpen(kBuffer, path.c_str(), QOVFILE_READ);
    uint32_t sum = 0;
    // The count is fixed by the file's known size, giving 8388608 calls per pass with no
    // end-of-file test in the loop.
    for (uint32_t i = 0; i < kBitFileBytes; ++i)
      sum += QOVFileGet8(f);
    benchmark::DoNotOptimize(sum);
    QOVFileClose(f);
    bytes += kBitFileBytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Get8)->Unit(benchmark::kMillisecond);

}  // namespace
