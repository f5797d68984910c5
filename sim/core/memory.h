// The board's memories as host buffers (internal SRAM banks, SDRAM, NOR flash) and how
// the core sees them: the window at address 0, which shows the boot memory (the NOR
// flash, read as data only) until the remap and SRAM bank 0 after it, and SDRAM behind
// its controller until the controller runs. DMA, the loader and tests reach the same
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/processor.h"

namespace qn48sim {

class Cpu;

struct MemoryBank {
  const char* name;
  std::uint32_t base;
  std::vector<std::uint8_t> bytes;
  bool ram;  // false: NOR flash, which the board's device shows at its own address
  // The contents repeat every `repeat` bytes (a smaller device in its window): a write
  // must lie in the first copy and reaches every copy. 0: no repeat.
  std::uint32_t repeat = 0;

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
  bool holds(std::uint32_t address, std::size_t count) const {
    return address >= base && address - base <= bytes.size() && count <= bytes.size() - (address - base);
  }
};

class Memory : private IoHandler {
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

  // Sees every SDRAM access while the controller is not running; false refuses it.
  using SdramGate = std::function<bool(std::uint32_t offset, unsigned size, bool write, std::uint32_t value)>;
  // Sees every write to the window at 0 before the remap, which nothing takes.
  using BootWrite = std::function<void(std::uint32_t address, unsigned size, std::uint32_t value)>;

  Memory(SdramGate gate, BootWrite boot_write);

  MemoryBank& sram0() { return banks_[0]; }
  MemoryBank& sram1() { return banks_[1]; }
  MemoryBank& nor() { return banks_[2]; }
  MemoryBank& sdram() { return banks_[3]; }
  // The bank holding all of [address, address + count) at its own address, or nullptr.
  MemoryBank* bank(std::uint32_t address, std::size_t count);

  // Maps every memory into a fresh core as things stand.
  void map_into(Cpu& cpu);
  // SRAM bank 0 at 0 in place of the boot memory.
  void set_remap(bool sram_at_zero);
  // Recorded at once; the core's view changes at apply(), between two slices.
  void set_sdram_ready(bool ready) { sdram_ready_ = ready; }
  void apply();
  bool remapped() const { return remapped_; }
  bool sdram_ready() const { return sdram_ready_; }

  // What the window at 0 shows now, and how much of it.
  MemoryBank& low_bank();
  std::uint32_t low_size() const { return low_size_; }

  // The bank behind [address, address + count) as the core sees it (SDRAM once started,
  // the window at 0 resolved), `address` made its own; nullptr where nothing is.
  MemoryBank* visible(std::uint32_t& address, std::size_t count);
  MemoryBank* ram(std::uint32_t& address, std::size_t count);  // RAM only (DMA)
  bool read(std::uint32_t address, void* to, std::size_t count);
  // Also NOR flash, as a loader writes it; translated code there is dropped.
  bool write(std::uint32_t address, const void* from, std::size_t count);

 private:
  enum class SdramMapping { None, Controller, Ram };
  void map_low();
  // The boot memory at 0, and SDRAM while it is behind its controller.
  std::uint32_t io_read(std::uint32_t address, unsigned size) override;
  void io_write(std::uint32_t address, unsigned size, std::uint32_t value) override;

  std::vector<MemoryBank> banks_;
  SdramGate gate_;
  BootWrite boot_write_;
  Cpu* cpu_ = nullptr;
  bool remapped_ = false, sdram_ready_ = false;
  std::uint32_t low_size_ = 0;  // bytes mapped at address 0
  SdramMapping sdram_mapping_ = SdramMapping::None;
};

}  // namespace qn48sim
