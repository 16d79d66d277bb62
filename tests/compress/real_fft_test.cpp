// The transforms against their defining sums, computed in double precision,
// for every size the sound codec uses and the small ones; round trips; the
// tables in the caller's arrays.
#include "compress/real_fft.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using qov::compress::RealDCT;
using qov::compress::RealDFT;
using qov::compress::RealFFTKernels;
using qov::compress::RealFFTSetKernels;

// Runs a check with each choice of kernels: the fastest the processor has,
// SSE2 and the plain twins.
void withEveryKernel(const std::function<void()>& check) {
  // The kernel choice is a setting that outlasts the call which makes it, so check needs no
  // parameter: each pass sets it and then runs the same code. The trace adds the kernel's name to
  // every failure inside.
  const std::pair<RealFFTKernels, const char*> kernels[] = {
      {RealFFTKernels::kBest, "best kernels"},
      {RealFFTKernels::kSse2, "SSE2 kernels"},
      {RealFFTKernels::kPlain, "plain kernels"}};
  for (const auto& [k, name] : kernels) {
    SCOPED_TRACE(name);
    RealFFTSetKernels(k);
    check();
  }
  // Puts the fastest kernels back for tests that do not use this wrapper. A failed ASSERT inside
  // check returns only from check itself, so the remaining kernels still run and this line is
  // still reached.
  RealFFTSetKernels(RealFFTKernels::kBest);
}

constexpr double kPi = std::numbers::pi;

// Work arrays sized exactly for the largest need of size n, so that a table
// written past its room lands outside the allocation.
struct Work {
  // For n = 2048 this gives 2 + 32 = 34 ints and 2560 floats. The floats hold a first table of n /
  // 4 = 512 entries and, for the cosine transform, a second of n = 2048. The zeros in ip record no
  // table as built, so the first call has to make what it needs.
  explicit Work(int n) : ip(2 + static_cast<int>(std::ceil(std::sqrt(n / 2.0))), 0), w(5 * n / 4) {}
  std::vector<int> ip;
  std::vector<float> w;
};

std::vector<float> noise(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x)
    v = u(rng);
  return x;
}

// Single-precision accuracy: the usual FFT error bound, a few units of
// rounding per stage times the input's energy.
double tolerance(const std::vector<float>& x) {
  // Summed in double so the bound itself adds no noticeable rounding. Uniform noise of 1024 values
  // has energy near 1024 / 3, which gives 2 x 1.19e-7 x 10 x 18.5, or about 4.4e-5.
  double energy = 0;
  for (float v : x)
    energy += double{v} * v;
  return 2.0 * FLT_EPSILON * std::log2(static_cast<double>(x.size())) * std::sqrt(energy);
}

// Returns the packed layout of the transform. The sine sums of bins 0 and n / 2 are zero, so the
// real part of bin n / 2 takes the free slot out[1], and every other bin k fills out[2k] and
// out[2k + 1]. A unit at index 1 with n = 4 gives {1, -1, 0, 1}.
std::vector<double> dftForwardSum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  for (int k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int j = 0; j < n; ++j) {
      // Whole turns are dropped in integers before the division, so the angle stays below 2 pi and
      // large products lose no precision.
      const double angle = 2 * kPi * (static_cast<long long>(j) * k % n) / n;
      re += x[j] * std::cos(angle);
      im += x[j] * std::sin(angle);
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

std::vector<double> dftBackwardSum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    // Slots 0 and 1 hold the real bins 0 and n / 2, the latter alternating in sign with k. They
    // count half because they have no mirrored partner as the other bins do; with this weight a
    // forward and a backward pass multiply the input by n / 2.
    double s = (x[0] + x[1] * ((k % 2) ? -1.0 : 1.0)) / 2;
    for (int j = 1; j < n / 2; ++j) {
      const double angle = 2 * kPi * (static_cast<long long>(j) * k % n) / n;
      s += x[2 * j] * std::cos(angle) + x[2 * j + 1] * std::sin(angle);
    }
    out[k] = s;
  }
  return out;
}

// Here k is the frequency and j + 0.5 the sample position, so this sum goes from samples to
// coefficients. Eight ones give 8 at k = 0 and cancel everywhere else.
std::vector<double> dctBackwardSum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int j = 0; j < n; ++j)
      s += x[j] * std::cos(kPi * (j + 0.5) * k / n);
    out[k] = s;
  }
  return out;
}

