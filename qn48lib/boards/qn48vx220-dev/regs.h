#pragma once
// Register access helpers shared by every register block.
#include <stdint.h>

// One 32-bit peripheral register.
using reg32 = volatile uint32_t;

// Read-modify-write helpers: C++20 deprecates compound assignment on volatile.
// Always inlined, so that code relocated to SRAM does not call back into its load region.
[[gnu::always_inline]] inline void set_bits(reg32 &reg, uint32_t mask) { reg = reg | mask; }
[[gnu::always_inline]] inline void clear_bits(reg32 &reg, uint32_t mask) { reg = reg & ~mask; }

// Padding of `bytes` unused bytes inside a register block.
template <unsigned bytes> struct reg_gap {
  static_assert(bytes % 4 == 0, "register gaps are whole words");
  reg32 unused[bytes / 4];
};
