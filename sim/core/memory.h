// The board's memories as host buffers: internal SRAM banks, SDRAM and NOR flash. The
// core maps them into the emulator; DMA, the loader and tests reach them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qn48sim {

struct MemoryBank {
  const char* name;
  std::uint32_t base;
  std::vector<std::uint8_t> bytes;
  bool ram;  // false: NOR flash, read-only to the core for now

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
  bool holds(std::uint32_t address, std::size_t count) const {
    return address >= base && address - base <= bytes.size() && count <= bytes.size() - (address - base);
  }
};

class Memory {
 public:
  static constexpr std::uint32_t sram0_base = 0x00200000, sram0_size = 16 * 1024;
  static constexpr std::uint32_t sram1_base = 0x00300000, sram1_size = 16 * 1024;
  static constexpr std::uint32_t nor_base = 0x10000000, nor_size = 8 * 1024 * 1024;
  static constexpr std::uint32_t sdram_base = 0x20000000, sdram_size = 64 * 1024 * 1024;
  // The window at address 0 that shows the boot memory, later SRAM bank 0.
  static constexpr std::uint32_t boot_window = 1024 * 1024;
  // RAM at power-on: a permanently undefined instruction, so that running or reading
  // memory that nobody has written shows.
  static constexpr std::uint32_t power_on_pattern = 0xE7FFDEFF;
  static constexpr std::uint8_t erased = 0xFF;

  Memory();

  MemoryBank& sram0() { return banks_[0]; }
  MemoryBank& sram1() { return banks_[1]; }
  MemoryBank& nor() { return banks_[2]; }
  MemoryBank& sdram() { return banks_[3]; }

  // The bank holding all of [address, address + count) at its own address, or nullptr.
  MemoryBank* bank(std::uint32_t address, std::size_t count);

 private:
  std::vector<MemoryBank> banks_;
};

}  // namespace qn48sim
