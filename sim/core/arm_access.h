// Which memory an ARM-state load or store instruction touches, from the register values
// it sees. The emulator does not keep the program counter current inside a memory
// callback, so the core finds the instruction of an access by this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qn48sim {

struct DataAccess {
  std::uint32_t first;  // lowest byte address
  std::uint32_t bytes;  // length of the whole transfer
  bool load, store;
};

// `regs` r0..r14 as the instruction sees them, `cpsr` for its condition flags; nothing
// for an instruction that does not access data memory or whose condition fails.
std::optional<DataAccess> data_access(std::uint32_t insn, std::uint32_t address,
                                      const std::array<std::uint32_t, 15>& regs, std::uint32_t cpsr);

}  // namespace qn48sim
