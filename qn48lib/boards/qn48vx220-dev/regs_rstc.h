#pragma once
// Reset controller. Writes to RSTC_RCR and RSTC_RMR need RSTC_KEY in bits 31-24.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_RSTC {
  reg32 RSTC_RCR;  // 0x00 command: bit 3 asserts the external reset line
  reg32 RSTC_RSR;  // 0x04 status: bit 16 level of the external reset line
  reg32 RSTC_RMR;  // 0x08 mode: external reset length in bits 11-8
};
using QN48PS_RSTC = QN48S_RSTC *;

static_assert(offsetof(QN48S_RSTC, RSTC_RMR) == 0x08);

inline constexpr uint32_t RSTC_KEY = 0xA5000000;
inline constexpr uint32_t RSTC_KEY_MASK = 0xFF000000;
inline constexpr uint32_t RSTC_RCR_EXTRST = 1u << 3;
inline constexpr uint32_t RSTC_RSR_NRSTL = 1u << 16;
inline constexpr uint32_t RSTC_RMR_ERSTL_SHIFT = 8;
inline constexpr uint32_t RSTC_RMR_ERSTL = 0xFu << RSTC_RMR_ERSTL_SHIFT;
