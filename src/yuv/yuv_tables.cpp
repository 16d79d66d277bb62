#include "yuv/yuv_tables.h"

namespace qov::yuv {

namespace {

// C++ integer division truncates toward zero, as the tables are defined.
int16_t scaled(int32_t factor, int32_t value, int32_t divisor) {
  return static_cast<int16_t>(factor * value / divisor);
}

void build(Tables& t) {
  for (int32_t i = 0; i < 256; ++i) {
    t.blueFromCb[i] = scaled(66120, i - 128, 32768);
    t.redFromCr[i] = scaled(52291, i - 128, 32768);
    t.greenFromCb[i] = scaled(12827, 128 - i, 32768);
    t.greenFromCr[i] = scaled(26656, 128 - i, 32768);
    const int32_t above16 = i > 16 ? i - 16 : 0;
    t.lumaFast[i] = static_cast<int16_t>((4 * above16 * 19077) >> 16);
    t.lumaPlain[i] = static_cast<int16_t>((38146 * i - 593953) / 32768);
    t.greyFast[i] = clampByte(t.lumaFast[i]);
    t.greyPlain[i] = i <= 16 ? 0 : i >= 235 ? 255 : static_cast<uint8_t>(38329 * (i - 16) / 32768);
  }
}

}  // namespace

// A function-local static is built exactly once even when threads race to
// the first call; they all wait for the one build.
const Tables& tables() {
  static const Tables t = [] {
    Tables built{};
    build(built);
    return built;
  }();
  return t;
}

}  // namespace qov::yuv
