// What the machine needs of four of the board's parts, each bound by the board file:
// the interrupt controller (the core's nIRQ and nFIQ), the power manager (the clocks
// behind time), the SDRAM controller (the gate in front of SDRAM until it runs) and the
// console port (where keys typed at the terminal arrive).
#pragma once

#include <cstdint>
#include <functional>

#include "core/cycle_cost.h"

namespace qn48sim {

class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The OR of the drivers of `source` changed to `level`.
  virtual void input(unsigned source, bool level) = 0;
  virtual bool nirq() const = 0;
  virtual bool nfiq() const = 0;
};

class ClockControl {
 public:
  virtual ~ClockControl() = default;
  virtual double pck_hz() const = 0;
  virtual double mck_hz() const = 0;
  virtual double usb_clock_hz() const = 0;  // 0 while its PLL is not locked
  virtual bool peripheral_enabled(unsigned id) const = 0;
  virtual bool system_clock_enabled(unsigned bit) const = 0;
  // The clocks as a loader leaves them before an image in SDRAM runs.
  virtual void preset_loader_clocks() = 0;
};

class SdramController {
 public:
  virtual ~SdramController() = default;
  // An SDRAM access while the controller is not running: true when it is the command
  // its start-up sequence expects next, false (with a fault report) for any other.
  virtual bool memory_access(std::uint32_t offset, bool is_write, std::uint32_t value) = 0;
  // Configured and running, as a loader leaves it.
  virtual void preset_started() = 0;
  // One SDRAM access as the configuration register times it.
  virtual BusCycle bus_cycle() const = 0;
};

// The static memory controller's timing of a chip select's bus cycle.
class StaticMemoryTiming {
 public:
  virtual ~StaticMemoryTiming() = default;
  virtual BusCycle bus_cycle(unsigned cs) const = 0;
};

class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // A character from the terminal, complete with its stop bit; false when it is lost
  // because the receiver is off.
  virtual bool receive(std::uint8_t c) = 0;
  virtual bool rx_ready() const = 0;
  // Received characters the firmware has read.
  virtual std::uint64_t characters_read() const = 0;
  // Called whenever the receiver gives up the character it held.
  virtual void on_rx_taken(std::function<void()> fn) = 0;
};

}  // namespace qn48sim
