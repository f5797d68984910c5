// The ARM926EJ-S core on the emulator: registers, memory mappings, run slices bounded by
// an instruction budget, instruction counting per translated block, self-branch and
// memory-wait detection, interrupt entry, and the location of the instruction behind a
// data access.
//
// A budget that runs out inside a translated block ends at its instruction: the block's
// first instructions run again from a shadow of the memory `shadow_offset` higher, with
// a hook before each instruction there; the real code has none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "core/cycle_cost.h"
#include "core/poll.h"
#include "core/processor.h"

namespace qn48sim {

class Cpu {
 public:
  explicit Cpu(CpuClient& client);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  std::uint32_t pc() const { return reg(Reg::pc); }
  std::uint32_t cpsr() const { return reg(Reg::cpsr); }
  std::uint32_t sctlr() const;

  void map_ram(std::uint32_t base, std::uint32_t size, void* host, bool writable);
  void map_io(std::uint32_t base, std::uint32_t size, IoHandler& handler);
  void unmap(std::uint32_t base, std::uint32_t size);
  void flush_code(std::uint32_t begin, std::uint32_t end);

  // A budget this large never runs out.
  static constexpr std::uint64_t endless = 1ull << 58;

  // Runs from the current PC until the cycle count reaches `limit` (exactly, or
  // at the end of the block where the block cannot run from the shadow), stop(), a
  // self-branch, the address `exit`, or an emulator error.
  // A wait on memory (see WaitDetector) skips its whole turns up to the limit, as
  // though they ran, and with an endless budget parks the core as a self-branch does.
  // stop() and set_limit() may be called from memory callbacks; the current block
  // then runs to its end.
  // An invalid access that the client made possible ends the run too, with the PC at
  // that instruction; error() names an emulator error.
  CpuEnd run(std::uint64_t limit, std::uint32_t exit);
  const char* error() const { return error_; }
  void stop();
  void set_limit(std::uint64_t limit);
  bool running() const { return running_; }

  std::uint64_t executed() const { return executed_; }
  // Processor-clock cycles run (see core/cycle_cost.h): the count that budgets bound.
  std::uint64_t cycles() const { return cycles_; }
  // Bus access costs, and whether instruction fetches pay them (the instruction cache
  // off); data accesses always do (the data cache needs the MMU, which is off).
  void set_costs(const AccessCosts& costs, bool fetches) {
    costs_ = costs;
    fetches_charged_ = fetches;
    reprice_blocks();
  }
  // The last run ended in a branch to itself at pc(), or in a wait that nothing ends.
  bool parked() const { return parked_; }

  // Waits on memory are skipped (the default) or run instruction by instruction.
  void set_skip_waits(bool on) {
    skip_waits_ = on;
    set_limit(limit_);
  }
  std::uint64_t waits_skipped() const { return waits_skipped_; }

  // The status register's mask bits behind which an interrupt waits (0: none): a run
  // ends right after the instruction that clears one of them.
  void watch_unmask(std::uint32_t bits) { watch_bits_ = bits; }

  // Takes the exception as the core does between two instructions.
  void enter(Exception kind);

  // The address of the instruction in the current block that makes the data access
  // now under way, or the block's start when none matches.
  std::uint32_t locate(std::uint32_t address, unsigned size, bool write);

 private:
  // Real code up to 0x50000000 has a shadow, from 0x90000000 up to 0xE0000000: clear of
  // the peripherals and of the exit address of calls.
  static constexpr std::uint32_t shadow_offset = 0x90000000, shadow_span = 0x50000000;
  static bool in_shadow(std::uint32_t address) { return address - shadow_offset < shadow_span; }

  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_step(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  bool steps_through(std::uint32_t start, std::uint32_t size);
  bool unmasked() const;
  uc_err step_to_limit(std::uint32_t exit);
  void stop_at_block(uc_engine* uc, std::uint32_t start);
  void resume();
  void uncount_rest();
  std::uint64_t code_cost(std::uint32_t from, std::uint32_t to) const;
  std::uint64_t fetch_cost(std::uint32_t address) const;
  // Cycles of a translated block, fetches included, as priced at its first run under the
  // costs of the moment.
  std::uint64_t block_cost(std::uint32_t start, std::uint32_t size) {
    const BlockCost& c = block_costs_[(start >> 2) % block_costs_.size()];
    return c.start == start && c.size == size && c.generation == cost_generation_ ? c.cycles : price_block(start, size);
  }
  std::uint64_t price_block(std::uint32_t start, std::uint32_t size);
  void reprice_blocks();
  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                         void* self);
  static std::uint64_t on_io_read(uc_engine*, std::uint64_t offset, unsigned size, void* region);
  static void on_io_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region);

  struct IoRegion {
    IoHandler* handler;
    std::uint32_t base;
  };
  static void on_access(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                        void* self);
  void watched(uc_mem_type type, std::uint32_t address, std::size_t size, std::int64_t value);
  bool stops_at(std::uint32_t start, bool again);
  bool watch_waits(WaitDetector::Step step);
  const std::uint8_t* ram_at(std::uint32_t address, std::size_t count) const;
  WaitDetector::Registers wait_registers() const;

  struct RamMap {
    std::uint32_t base, size;
    const std::uint8_t* host;
    bool shadowed;
  };

  CpuClient& client_;
  uc_engine* uc_ = nullptr;
  std::uint64_t executed_ = 0, cycles_ = 0, limit_ = 0, watch_executed_ = 0;
  std::uint64_t check_at_ = 0;  // the limit, or sooner the wait detector's next look
  std::uint32_t block_ = 1, block_end_ = 1;  // current translated block
  std::uint32_t searched_ = 0;               // instructions of it already matched to accesses
  std::uint32_t step_from_ = 0;              // a block to run from the shadow
  std::uint32_t step_end_ = 0;
  bool step_pending_ = false, stepping_ = false;
  std::uint32_t watch_bits_ = 0;
  std::uint32_t resume_at_ = 0;
  bool resume_ = false;
  bool parked_ = false, running_ = false, stop_requested_ = false, retry_ = false;
  const char* error_ = "";
  std::vector<std::unique_ptr<IoRegion>> io_;

  std::vector<RamMap> ram_;
  struct BlockCost {
    std::uint32_t start = 1, size = 0, generation = 0;
    std::uint64_t cycles = 0;
  };
  std::array<BlockCost, 4096> block_costs_{};
  std::uint32_t cost_generation_ = 1;  // entries of older generations are priced again
  AccessCosts costs_;
  bool fetches_charged_ = true;
  WaitDetector waits_;
  bool skip_waits_ = true;
  std::uint64_t waits_skipped_ = 0;
  bool watching_ = false;  // the loads and stores of a turn are under watch
};

}  // namespace qn48sim
