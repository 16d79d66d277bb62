// One 8x8 block of a Zelk plane: the ten block kinds, run painting along 16
// fixed paths, the scaled 16x16 block, coefficient and residue coding.
#pragma once

#include <cstdint>

#include "zelk/zelk_bundles.h"

namespace qov::zelk {

enum ZelkBlockType : uint32_t {
  kZelkSkip = 0,
  kZelkScaled = 1,
  kZelkMotion = 2,
  kZelkRun = 3,
  kZelkResidue = 4,
  kZelkIntra = 5,
  kZelkFill = 6,
  kZelkInter = 7,
  kZelkPattern = 8,
  kZelkRaw = 9,
};

// Decodes the block of `type` whose top-left pixel is (bx, by) in band
// by / 8; returns the block columns it took (2 for the scaled type, else 1).
// Motion that points outside the previous plane is clamped into it; runs
// past the 64th pixel stop there; a scaled block that would reach past the
// plane's last block column or band writes nothing. Nothing is read or
// written outside the planes.
uint32_t zelkDecodeBlock(ZelkPlaneDecoder& d, uint32_t type, uint32_t bx, uint32_t by);

// Run painting paths and the coefficient scan, row x 8 + column.
extern const uint8_t kZelkRunPaths[16][64];
extern const uint8_t kZelkScan[64];

}  // namespace qov::zelk
