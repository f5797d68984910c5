#pragma once
// Power management controller and clock generator.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_PMC {
  reg32 PMC_SCER;     // 0x00 system clock enable
  reg32 PMC_SCDR;     // 0x04 system clock disable
  reg32 PMC_SCSR;     // 0x08 system clock status
  reg_gap<4> gap0c;
  reg32 PMC_PCER;     // 0x10 peripheral clock enable (bit = identifier)
  reg32 PMC_PCDR;     // 0x14 peripheral clock disable
  reg32 PMC_PCSR;     // 0x18 peripheral clock status
  reg_gap<4> gap1c;
  reg32 CKGR_MOR;     // 0x20 main oscillator
  reg32 CKGR_MCFR;    // 0x24 main clock frequency
  reg32 CKGR_PLLAR;   // 0x28 PLL A
  reg32 CKGR_PLLBR;   // 0x2C PLL B (USB)
  reg32 PMC_MCKR;     // 0x30 master clock
  reg_gap<0x2C> gap34;
  reg32 PMC_IER;      // 0x60
  reg32 PMC_IDR;      // 0x64
  reg32 PMC_SR;       // 0x68 status
  reg32 PMC_IMR;      // 0x6C
};
using QN48PS_PMC = QN48S_PMC *;

static_assert(offsetof(QN48S_PMC, PMC_PCER) == 0x10);
static_assert(offsetof(QN48S_PMC, CKGR_MOR) == 0x20);
static_assert(offsetof(QN48S_PMC, PMC_MCKR) == 0x30);
static_assert(offsetof(QN48S_PMC, PMC_SR) == 0x68);

// PMC_SR bits.
inline constexpr uint32_t PMC_SR_MOSCS = 1u << 0;   // main oscillator stable
inline constexpr uint32_t PMC_SR_LOCKA = 1u << 1;   // PLL A locked
inline constexpr uint32_t PMC_SR_LOCKB = 1u << 2;   // PLL B locked
inline constexpr uint32_t PMC_SR_MCKRDY = 1u << 3;  // master clock ready
