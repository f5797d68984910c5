#pragma once
// Multimedia-card interface, with its DMA channel at +0x100.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_MCI {
  reg32 MCI_CR;       // 0x00 control
  reg32 MCI_MR;       // 0x04 mode
  reg32 MCI_DTOR;     // 0x08 data time-out
  reg32 MCI_SDCR;     // 0x0C card slot and bus width
  reg32 MCI_ARGR;     // 0x10 command argument
  reg32 MCI_CMDR;     // 0x14 command
  reg_gap<0x8> gap18;
  reg32 MCI_RSPR[4];  // 0x20 response
  reg_gap<0x10> gap30;
  reg32 MCI_SR;       // 0x40 status
  reg32 MCI_IER;      // 0x44
  reg32 MCI_IDR;      // 0x48
  reg32 MCI_IMR;      // 0x4C
  reg_gap<0xB0> gap50;
  reg32 MCI_RPR;      // 0x100 receive pointer
  reg32 MCI_RCR;      // 0x104 receive count
  reg32 MCI_TPR;      // 0x108 transmit pointer
  reg32 MCI_TCR;      // 0x10C transmit count
  reg32 MCI_RNPR;     // 0x110 receive next pointer
  reg32 MCI_RNCR;     // 0x114 receive next count
  reg32 MCI_TNPR;     // 0x118 transmit next pointer
  reg32 MCI_TNCR;     // 0x11C transmit next count
  reg32 MCI_PTCR;     // 0x120 DMA transfer control
  reg32 MCI_PTSR;     // 0x124 DMA transfer status
};
using QN48PS_MCI = QN48S_MCI *;

static_assert(offsetof(QN48S_MCI, MCI_CMDR) == 0x14);
static_assert(offsetof(QN48S_MCI, MCI_RSPR) == 0x20);
static_assert(offsetof(QN48S_MCI, MCI_SR) == 0x40);
static_assert(offsetof(QN48S_MCI, MCI_IMR) == 0x4C);
static_assert(offsetof(QN48S_MCI, MCI_RPR) == 0x100);
static_assert(offsetof(QN48S_MCI, MCI_PTSR) == 0x124);

// MCI_CR bits.
inline constexpr uint32_t MCI_CR_MCIEN = 1u << 0;
inline constexpr uint32_t MCI_CR_MCIDIS = 1u << 1;
inline constexpr uint32_t MCI_CR_PWSDIS = 1u << 3;
inline constexpr uint32_t MCI_CR_SWRST = 1u << 7;
// MCI_MR fields.
inline constexpr uint32_t MCI_MR_CLKDIV = 0xFFu;
inline constexpr uint32_t MCI_MR_PDCMODE = 1u << 15;
inline constexpr unsigned MCI_MR_BLKLEN_SHIFT = 16;
// MCI_SDCR: 4-bit bus.
inline constexpr uint32_t MCI_SDCR_SDCBUS = 1u << 7;
// MCI_SR, MCI_IER, MCI_IDR and MCI_IMR bits.
inline constexpr uint32_t MCI_SR_CMDRDY = 1u << 0;
inline constexpr uint32_t MCI_SR_BLKE = 1u << 3;
inline constexpr uint32_t MCI_SR_DTIP = 1u << 4;
inline constexpr uint32_t MCI_SR_NOTBUSY = 1u << 5;
inline constexpr uint32_t MCI_SR_ENDRX = 1u << 6;
inline constexpr uint32_t MCI_SR_ENDTX = 1u << 7;
inline constexpr uint32_t MCI_SR_RXBUFF = 1u << 14;
inline constexpr uint32_t MCI_SR_RINDE = 1u << 16;
inline constexpr uint32_t MCI_SR_RDIRE = 1u << 17;
inline constexpr uint32_t MCI_SR_RCRCE = 1u << 18;
inline constexpr uint32_t MCI_SR_RENDE = 1u << 19;
inline constexpr uint32_t MCI_SR_RTOE = 1u << 20;
inline constexpr uint32_t MCI_SR_DCRCE = 1u << 21;
inline constexpr uint32_t MCI_SR_DTOE = 1u << 22;
inline constexpr uint32_t MCI_SR_OVRE = 1u << 30;
inline constexpr uint32_t MCI_SR_UNRE = 1u << 31;
