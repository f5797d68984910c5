#pragma once
// SDRAM controller.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_SDRAMC {
  reg32 SDRAMC_MR;  // 0x00 mode
  reg32 SDRAMC_TR;  // 0x04 refresh timer
  reg32 SDRAMC_CR;  // 0x08 configuration
};
using QN48PS_SDRAMC = QN48S_SDRAMC *;

static_assert(offsetof(QN48S_SDRAMC, SDRAMC_CR) == 0x08);

// SDRAMC_MR commands.
inline constexpr uint32_t SDRAMC_MODE_NORMAL = 0;
inline constexpr uint32_t SDRAMC_MODE_NOP = 1;
inline constexpr uint32_t SDRAMC_MODE_PRECHARGE = 2;
inline constexpr uint32_t SDRAMC_MODE_LOAD_MODE = 3;
inline constexpr uint32_t SDRAMC_MODE_AUTO_REFRESH = 4;
