#pragma once
// Real-time timer.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_RTTC {
  reg32 RTTC_RTMR;  // 0x00 mode: prescaler bits 15-0, ALMIEN 16, RTTINCIEN 17, RTTRST 18
  reg32 RTTC_RTAR;  // 0x04 alarm
  reg32 RTTC_RTVR;  // 0x08 value
  reg32 RTTC_RTSR;  // 0x0C status: bit 0 alarm, bit 1 increment; reading clears
};
using QN48PS_RTTC = QN48S_RTTC *;

static_assert(offsetof(QN48S_RTTC, RTTC_RTSR) == 0x0C);

inline constexpr uint32_t RTTC_RTMR_ALMIEN = 1u << 16;
inline constexpr uint32_t RTTC_RTMR_RTTINCIEN = 1u << 17;
inline constexpr uint32_t RTTC_RTMR_RTTRST = 1u << 18;
