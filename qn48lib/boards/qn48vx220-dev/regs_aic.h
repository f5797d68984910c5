#pragma once
// Advanced interrupt controller.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_AIC {
  reg32 AIC_SMR[32];  // 0x000 source mode: bits 2-0 priority, bits 6-5 trigger
  reg32 AIC_SVR[32];  // 0x080 source vector (handler address)
  reg32 AIC_IVR;      // 0x100 active handler; reading starts the service
  reg32 AIC_FVR;      // 0x104
  reg32 AIC_ISR;      // 0x108 current source number
  reg32 AIC_IPR;      // 0x10C pending sources
  reg32 AIC_IMR;      // 0x110 enabled sources
  reg32 AIC_CISR;     // 0x114 core interrupt status
  reg_gap<8> gap118;
  reg32 AIC_IECR;     // 0x120 enable
  reg32 AIC_IDCR;     // 0x124 disable
  reg32 AIC_ICCR;     // 0x128 clear pending
  reg32 AIC_ISCR;     // 0x12C set pending
  reg32 AIC_EOICR;    // 0x130 end of interrupt
  reg32 AIC_SPU;      // 0x134 spurious vector
  reg32 AIC_DCR;      // 0x138 debug control
};
using QN48PS_AIC = QN48S_AIC *;

static_assert(offsetof(QN48S_AIC, AIC_SVR) == 0x80);
static_assert(offsetof(QN48S_AIC, AIC_IVR) == 0x100);
static_assert(offsetof(QN48S_AIC, AIC_IECR) == 0x120);
static_assert(offsetof(QN48S_AIC, AIC_EOICR) == 0x130);
static_assert(offsetof(QN48S_AIC, AIC_SPU) == 0x134);
static_assert(offsetof(QN48S_AIC, AIC_DCR) == 0x138);

// Number of interrupt sources.
inline constexpr unsigned AIC_SOURCES = 32;
