#include "core/memory.h"

#include <cstring>

namespace qn48sim {

namespace {

std::vector<std::uint8_t> patterned(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; i += 4) std::memcpy(&bytes[i], &Memory::power_on_pattern, 4);
  return bytes;
}

}  // namespace

Memory::Memory() {
  banks_.push_back({"SRAM bank 0", sram0_base, patterned(sram0_size), true});
  banks_.push_back({"SRAM bank 1", sram1_base, patterned(sram1_size), true});
  banks_.push_back({"NOR flash", nor_base, std::vector<std::uint8_t>(nor_size, erased), false});
  banks_.push_back({"SDRAM", sdram_base, patterned(sdram_size), true});
}

MemoryBank* Memory::bank(std::uint32_t address, std::size_t count) {
  for (MemoryBank& b : banks_)
    if (b.holds(address, count)) return &b;
  return nullptr;
}

}  // namespace qn48sim
