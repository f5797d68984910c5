#pragma once
// Timer/counter channel.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_TC {
  reg32 TC_CCR;  // 0x00 channel control: clock enable 0, clock disable 1, software trigger 2
  reg32 TC_CMR;  // 0x04 mode: clock selection bits 2-0, counter reset on RC compare bit 14,
                 //      waveform mode bit 15
  reg_gap<8> gap08;
  reg32 TC_CV;   // 0x10 counter value
  reg32 TC_RA;   // 0x14
  reg32 TC_RB;   // 0x18
  reg32 TC_RC;   // 0x1C
  reg32 TC_SR;   // 0x20 status: bit 4 RC compare; reading clears
  reg32 TC_IER;  // 0x24
  reg32 TC_IDR;  // 0x28
  reg32 TC_IMR;  // 0x2C
};
using QN48PS_TC = QN48S_TC *;

static_assert(offsetof(QN48S_TC, TC_CV) == 0x10);
static_assert(offsetof(QN48S_TC, TC_RC) == 0x1C);
static_assert(offsetof(QN48S_TC, TC_SR) == 0x20);
static_assert(offsetof(QN48S_TC, TC_IMR) == 0x2C);

inline constexpr uint32_t TC_CCR_CLKEN = 1u << 0;
inline constexpr uint32_t TC_CCR_CLKDIS = 1u << 1;
inline constexpr uint32_t TC_CCR_SWTRG = 1u << 2;
inline constexpr uint32_t TC_CMR_CPCTRG = 1u << 14;
inline constexpr uint32_t TC_CMR_WAVE = 1u << 15;
inline constexpr uint32_t TC_SR_CPCS = 1u << 4;  // also the RC compare bit of IER/IDR/IMR
