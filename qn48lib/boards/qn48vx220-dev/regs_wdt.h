#pragma once
// Watchdog timer.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_WDT {
  reg32 WDT_CR;  // 0x00 control
  reg32 WDT_MR;  // 0x04 mode (write once)
  reg32 WDT_SR;  // 0x08 status
};
using QN48PS_WDT = QN48S_WDT *;

static_assert(offsetof(QN48S_WDT, WDT_MR) == 0x04);

inline constexpr uint32_t WDT_MR_WDDIS = 1u << 15;  // watchdog disabled
