#pragma once
// Periodic interval timer.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_PIT {
  reg32 PIT_MR;    // 0x00 mode: interval bits 19-0, enable bit 24, interrupt bit 25
  reg32 PIT_SR;    // 0x04 status: bit 0 interval elapsed
  reg32 PIT_PIVR;  // 0x08 intervals elapsed in bits 31-20; reading clears
  reg32 PIT_PIIR;  // 0x0C same without clearing
};
using QN48PS_PIT = QN48S_PIT *;

static_assert(offsetof(QN48S_PIT, PIT_PIVR) == 0x08);

inline constexpr uint32_t PIT_MR_PITEN = 1u << 24;
inline constexpr uint32_t PIT_MR_PITIEN = 1u << 25;
