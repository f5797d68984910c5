#pragma once
// What main-loop code shares with interrupt handlers.
#include <stdint.h>

// Keeps the compiler from moving memory accesses across the call: what the code stored
// before it is in memory when a register write after it lets an interrupt handler or a
// DMA engine read the same memory.
[[gnu::always_inline]] inline void MemoryWritten(void) { asm volatile("" ::: "memory"); }

// Masks the core's IRQ and returns the status register as it was, for IRQ_Restore: an
// interrupt cannot come between the two. Host builds of the library have no interrupts.
[[gnu::always_inline]] inline uint32_t IRQ_Mask(void)
{
  uint32_t cpsr = 0;
#if defined(__arm__)
  asm volatile("mrs %0, cpsr" : "=r"(cpsr));
  asm volatile("msr cpsr_c, %0" : : "r"(cpsr | 0x80u) : "memory");
#endif
  MemoryWritten();
  return cpsr;
}

[[gnu::always_inline]] inline void IRQ_Restore(uint32_t cpsr)
{
  MemoryWritten();
#if defined(__arm__)
  asm volatile("msr cpsr_c, %0" : : "r"(cpsr) : "memory");
#else
  (void)cpsr;
#endif
}
