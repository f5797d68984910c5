#pragma once
// Parallel I/O controller: one bit per line in every register.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_PIO {
  reg32 PIO_PER;    // 0x00 PIO enable
  reg32 PIO_PDR;    // 0x04 PIO disable (line to a peripheral)
  reg32 PIO_PSR;    // 0x08
  reg_gap<4> gap0c;
  reg32 PIO_OER;    // 0x10 output enable
  reg32 PIO_ODR;    // 0x14 output disable
  reg32 PIO_OSR;    // 0x18
  reg_gap<4> gap1c;
  reg32 PIO_IFER;   // 0x20 glitch filter enable
  reg32 PIO_IFDR;   // 0x24
  reg32 PIO_IFSR;   // 0x28
  reg_gap<4> gap2c;
  reg32 PIO_SODR;   // 0x30 set output data
  reg32 PIO_CODR;   // 0x34 clear output data
  reg32 PIO_ODSR;   // 0x38 output data status
  reg32 PIO_PDSR;   // 0x3C pin data status
  reg32 PIO_IER;    // 0x40 interrupt enable
  reg32 PIO_IDR;    // 0x44
  reg32 PIO_IMR;    // 0x48
  reg32 PIO_ISR;    // 0x4C interrupt status, cleared by reading
  reg32 PIO_MDER;   // 0x50 multi-drive enable
  reg32 PIO_MDDR;   // 0x54
  reg32 PIO_MDSR;   // 0x58
  reg_gap<4> gap5c;
  reg32 PIO_PPUDR;  // 0x60 pull-up disable
  reg32 PIO_PPUER;  // 0x64 pull-up enable
  reg32 PIO_PPUSR;  // 0x68
  reg_gap<4> gap6c;
  reg32 PIO_ASR;    // 0x70 peripheral A select
  reg32 PIO_BSR;    // 0x74 peripheral B select
  reg32 PIO_ABSR;   // 0x78
  reg_gap<0x24> gap7c;
  reg32 PIO_OWER;   // 0xA0 output write enable
  reg32 PIO_OWDR;   // 0xA4
  reg32 PIO_OWSR;   // 0xA8
};
using QN48PS_PIO = QN48S_PIO *;

static_assert(offsetof(QN48S_PIO, PIO_OER) == 0x10);
static_assert(offsetof(QN48S_PIO, PIO_SODR) == 0x30);
static_assert(offsetof(QN48S_PIO, PIO_ISR) == 0x4C);
static_assert(offsetof(QN48S_PIO, PIO_PPUDR) == 0x60);
static_assert(offsetof(QN48S_PIO, PIO_ASR) == 0x70);
static_assert(offsetof(QN48S_PIO, PIO_OWER) == 0xA0);
static_assert(offsetof(QN48S_PIO, PIO_OWSR) == 0xA8);
