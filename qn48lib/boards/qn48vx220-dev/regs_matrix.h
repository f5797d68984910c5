#pragma once
// Bus matrix: remap control and the external bus chip-select assignment.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_MATRIX {
  reg_gap<0x100> gap00;
  reg32 MATRIX_MRCR;  // 0x100 master remap control
  reg_gap<0x18> gap104;
  reg32 EBI_CSA;      // 0x11C chip-select assignment
};
using QN48PS_MATRIX = QN48S_MATRIX *;

static_assert(offsetof(QN48S_MATRIX, MATRIX_MRCR) == 0x100);
static_assert(offsetof(QN48S_MATRIX, EBI_CSA) == 0x11C);

// MATRIX_MRCR: remap for the core's instruction and data buses.
inline constexpr uint32_t MATRIX_MRCR_RCB0_RCB1 = 3;
// EBI_CSA bits.
inline constexpr uint32_t EBI_CSA_CS1_SDRAM = 1u << 1;
inline constexpr uint32_t EBI_CSA_CS3_NAND = 1u << 3;
