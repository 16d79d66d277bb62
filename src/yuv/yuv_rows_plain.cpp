// The converters without SIMD: the plain ones with the plain tables, and the
// fast converters' plain twin with the fast tables.
#include "yuv/yuv_rows.h"

namespace qov::yuv {

namespace {

template <uint32_t kOpts>
struct PlainRows {
  static void run(const RowPair& job) { convertSpan<kOpts>(job, 0, job.count, plainTableSet()); }
};

template <uint32_t kOpts>
struct FastScalarRows {
  static void run(const RowPair& job) { convertSpan<kOpts>(job, 0, job.count, fastTableSet()); }
};

constexpr RowPairTable kPlainRows = makeRowPairTable<PlainRows>();
constexpr RowPairTable kFastScalarRows = makeRowPairTable<FastScalarRows>();

}  // namespace

const RowPairFn* plainRowPairs() {
  return kPlainRows.data();
}
const RowPairFn* fastScalarRowPairs() {
  return kFastScalarRows.data();
}

}  // namespace qov::yuv
