// The SIMD converters: SSE2 (the x86-64 baseline) and AVX2.
#include "yuv/yuv_rows.h"

namespace qov::yuv {

const RowPairFn* sse2RowPairs() {
  return nullptr;
}
const RowPairFn* avx2RowPairs() {
  return nullptr;
}

}  // namespace qov::yuv
