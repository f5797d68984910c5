// How the NOR flash hangs on chip select 0: its address line A0 on the bus address bit
// that selects a device word (device word = bus byte address / device bytes), its data
// lines on D0 upward, the bus as wide as the controller's mode register for the chip
// select sets it. A narrower bus carries only the low data lines, a wider access there
// takes several cycles; on a wider bus the device's undriven lines read 0. The window
// repeats the device. In read-array mode the window is plain memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/nor_flash.h"
#include "core/bus.h"
#include "core/model.h"

namespace qn48sim {

struct NorWiring {
  std::string_view name;
  std::uint32_t base;  // the chip-select window, nor_window bytes
  unsigned chip_select;
};

// One bus cycle that reached the device.
struct NorCycle {
  Time time;
  std::uint32_t address, value;
  unsigned width;  // bits of the bus
  bool write;
  NorMode mode;  // before the cycle
  std::string text() const;
};

class NorBus : public BusTarget {
 public:
  // Read-array reads after the last write that make the window memory again: a command
  // sequence reads the array a few times between its writes (a program's last poll), a
  // data read many times, and a switch costs the emulator a remapping.
  static constexpr unsigned reads_before_memory = 32;

  // `device` null: nothing on the chip select, the bus reads all ones. `bus_width`: 8, 16
  // or 32, from the static memory controller.
  NorBus(Env& env, NorFlash* device, std::uint8_t* window, const NorWiring& wiring,
         std::function<unsigned()> bus_width);

  std::uint32_t read(std::uint32_t offset, unsigned size);
  void write(std::uint32_t offset, unsigned size, std::uint32_t value);

  // BusTarget
  bool takes(unsigned) const override { return true; }
  std::uint32_t load(std::uint32_t offset, unsigned size) override { return read(offset, size); }
  void store(std::uint32_t offset, unsigned size, std::uint32_t value) override { write(offset, size, value); }

  void on_log(std::function<void(const NorCycle&)> log) { log_ = std::move(log); }
  std::uint64_t cycles() const { return cycles_; }
  NorFlash* device() { return device_; }

 private:
  void log(std::uint32_t address, std::uint32_t value, unsigned bytes, bool write, NorMode mode);

  Env& env_;
  NorFlash* device_;
  std::uint8_t* window_;
  NorWiring wiring_;
  std::function<unsigned()> bus_width_;
  std::function<void(const NorCycle&)> log_;
  std::uint64_t cycles_ = 0;
  unsigned array_reads_ = 0;
};

}  // namespace qn48sim
