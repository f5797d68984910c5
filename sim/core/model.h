// The contract between the simulator core and its models: every chip peripheral and
// board device talks to the rest of the simulated board only through Env.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bus.h"

namespace qn48sim {

// Simulated time in picoseconds since power-on.
using Time = std::uint64_t;
inline constexpr Time ps_per_second = 1'000'000'000'000ULL;
inline constexpr Time from_seconds(double s) { return static_cast<Time>(s * ps_per_second + 0.5); }
inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / ps_per_second; }
// Duration of `cycles` periods of a clock of `hz`.
inline constexpr Time cycles(double count, double hz) {
  return static_cast<Time>(count * ps_per_second / hz + 0.5);
}

using EventId = std::uint64_t;

// One line of a PIO controller as the board sees it (implemented by the PIO model).
class PinPort {
 public:
  virtual ~PinPort() = default;
  // Level on the pad: PIO output, multi-drive release, external drive, pull-up.
  virtual bool level(unsigned line) const = 0;
  // A board device drives the pad (true high, false low), or releases it (nullopt).
  virtual void drive(unsigned line, std::optional<bool> level) = 0;
  // A board device's weak bias of the pad, seen only while nothing drives it and its
  // pull-up is off (an LED and its resistor to the supply or to ground).
  virtual void bias(unsigned line, bool high) = 0;
  // Called after every change of the pad level of `line`.
  virtual void watch(unsigned line, std::function<void(bool level)> on_change) = 0;
  // -1 while the PIO controls the line, 0 for peripheral A, 1 for peripheral B.
  virtual int function(unsigned line) const = 0;
};

// A pad of the board: PIO controller (0 = A, 1 = B, 2 = C) and line.
struct Pin {
  unsigned pio;
  unsigned line;
};

class IrqLine;

// What the board offers a model.
class Env {
 public:
  virtual ~Env() = default;

  // Time and the one event queue. Events run between emulation slices, in time order;
  // events due at the same time run in the order they were scheduled.
  virtual Time now() const = 0;
  virtual EventId schedule(Time delay, std::function<void()> action) = 0;
  virtual void cancel(EventId id) = 0;

  // Clocks as the power manager has configured them.
  virtual double mck_hz() const = 0;
  virtual double pck_hz() const = 0;
  double slow_hz() const { return 32768.0; }
  virtual bool peripheral_clock(unsigned id) const = 0;   // PMC_PCSR bit
  virtual bool system_clock(unsigned bit) const = 0;      // PMC_SCSR bit
  virtual double pllb_hz() const = 0;                     // USB clock: PLL B after its USB divider, 0 while not locked
  // A model whose counter follows a clock asks to be told of clock changes: `on_change`
  // runs after every change of the master or processor clock or of a clock gate.
  void watch_clocks(std::function<void()> on_change) { clock_watchers_.push_back(std::move(on_change)); }
  // The power manager (or a test standing in for it) tells of a change.
  void clocks_changed() {
    for (auto& watcher : clock_watchers_) watcher();
  }

  // Interrupt sources: each IrqLine is one driver; the controller sees the OR of the
  // drivers of a source. The core then takes the exception at the next slice boundary.
  IrqLine irq_line(unsigned source);
  virtual void drive_irq(unsigned source, unsigned driver, bool level) = 0;

  // Ends the current emulation slice early, so that a changed interrupt line, clock or
  // mapping takes effect at once.
  virtual void wake() = 0;

  // Guest memory for DMA: RAM only, bounds-checked; false when any byte lies outside RAM.
  virtual bool dma_read(std::uint32_t address, void* to, std::size_t count) = 0;
  virtual bool dma_write(std::uint32_t address, const void* from, std::size_t count) = 0;

  // Stops the run with a report (the core adds time and PC).
  virtual void fault(const std::string& what) = 0;

  // PIO controllers: 0 = A, 1 = B, 2 = C.
  virtual PinPort& pio(unsigned index) = 0;

  // Console text as the user sees it (characters that have left the console port).
  virtual void console(std::uint8_t c) = 0;

  // Memory-system events raised by the system models.
  virtual void set_remap(bool sram_at_zero) = 0;    // bus-matrix remap
  virtual void set_sdram_ready(bool ready) = 0;     // SDRAM controller in normal mode
  virtual void system_reset() = 0;                  // watchdog or software reset

