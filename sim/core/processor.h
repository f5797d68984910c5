// The processor as the rest of the simulator sees it, without the emulator behind it:
// register names, the state bits the machine looks at, and what the core reports to
// its owner while it runs. Only core/cpu.* knows the engine.
#pragma once

#include <cstdint>

namespace qn48sim {

enum class Reg : std::uint8_t { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc, cpsr, spsr };

namespace arm {
inline constexpr std::uint32_t power_on_cpsr = 0xD3;  // supervisor, IRQ and FIQ masked
inline constexpr std::uint32_t cpsr_i = 1u << 7, cpsr_f = 1u << 6;
inline constexpr std::uint32_t sctlr_mmu = 1u << 0, sctlr_icache = 1u << 12, sctlr_high_vectors = 1u << 13;
inline constexpr std::uint32_t self_branch = 0xEAFFFFFE;  // B .
}  // namespace arm

enum class Exception { Irq, Fiq };

// How a run slice ended.
enum class CpuEnd { Ok, UndefinedInstruction, Exception, Error };

// An I/O range of the map: every access reaches these, with the address in the map.
class IoHandler {
 public:
  virtual ~IoHandler() = default;
  virtual std::uint32_t io_read(std::uint32_t address, unsigned size) = 0;
  virtual void io_write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

// What the core reports to its owner while it runs.
class CpuClient {
 public:
  virtual ~CpuClient() = default;
  // A data access to no memory, or a write to read-only memory; `fetch` for code. True
  // when the owner has made the access possible: the slice ends before the instruction,
  // which runs again in the next.
  virtual bool invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) = 0;
  // A word or halfword access to an address that is not a multiple of its size, which
  // the ARM926 would rotate or split; the run ends after the current block.
  virtual void misaligned(std::uint32_t address, unsigned size, bool write) = 0;
  // The instruction word at `address` as the core sees it, 0 where there is no memory.
  virtual std::uint32_t code_word(std::uint32_t address) = 0;
};

}  // namespace qn48sim
