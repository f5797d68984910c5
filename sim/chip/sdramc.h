// SDRAM controller: configuration, refresh and mode registers, the start-up sequence
// that the memory must see before it answers ordinary accesses, and the refresh that
// keeps its contents at every master clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chip/chip_peripheral.h"
#include "chip/sdram_refresh.h"
#include "core/parts.h"

namespace qn48sim {

// Where the SDRAM controller sits, and the PIO lines that carry the memory's data lines
// D16-D31 in peripheral function A.
struct SdramcConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned pio;
  std::uint32_t data_lines;
};

// What the controller needs of the rest of the chip, bound by the board file, which
// calls routing_changed() whenever either changes: chip select 1 assigned to the
// controller (the bus matrix), and, as a loader leaves it, that assignment and the data
// lines made (`loader`).
struct SdramRouting {
  std::function<bool()> chip_select;
  std::function<void()> loader;
};

class Sdramc : public ChipPeripheral, public SdramController {
 public:
  static constexpr std::uint32_t MR = 0x00, TR = 0x04, CR = 0x08, HSR = 0x0C, LPR = 0x10,
                                 IER = 0x14, IDR = 0x18, IMR = 0x1C, ISR = 0x20, MDR = 0x24;
  enum Mode : std::uint32_t { normal = 0, nop = 1, precharge = 2, load_mode = 3, refresh = 4 };
  // The memory's power-up pause between the first NOP and the precharge, and its rows,
  // each of which must be refreshed within the retention time.
  static constexpr double power_up_pause_s = 200e-6, retention_s = 64e-3;
  static constexpr unsigned rows = 8192;

  Sdramc(Env& env, const SdramcConfig& config, SdramRouting routing);
  void reset() override;

  // Called by the core for every SDRAM access while the memory does not answer as
  // memory. True when the access is the command that the start-up sequence expects next
  // (its data does not reach the memory, but for the last one, made in normal mode);
  // false, with a fault report, for any other access and for any access while chip
  // select 1 or the data lines are not routed to the memory.
  bool memory_access(std::uint32_t offset, bool is_write, std::uint32_t value) override;

  // The state a loader leaves before an image in SDRAM runs: routed, configured, running.
  void preset_started() override;
  // TRCD and the CAS latency to read, TRCD and TWR to write, on the bus of DBW.
  BusCycle bus_cycle() const override;

  // Chip select 1 or the PIO lines changed.
  void routing_changed();

  bool running() const { return running_; }
  unsigned commands_done() const { return step_; }

 protected:
  void write(const Register& reg, std::uint32_t value) override;

 private:
  Mode expected() const;
  std::string unfit_setup() const;
  std::string unrouted() const;
  void write_mode(std::uint32_t mode);
  bool command(const std::string& where);
  void set_running(bool on);
  void update_ready();
  double refresh_rate() const;
  void refresh_changed();
  void watch_refresh();

  SdramcConfig config_;
  SdramRouting routing_;
  bool configured_ = false;  // SDRAMC_CR written since reset
  unsigned step_ = 0;        // start-up commands issued
  bool armed_ = false;       // MR holds the expected command, not yet issued
  bool running_ = false, ready_ = false;
  std::optional<Time> first_nop_;  // of the power-up sequence
  bool powered_up_ = false;        // its precharge came after the pause
  RefreshWindow refresh_{retention_s, rows};
  double rate_ = 0;  // refreshes per second while running
  std::optional<EventId> loss_;
};

}  // namespace qn48sim
