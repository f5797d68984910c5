// The ARM926EJ-S core on the emulator: registers, memory mappings, run slices bounded by
// an instruction budget, instruction counting per translated block, self-branch
// detection, interrupt entry, and the location of the instruction behind a data access.
#pragma once

#include <cstdint>
#include <string>

#include <unicorn/unicorn.h>

namespace qn48sim {

// What the core reports to its owner while it runs.
class CpuClient {
 public:
  virtual ~CpuClient() = default;
  // A data access to no memory, or a write to read-only memory; `fetch` for code.
  virtual void invalid_access(std::uint32_t address, unsigned size, std::uint64_t value, bool write, bool fetch) = 0;
  // The instruction word at `address` as the core sees it, 0 where there is no memory.
  virtual std::uint32_t code_word(std::uint32_t address) = 0;
};

enum class Exception { Irq, Fiq };

class Cpu {
 public:
  static constexpr std::uint32_t power_on_cpsr = 0xD3;  // supervisor, IRQ and FIQ masked
  static constexpr std::uint32_t cpsr_i = 1u << 7, cpsr_f = 1u << 6;
  static constexpr std::uint32_t sctlr_icache = 1u << 12, sctlr_high_vectors = 1u << 13;
  static constexpr std::uint32_t self_branch = 0xEAFFFFFE;  // B .

  explicit Cpu(CpuClient& client);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* engine() { return uc_; }

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  std::uint32_t pc() const { return reg(UC_ARM_REG_PC); }
  std::uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
  std::uint32_t sctlr() const;

  void map_ram(std::uint32_t base, std::uint32_t size, void* host, bool writable);
  void map_io(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write, void* user);
  void unmap(std::uint32_t base, std::uint32_t size);
  void flush_code(std::uint32_t begin, std::uint32_t end);

  // Runs from the current PC until the instruction count reaches `limit` (checked at
  // block starts), stop(), a self-branch, the address `exit`, or an emulator error.
  // stop() and set_limit() may be called from memory callbacks; the current block
  // then runs to its end.
  uc_err run(std::uint64_t limit, std::uint32_t exit);
  void stop();
  void set_limit(std::uint64_t limit) { limit_ = limit; }
  bool running() const { return running_; }

  std::uint64_t executed() const { return executed_; }
  // The last run ended in a branch to itself at pc().
  bool parked() const { return parked_; }

  // Takes the exception as the core does between two instructions.
  void enter(Exception kind);

  // The address of the instruction in the current block that makes the data access
  // now under way, or the block's start when none matches.
  std::uint32_t locate(std::uint32_t address, unsigned size, bool write);

 private:
  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                         void* self);

  CpuClient& client_;
  uc_engine* uc_ = nullptr;
  std::uint64_t executed_ = 0, limit_ = 0;
  std::uint32_t block_ = 1, block_end_ = 1;  // current translated block
  std::uint32_t searched_ = 0;               // instructions of it already matched to accesses
  bool parked_ = false, running_ = false, stop_requested_ = false;
};

}  // namespace qn48sim
