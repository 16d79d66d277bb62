// The Zelk video's 8x8 integer inverse transform with the dequantisation
// folded into its column pass. All arithmetic wraps modulo 2^32 (done in
// unsigned words), shifts right are arithmetic, as the format's 32-bit
// integer transform defines them.
#pragma once

#include <cstdint>

namespace qov::zelk {

// Dequantisation rows: 16 quantiser indexes of 64 entries in natural order.
enum class ZelkQuant { kIntra, kInter };
const int32_t* zelkDequantRow(ZelkQuant table, uint32_t q);

// `coeffs` in natural order (row x 8 + column), `quant` a row of the tables;
// `out` receives the 64 outputs in natural order. A column whose rows 1-7
// are all 0 gives its dequantised row 0 entry in all eight rows.
void zelkIdct(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]);

// The same transform with SSE2 (x86-64 only) and with AVX2 (x86-64
// processors that have it), byte for byte.
void zelkIdctSse2(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]);
void zelkIdctAvx2(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]);

// The decoder picks one with its block kernels (zelk_block_kernels.h).
using ZelkIdctFn = void (*)(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]);

}  // namespace qov::zelk
