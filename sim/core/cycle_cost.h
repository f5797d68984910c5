// Processor-clock cycles of the ARM926EJ-S: each ARM-state instruction by its class as
// the core's pipeline takes it, and each bus access by the memory it reaches at the
// master clock. The figures are an estimate from the documents below, not measured on
// the board.
//
// Instruction classes (ARM9EJ-S technical reference manual, "Instruction cycle
// timings", as the ARM926EJ-S manual refers to it), with the caches hitting:
//   data processing                          1, +1 with a register-specified shift
//   data processing writing the PC           +2 (the pipeline refills)
//   B, BL, BX, BLX, SWI                      3 (the branch taken)
//   LDR, LDRB, LDRH, LDRSB, LDRSH, STR...    1; a load to the PC 5
//   LDRD, STRD, SWP, SWPB, MRS, MRC, MCR     2
//   MSR                                      1, 3 when it writes the control field
//   LDM, STM of n registers                  n, at least 2; +4 with the PC loaded
//   MUL, MLA / MULS, MLAS                    2 / 4
//   SMULL, UMULL, SMLAL, UMLAL / with S      3 / 5
//   SMULxy, SMLAxy, SMULWy, SMLAWy / SMLALxy 1 / 2
//   a load's result used by the next instruction: +1 for a word (or the last register
//   of an LDM), +2 for a byte or halfword (the result-use interlock)
// A condition that fails costs as though it passed; a conditional branch counts taken.
//
// Bus accesses (the chip's bus matrix, static-memory and SDRAM controller chapters), in
// master-clock cycles of one bus cycle, one per bus width of data:
//   internal SRAM and ROM                    1 (single-cycle on the matrix)
//   peripherals                              2 (through the APB bridge)
//   static memory (NOR) on chip select n     NRD_CYCLE to read, NWE_CYCLE to write
//   SDRAM                                    TRCD + CAS latency to read, TRCD + TWR to
//                                            write: each access opens its row
// With the data cache off every load and store waits for its bus cycles; with the
// instruction cache off so does every fetch. A processor-clock cycle is the master
// clock's divided by MDIV, so a bus cycle costs MDIV of them.
#pragma once

#include <array>
#include <cstdint>

namespace qn48sim {

// Cycles of `insn` alone, and the stall of `next` when it uses what `insn` loads.
unsigned instruction_cycles(std::uint32_t insn);
unsigned interlock_cycles(std::uint32_t insn, std::uint32_t next);

// Cycles of the `count` instructions at `code`; `before` is the instruction ahead of
// the first (0: none), for its interlock.
std::uint64_t code_cycles(const std::uint8_t* code, std::uint32_t count, std::uint32_t before = 0);

// One memory's bus: master-clock cycles of a bus cycle and the bytes it moves.
struct BusCycle {
  unsigned read = 1, write = 1, width = 4;
};

// Processor-clock cycles of bus accesses by address, one entry per 256 MB area (0-15),
// the boot window at 0 apart.
class AccessCosts {
 public:
  void set(unsigned area, const BusCycle& bus) { area_[area] = bus; }
  void set_boot_window(std::uint32_t size, const BusCycle& bus) {
    window_size_ = size;
    window_ = bus;
  }
  // Processor-clock cycles per master-clock cycle.
  void set_divider(unsigned mdiv) { mdiv_ = mdiv; }

  unsigned access(std::uint32_t address, unsigned size, bool write) const {
    const BusCycle& b = address < window_size_ ? window_ : area_[address >> 28];
    unsigned beats = size > b.width ? size / b.width : 1;
    return beats * (write ? b.write : b.read) * mdiv_;
  }

 private:
  std::array<BusCycle, 16> area_{};
  BusCycle window_{};
  std::uint32_t window_size_ = 0;
  unsigned mdiv_ = 1;
};

}  // namespace qn48sim