// The roles are swapped: j is the frequency and k + 0.5 the position. Coefficient 0 enters with
// full weight, which is why a round trip must halve it first.
std::vector<double> dctForwardSum(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int j = 0; j < n; ++j)
      s += x[j] * std::cos(kPi * j * (k + 0.5) / n);
    out[k] = s;
  }
  return out;
}

using Transform = void (*)(int, int, float*, int*, float*);

struct SumCase {
  const char* name;
  Transform transform;
  int direction;
  std::vector<double> (*sum)(const std::vector<float>&);
};

const SumCase kSumCases[] = {
    {"RealDFT +1", RealDFT, 1, dftForwardSum},
    {"RealDFT -1", RealDFT, -1, dftBackwardSum},
    {"RealDCT -1", RealDCT, -1, dctBackwardSum},
    {"RealDCT +1", RealDCT, 1, dctForwardSum},
};

const int kSizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

TEST(RealTransforms, AgreeWithTheDefiningSums) {
  withEveryKernel([] {
    for (const SumCase& c : kSumCases) {
      for (int n : kSizes) {
        SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
        const std::vector<float> x = noise(n, static_cast<unsigned>(n));
        // The transform overwrites its array, so x is kept unchanged for the defining sum.
        std::vector<float> a = x;
        // Fresh arrays for each size, so no call can lean on tables left by an earlier one.
        Work work(n);
        c.transform(n, c.direction, a.data(), work.ip.data(), work.w.data());
        const std::vector<double> expected = c.sum(x);
        const double tol = tolerance(x);
        for (int k = 0; k < n; ++k)
          ASSERT_NEAR(a[k], expected[k], tol) << "k=" << k;
      }
    }
  });
}

// Forward, then (for the cosine transform) a[0] halved, then backward.
TEST(RealTransforms, RoundTripsGiveHalfTheSizeTimesTheInput) {
  withEveryKernel([] {
    for (bool cosine : {false, true}) {
      for (int n : kSizes) {
        SCOPED_TRACE(testing::Message() << (cosine ? "RealDCT" : "RealDFT") << " n=" << n);
        const std::vector<float> x = noise(n, 77u + n);
        std::vector<float> a = x;
        Work work(n);
        if (cosine) {
          // Direction -1 comes first for the cosine transform, since that is the one that turns
          // samples into coefficients.
          RealDCT(n, -1, a.data(), work.ip.data(), work.w.data());
          a[0] *= 0.5f;
          RealDCT(n, 1, a.data(), work.ip.data(), work.w.data());
        } else {
          RealDFT(n, 1, a.data(), work.ip.data(), work.w.data());
          RealDFT(n, -1, a.data(), work.ip.data(), work.w.data());
        }
        // The result is n / 2 times the input, so the allowed error grows by the same factor.
        const double tol = tolerance(x) * n / 2;
        for (int k = 0; k < n; ++k)
          ASSERT_NEAR(a[k], x[k] * n / 2.0, tol) << "k=" << k;
      }
    }
  });
}