  // A bus target's range shown as the memory `bytes` (its size()), read and fetched at
  // memory speed; writes reach the bytes when `writable`, else they switch the range
  // back to the target, which takes the write, before the next instruction.
  // Switched to memory from an access, the range's data are the memory at once and its
  // code from the next translated block (a branch away ends the block); a model's
  // switch_to_target takes effect at the next block.
  virtual void switch_to_memory(BusTarget& target, std::uint8_t* bytes, bool writable) = 0;
  virtual void switch_to_target(BusTarget& target) = 0;

  // Contents kept in a host file, written back to `path` when the simulator exits.
  virtual void save_on_exit(std::string path, std::function<std::vector<std::uint8_t>()> contents) = 0;

 protected:
  virtual unsigned new_irq_driver(unsigned source) = 0;
  friend class IrqLine;

 private:
  std::vector<std::function<void()>> clock_watchers_;
};

class IrqLine {
 public:
  IrqLine() = default;
  void set(bool level) {
    if (env_ && level != level_) {
      level_ = level;
      env_->drive_irq(source_, driver_, level);
    }
  }
  bool level() const { return level_; }

 private:
  friend class Env;
  IrqLine(Env* env, unsigned source, unsigned driver) : env_(env), source_(source), driver_(driver) {}
  Env* env_ = nullptr;
  unsigned source_ = 0;
  unsigned driver_ = 0;
  bool level_ = false;
};

inline IrqLine Env::irq_line(unsigned source) { return IrqLine(this, source, new_irq_driver(source)); }

enum class Access : std::uint8_t { ReadWrite, ReadOnly, WriteOnly, ClearOnRead };

struct Register {
  std::uint32_t offset;
  std::string name;
  Access access;
  std::uint32_t reset = 0;
  // The bits the model implements: a write that sets any other bit is a reported stop.
  std::uint32_t implemented = ~0u;
  // The value moves with time between events (a running counter computed from now()):
  // a loop polling it is run through, never skipped to the next event.
  bool counts_time = false;
  // Written by the hardware's own clock domain, so it takes writes while the
  // peripheral clock is off.
  bool unclocked = false;
};

// `count` registers `stride` bytes apart, named name[0], name[1], ...
std::vector<Register> register_array(std::uint32_t offset, unsigned count, std::uint32_t stride,
                                     const std::string& name, Access access, std::uint32_t reset = 0,
                                     std::uint32_t implemented = ~0u);

// "bit 8", "bits 8, 10-12": the set bits of `bits`, for reports.
std::string bit_list(std::uint32_t bits);

// A memory-mapped peripheral with a register table: the bus target that takes 32-bit
// accesses only. The core calls bus_read/bus_write inside [base, base + size); an offset
// outside the table, a read of a write-only register, a write to a read-only one or a
// write that sets a bit outside the register's implemented mask is reported through
// Env::fault (the write hook then sees the implemented bits only). `part` is the board's name of it ("usart0"); name() is
// the block's, in capitals ("USART0").
class Peripheral : public BusTarget {
 public:
  Peripheral(Env& env, std::string_view part, std::uint32_t base, std::uint32_t size,
             std::vector<Register> registers);

  std::uint32_t bus_read(std::uint32_t offset);
  void bus_write(std::uint32_t offset, std::uint32_t value);

  // BusTarget
  bool takes(unsigned bytes) const override { return bytes == 4; }
  std::uint32_t load(std::uint32_t offset, unsigned) override { return bus_read(offset); }
  void store(std::uint32_t offset, unsigned, std::uint32_t value) override { bus_write(offset, value); }
  const char* register_name(std::uint32_t offset) const override;
  bool counts_time(std::uint32_t offset) const override;

  // Power-on state: every register at its reset value.
  virtual void reset();

  // The stored value of a register, without side effects (for tests and traces).
  std::uint32_t peek(std::uint32_t offset) const;
  const Register* find(std::uint32_t offset) const;

 protected:
  // Behaviour hooks. The defaults store on write and return the stored value on read;
  // a ClearOnRead register is zeroed after the default read.
  virtual std::uint32_t read(const Register& reg);
  virtual void write(const Register& reg, std::uint32_t value);

  std::uint32_t& value(std::uint32_t offset);
  // Writes need the peripheral clock `id` (its PMC_PCSR bit): one made while the clock
  // is off is a reported stop and is lost, except to an `unclocked` register.
  void needs_clock(unsigned id) { clock_ = id; }
  Env& env;

 private:
  std::vector<Register> registers_;
  std::vector<std::int32_t> index_;    // offset / 4 -> position in registers_, or -1
  std::vector<std::uint32_t> values_;  // per register
  std::optional<unsigned> clock_;
};

}  // namespace qn48sim
