// The CFI query table of the NOR flash, built from its settings as the CFI standard lays
// it out: "QRY", command sets, voltages, time-outs, geometry and one descriptor per erase
// region, then the primary extended table.
#pragma once

#include <array>
#include <cstdint>

#include "board/nor_config.h"

namespace qn48sim {

// By CFI offset; the query answers offset (word address & 0xFF).
using CfiTable = std::array<std::uint8_t, 256>;

inline constexpr std::uint16_t cfi_amd_code = 2, cfi_intel_code = 1;
inline constexpr std::uint8_t cfi_extended_table = 0x40;

CfiTable cfi_table(const NorConfig& config);

}  // namespace qn48sim
