#pragma once
// SPI controller, with its DMA channel at +0x100.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_SPI {
  reg32 SPI_CR;      // 0x00 control
  reg32 SPI_MR;      // 0x04 mode
  reg32 SPI_RDR;     // 0x08 receive data
  reg32 SPI_TDR;     // 0x0C transmit data
  reg32 SPI_SR;      // 0x10 status
  reg32 SPI_IER;     // 0x14
  reg32 SPI_IDR;     // 0x18
  reg32 SPI_IMR;     // 0x1C
  reg_gap<0x10> gap20;
  reg32 SPI_CSR[4];  // 0x30 chip select 0 to 3
  reg_gap<0xC0> gap40;
  reg32 SPI_RPR;     // 0x100 receive pointer
  reg32 SPI_RCR;     // 0x104 receive count
  reg32 SPI_TPR;     // 0x108 transmit pointer
  reg32 SPI_TCR;     // 0x10C transmit count
  reg32 SPI_RNPR;    // 0x110 receive next pointer
  reg32 SPI_RNCR;    // 0x114 receive next count
  reg32 SPI_TNPR;    // 0x118 transmit next pointer
  reg32 SPI_TNCR;    // 0x11C transmit next count
  reg32 SPI_PTCR;    // 0x120 DMA transfer control
  reg32 SPI_PTSR;    // 0x124 DMA transfer status
};
using QN48PS_SPI = QN48S_SPI *;

static_assert(offsetof(QN48S_SPI, SPI_SR) == 0x10);
static_assert(offsetof(QN48S_SPI, SPI_IMR) == 0x1C);
static_assert(offsetof(QN48S_SPI, SPI_CSR) == 0x30);
static_assert(offsetof(QN48S_SPI, SPI_RPR) == 0x100);
static_assert(offsetof(QN48S_SPI, SPI_PTSR) == 0x124);

// SPI_CR bits.
inline constexpr uint32_t SPI_CR_SPIEN = 1u << 0;
inline constexpr uint32_t SPI_CR_SWRST = 1u << 7;
// SPI_MR bits and fields.
inline constexpr uint32_t SPI_MR_MSTR = 1u << 0;
inline constexpr uint32_t SPI_MR_MODFDIS = 1u << 4;
inline constexpr unsigned SPI_MR_PCS_SHIFT = 16;
inline constexpr uint32_t SPI_MR_PCS = 0xFu << SPI_MR_PCS_SHIFT;
// SPI_SR, SPI_IER, SPI_IDR and SPI_IMR: both receive counts have reached 0.
inline constexpr uint32_t SPI_SR_RXBUFF = 1u << 6;
