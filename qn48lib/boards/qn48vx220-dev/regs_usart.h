#pragma once
// USART, with its DMA channel at +0x100.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_USART {
  reg32 US_CR;    // 0x00 control
  reg32 US_MR;    // 0x04 mode
  reg32 US_IER;   // 0x08
  reg32 US_IDR;   // 0x0C
  reg32 US_IMR;   // 0x10
  reg32 US_CSR;   // 0x14 channel status
  reg32 US_RHR;   // 0x18 receive holding
  reg32 US_THR;   // 0x1C transmit holding
  reg32 US_BRGR;  // 0x20 baud rate generator
  reg32 US_RTOR;  // 0x24 receiver time-out
  reg32 US_TTGR;  // 0x28 transmitter timeguard
  reg_gap<0x14> gap2c;
  reg32 US_FIDI;  // 0x40
  reg32 US_NER;   // 0x44
  reg_gap<4> gap48;
  reg32 US_IF;    // 0x4C
  reg_gap<0xB0> gap50;
  reg32 US_RPR;   // 0x100 receive pointer
  reg32 US_RCR;   // 0x104 receive count
  reg32 US_TPR;   // 0x108 transmit pointer
  reg32 US_TCR;   // 0x10C transmit count
  reg32 US_RNPR;  // 0x110 receive next pointer
  reg32 US_RNCR;  // 0x114 receive next count
  reg32 US_TNPR;  // 0x118 transmit next pointer
  reg32 US_TNCR;  // 0x11C transmit next count
  reg32 US_PTCR;  // 0x120 DMA transfer control
  reg32 US_PTSR;  // 0x124 DMA transfer status
};
using QN48PS_USART = QN48S_USART *;

static_assert(offsetof(QN48S_USART, US_TTGR) == 0x28);
static_assert(offsetof(QN48S_USART, US_FIDI) == 0x40);
static_assert(offsetof(QN48S_USART, US_IF) == 0x4C);
static_assert(offsetof(QN48S_USART, US_RPR) == 0x100);
static_assert(offsetof(QN48S_USART, US_PTSR) == 0x124);

// US_CR (and DBGU_CR) bits.
inline constexpr uint32_t US_CR_RSTRX = 1u << 2;
inline constexpr uint32_t US_CR_RSTTX = 1u << 3;
inline constexpr uint32_t US_CR_RXEN = 1u << 4;
inline constexpr uint32_t US_CR_RXDIS = 1u << 5;
inline constexpr uint32_t US_CR_TXEN = 1u << 6;
inline constexpr uint32_t US_CR_TXDIS = 1u << 7;
// US_MR bits.
inline constexpr uint32_t US_MR_SYNC = 1u << 8;
inline constexpr uint32_t US_MR_OVER = 1u << 19;
// US_CSR (and DBGU_CSR) bits.
inline constexpr uint32_t US_CSR_RXRDY = 1u << 0;
inline constexpr uint32_t US_CSR_TXEMPTY = 1u << 9;
// US_PTCR (and DBGU_PTCR) bits.
inline constexpr uint32_t PDC_RXTEN = 1u << 0;
inline constexpr uint32_t PDC_RXTDIS = 1u << 1;
inline constexpr uint32_t PDC_TXTEN = 1u << 8;
inline constexpr uint32_t PDC_TXTDIS = 1u << 9;
