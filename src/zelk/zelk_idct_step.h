// The eight-point step of the Zelk inverse transform, written once for the
// plain transform and its vector twins. `Ops` works on `V` (a 32-bit word,
// or a vector of them, one block column or row per lane): add, sub and
// mulShift(k, x) = (k x x) >> 11, all wrapping modulo 2^32, the shift
// arithmetic. The header includes nothing, so that a file built for wider
// vectors draws no shared inline code from it.
#pragma once

namespace qov::zelk {

constexpr int kZelkA1 = 2896, kZelkA2 = 2217, kZelkA3 = 3784, kZelkA4 = -5352;

template <typename Ops, typename V>
inline void zelkIdctStep(const V s[8], V d[8]) {
  const V a0 = Ops::add(s[0], s[4]), a1 = Ops::sub(s[0], s[4]), a2 = Ops::add(s[2], s[6]);
  const V a3 = Ops::mulShift(kZelkA1, Ops::sub(s[2], s[6]));
  const V a4 = Ops::add(s[5], s[3]), a5 = Ops::sub(s[5], s[3]);
  const V a6 = Ops::add(s[1], s[7]), a7 = Ops::sub(s[1], s[7]);
  const V b0 = Ops::add(a4, a6), b1 = Ops::mulShift(kZelkA3, Ops::add(a5, a7));
  const V b2 = Ops::add(Ops::sub(Ops::mulShift(kZelkA4, a5), b0), b1);
  const V b3 = Ops::sub(Ops::mulShift(kZelkA1, Ops::sub(a6, a4)), b2);
  const V b4 = Ops::sub(Ops::add(Ops::mulShift(kZelkA2, a7), b3), b1);
  const V p = Ops::add(a0, a2), m = Ops::sub(a0, a2);
  const V q = Ops::sub(Ops::add(a1, a3), a2), r = Ops::add(Ops::sub(a1, a3), a2);
  d[0] = Ops::add(p, b0);
  d[1] = Ops::add(q, b2);
  d[2] = Ops::add(r, b3);
  d[3] = Ops::sub(m, b4);
  d[4] = Ops::add(m, b4);
  d[5] = Ops::sub(r, b3);
  d[6] = Ops::sub(q, b2);
  d[7] = Ops::sub(p, b0);
}

}  // namespace qov::zelk
