#pragma once
// Static memory controller: four timing registers per chip select.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_SMC_CS {
  reg32 SMC_SETUP;  // +0x0
  reg32 SMC_PULSE;  // +0x4
  reg32 SMC_CYCLE;  // +0x8
  reg32 SMC_MODE;   // +0xC
};

struct QN48S_SMC {
  QN48S_SMC_CS SMC_CS[8];  // chip select n at 0x10 * n
};
using QN48PS_SMC = QN48S_SMC *;

static_assert(sizeof(QN48S_SMC_CS) == 0x10);
static_assert(offsetof(QN48S_SMC, SMC_CS[3]) == 0x30);

// SMC_MODE data bus width.
inline constexpr uint32_t SMC_MODE_DBW_16 = 0x1000;
inline constexpr uint32_t SMC_MODE_DBW_32 = 0x2000;
