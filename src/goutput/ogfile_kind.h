// Which kind of output an extension and a frame depth make.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qov::goutput {

// The OGFILE_KIND_* for an extension (with its '.', any ASCII case; "" for a
// name without one) and frames of 8 bits (eightBit) or 32 bits, or nothing
// when that output is not supported. Extensions must match exactly: ".jpeg"
// and ".tiff" are not recognised.
std::optional<uint32_t> chooseKind(std::string_view extension, bool eightBit);

// Bits per pixel of the images a still kind hands to the image layer.
uint32_t stillBits(uint32_t kind, bool eightBit);

}  // namespace qov::goutput
