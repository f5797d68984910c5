#pragma once
// Two-wire interface (master mode).
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_TWI {
  reg32 TWI_CR;    // 0x00 control
  reg32 TWI_MMR;   // 0x04 master mode
  reg_gap<4> gap08;
  reg32 TWI_IADR;  // 0x0C internal address
  reg32 TWI_CWGR;  // 0x10 clock waveform generator
  reg_gap<0xC> gap14;
  reg32 TWI_SR;    // 0x20 status; reading clears NACK
  reg32 TWI_IER;   // 0x24
  reg32 TWI_IDR;   // 0x28
  reg32 TWI_IMR;   // 0x2C
  reg32 TWI_RHR;   // 0x30 receive holding
  reg32 TWI_THR;   // 0x34 transmit holding
};
using QN48PS_TWI = QN48S_TWI *;

static_assert(offsetof(QN48S_TWI, TWI_MMR) == 0x04);
static_assert(offsetof(QN48S_TWI, TWI_IADR) == 0x0C);
static_assert(offsetof(QN48S_TWI, TWI_CWGR) == 0x10);
static_assert(offsetof(QN48S_TWI, TWI_SR) == 0x20);
static_assert(offsetof(QN48S_TWI, TWI_IMR) == 0x2C);
static_assert(offsetof(QN48S_TWI, TWI_THR) == 0x34);

// TWI_CR bits.
inline constexpr uint32_t TWI_CR_START = 1u << 0;
inline constexpr uint32_t TWI_CR_STOP = 1u << 1;
inline constexpr uint32_t TWI_CR_MSEN = 1u << 2;
inline constexpr uint32_t TWI_CR_SWRST = 1u << 7;
// TWI_MMR fields.
inline constexpr unsigned TWI_MMR_IADRSZ_SHIFT = 8;
inline constexpr uint32_t TWI_MMR_MREAD = 1u << 12;
inline constexpr unsigned TWI_MMR_DADR_SHIFT = 16;
// TWI_CWGR fields.
inline constexpr unsigned TWI_CWGR_CHDIV_SHIFT = 8;
inline constexpr unsigned TWI_CWGR_CKDIV_SHIFT = 16;
// TWI_SR, TWI_IER, TWI_IDR and TWI_IMR bits.
inline constexpr uint32_t TWI_SR_TXCOMP = 1u << 0;
inline constexpr uint32_t TWI_SR_RXRDY = 1u << 1;
inline constexpr uint32_t TWI_SR_TXRDY = 1u << 2;
inline constexpr uint32_t TWI_SR_NACK = 1u << 8;
