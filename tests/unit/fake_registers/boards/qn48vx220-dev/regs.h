#pragma once
// Native stand-in for the register helpers: every access to a register goes through the
// test's bus functions, so a test can play the hardware behind a driver compiled unchanged.
#include <stdint.h>

struct reg32;
uint32_t fake_register_read(const reg32 *reg);
void fake_register_write(reg32 *reg, uint32_t value);

struct reg32 {
  uint32_t storage;  // the register's place in its block; the bus decides what it holds
  operator uint32_t() const { return fake_register_read(this); }
  reg32 &operator=(uint32_t value)
  {
    fake_register_write(this, value);
    return *this;
  }
  reg32 &operator=(const reg32 &) = delete;
};

inline void set_bits(reg32 &reg, uint32_t mask) { reg = reg | mask; }
inline void clear_bits(reg32 &reg, uint32_t mask) { reg = reg & ~mask; }

template <unsigned bytes> struct reg_gap {
  reg32 unused[bytes / 4];
};
