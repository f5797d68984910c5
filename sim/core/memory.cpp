/*
 * Holds the simulated memories as byte arrays and decides how the core reaches them. SRAM is
 * mapped directly, while the window at address 0 and the SDRAM switch between direct mapping and
 * the handlers io_read and io_write as the remap and SDRAM states change. Loader and debugger
 * accesses bypass the core through read and write, which first translate the address to its bank.
 * Each change of mapping, and each write made this way, flushes the core's code for the range.
 */
#include "core/memory.h"

#include <algorithm>
#include <cstring>

#include "core/cpu.h"

namespace qn48sim {

namespace {

// The size must be a multiple of 4, because each step copies a whole word: size 8 fills offsets 0
// and 4.
std::vector<std::uint8_t> patterned(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; i += 4) std::memcpy(&bytes[i], &Memory::power_on_pattern, 4);
  return bytes;
}

}  // namespace

Memory::Memory(SdramGate gate, BootWrite boot_write) : gate_(std::move(gate)), boot_write_(std::move(boot_write)) {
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

// A new core has nothing mapped yet, so the window size and SDRAM state are cleared first;
// otherwise map_low and apply would unmap ranges it never had, or skip mapping SDRAM.
void Memory::map_into(Cpu& cpu) {
  cpu_ = &cpu;
  for (MemoryBank* b : {&sram0(), &sram1()}) cpu.map_ram(b->base, b->size(), b->bytes.data(), b->ram);
  low_size_ = 0;
  map_low();
  sdram_mapping_ = SdramMapping::None;
  apply();
}

MemoryBank& Memory::low_bank() { return remapped_ ? sram0() : nor(); }

// After the remap address 0 is a second mapping of SRAM bank 0. Before it the boot
// memory is read as data only: no image runs there, and an exception vector fetched
// from it is a reported stop.
void Memory::map_low() {
  if (!cpu_) return;
  // This must use the old window size, before it is worked out again: the two banks that can
  // appear at 0 may differ in size.
  if (low_size_) cpu_->unmap(0, low_size_);
  MemoryBank& b = low_bank();
  low_size_ = std::min(b.size(), boot_window);
  if (remapped_) cpu_->map_ram(0, low_size_, b.bytes.data(), true);
  else cpu_->map_io(0, low_size_, *this);
  cpu_->flush_code(0, low_size_);
}

void Memory::set_remap(bool sram_at_zero) {
  if (sram_at_zero == remapped_) return;
  remapped_ = sram_at_zero;
  map_low();
}

// SDRAM is memory once the controller runs; until then every access goes to the gate.
void Memory::apply() {
  SdramMapping wanted = sdram_ready_ ? SdramMapping::Ram : SdramMapping::Controller;
  // Repeated calls with the same state change nothing, so the mapping and the core's code survive
  // them.
  if (!cpu_ || sdram_mapping_ == wanted) return;
  MemoryBank& b = sdram();
  if (sdram_mapping_ != SdramMapping::None) cpu_->unmap(b.base, b.size());
  sdram_mapping_ = wanted;
  if (wanted == SdramMapping::Ram) cpu_->map_ram(b.base, b.size(), b.bytes.data(), true);
  else cpu_->map_io(b.base, b.size(), *this);
  cpu_->flush_code(b.base, b.base + b.size());
}

// Until the switch at apply(), accesses that the gate lets through reach the memory
// (writes only once the controller runs: its start-up commands carry no data).
std::uint32_t Memory::io_read(std::uint32_t address, unsigned size) {
  // Starting from zero leaves the upper bytes clear for reads of 1 or 2 bytes, and is the result
  // when the gate refuses.
  std::uint32_t v = 0;
  if (address < low_size_) {
    std::memcpy(&v, nor().bytes.data() + address, size);
    return v;
  }
  std::uint32_t off = address - sdram_base;
  if (sdram_ready_ || gate_(off, size, false, 0)) std::memcpy(&v, sdram().bytes.data() + off, size);
  return v;
}

void Memory::io_write(std::uint32_t address, unsigned size, std::uint32_t v) {
  if (address < low_size_) return boot_write_(address, size, v);
  std::uint32_t off = address - sdram_base;
  bool through = sdram_ready_ || gate_(off, size, true, v);
  if (through && sdram_ready_) std::memcpy(sdram().bytes.data() + off, &v, size);
}

MemoryBank* Memory::visible(std::uint32_t& address, std::size_t count) {
  // Rewrites the caller's address to the bank's own, so later offsets from the base are right. A
  // range running past the window's end is left untranslated.
  if (address < low_size_ && count <= low_size_ - address) address += low_bank().base;
  MemoryBank* b = bank(address, count);
  return b == &sdram() && !sdram_ready_ ? nullptr : b;
}

MemoryBank* Memory::ram(std::uint32_t& address, std::size_t count) {
  MemoryBank* b = visible(address, count);
  return b && b->ram ? b : nullptr;
}

bool Memory::read(std::uint32_t address, void* to, std::size_t count) {
  MemoryBank* b = visible(address, count);
  if (!b) return false;
  std::memcpy(to, b->bytes.data() + (address - b->base), count);
  return true;
}

bool Memory::write(std::uint32_t address, const void* from, std::size_t count) {
  MemoryBank* b = visible(address, count);
  if (!b) return false;
  const std::uint32_t offset = address - b->base;
  // In a bank that repeats, the data must fit inside the first copy. With a repeat of 0x1000,
  // offset 0xFF0 takes at most 16 bytes, and the loop then stores them at 0xFF0, 0x1FF0 and so on;
  // without a repeat it runs once.
  if (b->repeat && (offset >= b->repeat || count > b->repeat - offset)) return false;
  for (std::uint32_t at = offset; at < b->size(); at += b->repeat ? b->repeat : b->size())
    std::memcpy(b->bytes.data() + at, from, count);
  if (!cpu_) return true;
  cpu_->flush_code(address, static_cast<std::uint32_t>(address + count));
  // The address was translated above, so code run through the window at 0 needs its own flush.
  if (&low_bank() == b) cpu_->flush_code(0, low_size_);
  return true;
}

}  // namespace qn48sim
