#pragma once
// Debug unit: the console port. Its first nine registers match a USART's.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_DBGU {
  reg32 DBGU_CR;    // 0x00 control (bits as US_CR)
  reg32 DBGU_MR;    // 0x04 mode
  reg32 DBGU_IER;   // 0x08
  reg32 DBGU_IDR;   // 0x0C
  reg32 DBGU_IMR;   // 0x10
  reg32 DBGU_CSR;   // 0x14 status: bit 0 receiver ready, bit 9 transmitter empty
  reg32 DBGU_RHR;   // 0x18
  reg32 DBGU_THR;   // 0x1C
  reg32 DBGU_BRGR;  // 0x20
  reg_gap<0x1C> gap24;
  reg32 DBGU_CIDR;  // 0x40 chip identification
  reg32 DBGU_EXID;  // 0x44
  reg32 DBGU_FNR;   // 0x48
  reg_gap<0xB4> gap4c;
  reg32 DBGU_RPR;   // 0x100 DMA channel
  reg32 DBGU_RCR;
  reg32 DBGU_TPR;
  reg32 DBGU_TCR;
  reg32 DBGU_RNPR;
  reg32 DBGU_RNCR;
  reg32 DBGU_TNPR;
  reg32 DBGU_TNCR;
  reg32 DBGU_PTCR;  // 0x120 DMA transfer control
  reg32 DBGU_PTSR;  // 0x124
};
using QN48PS_DBGU = QN48S_DBGU *;

static_assert(offsetof(QN48S_DBGU, DBGU_CSR) == 0x14);
static_assert(offsetof(QN48S_DBGU, DBGU_BRGR) == 0x20);
static_assert(offsetof(QN48S_DBGU, DBGU_CIDR) == 0x40);
static_assert(offsetof(QN48S_DBGU, DBGU_RPR) == 0x100);
static_assert(offsetof(QN48S_DBGU, DBGU_PTCR) == 0x120);