TEST(RealTransforms, SmallCasesWorkedByHand) {
  // The cosine and sine of 45 degrees. In the dft8 case, bins 1, 2 and 3 of a unit at index 1 lie
  // at 45, 90 and 135 degrees, giving the pairs (r, r), (0, 1) and (-r, r).
  const float r = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Transform transform;
    int direction;
    std::vector<float> input, expected;
  };
  const Case cases[] = {
      {"dft4 unit at 0", RealDFT, 1, {1, 0, 0, 0}, {1, 1, 1, 0}},
      {"dft4 unit at 1: I(1) is +sin", RealDFT, 1, {0, 1, 0, 0}, {1, -1, 0, 1}},
      {"dft8 unit at 1", RealDFT, 1, {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, r, r, 0, 1, -r, r}},
      {"any direction >= 0 is forward", RealDFT, 7, {0, 1, 0, 0}, {1, -1, 0, 1}},
      {"dft4 backward of bin 1", RealDFT, -1, {0, 0, 0, 1}, {0, 1, 0, -1}},
      {"dct8 +1 of a unit first value",
       RealDCT,
       1,
       {1, 0, 0, 0, 0, 0, 0, 0},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"dct8 -1 of all ones", RealDCT, -1, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
      {"dct4 -1 of all ones, any negative direction", RealDCT, -5, {1, 1, 1, 1}, {4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.input.size());
    std::vector<float> a = c.input;
    Work work(n);
    c.transform(n, c.direction, a.data(), work.ip.data(), work.w.data());
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(a[k], c.expected[k], 1e-6) << "k=" << k;
  }
}

TEST(RealTransforms, LargeCosineEdgeCases) {
  for (int n : {512, 2048, 4096}) {
    SCOPED_TRACE(n);
    Work work(n);
    std::vector<float> a(n, 0.0f);
    // Coefficient 0 alone is a constant 1 at every position. Transforming those n ones back sums
    // them to n in a[0] and cancels them elsewhere, so both calls have exact answers without a
    // slow sum.
    a[0] = 1;
    RealDCT(n, 1, a.data(), work.ip.data(), work.w.data());
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(a[k], 1.0f, 1e-5) << k;
    RealDCT(n, -1, a.data(), work.ip.data(), work.w.data());
    EXPECT_NEAR(a[0], n, n * 1e-6);
    for (int k = 1; k < n; ++k)
      ASSERT_NEAR(a[k], 0.0f, 1e-3) << k;
  }
}

// Tables built for a larger size or by the other transform serve later calls
// untouched; a call rebuilds only the table its size lacks.
TEST(RealTransforms, TablesAreBuiltOnlyWhenTheSizeLacksThem) {
  Work work(2048);
  int* ip = work.ip.data();
  float* w = work.w.data();
  std::vector<float> a = noise(2048, 5);
  RealDFT(2048, 1, a.data(), ip, w);
  // ip[0] and ip[1] record the sizes of the two tables, each n / 4 = 512 after a Fourier call of
  // 2048.
  EXPECT_EQ(ip[0], 512);
  EXPECT_EQ(ip[1], 512);

  // Both tables together, 512 + 512 floats, saved to show that the smaller backward call leaves
  // them alone.
  const std::vector<float> afterDft(work.w.begin(), work.w.begin() + 1024);
  a = noise(1024, 6);
  RealDFT(1024, -1, a.data(), ip, w);
  EXPECT_EQ(ip[0], 512);
  EXPECT_EQ(ip[1], 512);
  EXPECT_EQ(0, std::memcmp(afterDft.data(), w, afterDft.size() * sizeof(float)));

  a = noise(2048, 7);
  RealDCT(2048, -1, a.data(), ip, w);
  EXPECT_EQ(ip[0], 512);
  EXPECT_EQ(ip[1], 2048);
  // The cosine call needs a second table of 2048 entries and replaces the one of 512, so only the
  // first 512 floats can still be compared.
  EXPECT_EQ(0, std::memcmp(afterDft.data(), w, 512 * sizeof(float)));
}

// One pair of arrays serving both transforms and several sizes in any order
// still gives the defining sums.
TEST(RealTransforms, SharedArraysServeEveryOrderOfCalls) {
  struct Call {
    bool cosine;
    int n, direction;
  };
  // Sizes rise and fall while the transforms alternate, so a call may find no tables, tables
  // larger than it needs (512 after 2048) or tables too small (2048 after 1024).
  const Call calls[] = {{false, 64, 1},  {true, 1024, -1}, {false, 2048, 1}, {false, 512, -1},
                        {true, 256, 1},  {false, 4096, 1}, {true, 4096, -1}, {false, 8, 1},
                        {true, 2048, 1}, {false, 1024, -1}};
  withEveryKernel([&calls] {
    // Made once per kernel choice and shared by the whole sequence, so it is sized for the largest
    // call, 4096.
    Work work(4096);
    unsigned seed = 1;
    for (const Call& c : calls) {
      SCOPED_TRACE(testing::Message()
                   << (c.cosine ? "RealDCT " : "RealDFT ") << c.n << " " << c.direction);
      const std::vector<float> x = noise(c.n, ++seed);
      std::vector<float> a = x;
      (c.cosine ? RealDCT : RealDFT)(c.n, c.direction, a.data(), work.ip.data(), work.w.data());
      const std::vector<double> expected =
          c.cosine ? (c.direction < 0 ? dctBackwardSum(x) : dctForwardSum(x))
                   : (c.direction < 0 ? dftBackwardSum(x) : dftForwardSum(x));
      const double tol = tolerance(x);
      for (int k = 0; k < c.n; ++k)
        ASSERT_NEAR(a[k], expected[k], tol) << "k=" << k;
    }
  });
}

}  // namespace
