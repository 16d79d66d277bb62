// Replays a fuzz target's corpus as an ordinary test: every file of the corpus
// folder, its prefixes (every one in the first 256 bytes, then a sample), and
// a fixed set of byte-flipped copies. A crash or sanitizer report fails the test; the
// target itself decides what a clean failure looks like.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run(const std::vector<uint8_t>& bytes) {
  // Copy into an exactly sized heap block so that over-reads hit the
  // sanitizer's redzone.
  std::vector<uint8_t> exact(bytes);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [mutations]\n", argv[0]);
    return 2;
  }
  const int mutations = argc > 2 ? std::atoi(argv[2]) : 300;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(argv[1], ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", argv[1]);
    return 1;
  }
  std::sort(files.begin(), files.end());
  run({});
  std::mt19937 rng(12345);
  size_t runs = 1;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    run(bytes);
    const size_t n = bytes.size();
    // Every cut inside the first 256 bytes (where headers live), then 256
    // cuts spread over the rest.
    const size_t step = n <= 512 ? 1 : (n - 256) / 256;
    for (size_t len = 0; len < n; len += len < 256 ? 1 : step) {
      run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len));
      ++runs;
    }
    for (int m = 0; m < mutations && n > 0; ++m) {
      std::vector<uint8_t> copy(bytes);
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) {
        size_t at = rng() % n;
        // Prefer the front of the file, where headers live.
        if (rng() % 2) at = rng() % std::min<size_t>(n, 1024);
        switch (rng() % 4) {
          case 0:
            copy[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            copy[at] = 0xFF;
            break;
          case 2:
            copy[at] = 0x00;
            break;
          default:
            copy[at] = static_cast<uint8_t>(rng());
            break;
        }
      }
      run(copy);
      ++runs;
    }
  }
  std::printf("%zu files, %zu runs\n", files.size(), runs);
  return 0;
}
