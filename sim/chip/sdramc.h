// SDRAM controller: configuration, refresh and mode registers, and the start-up
// sequence that the memory must see before it answers ordinary accesses.
#pragma once

#include <cstdint>
#include <string>

#include "chip/chip_peripheral.h"
#include "core/parts.h"

namespace qn48sim {

// Where the SDRAM controller sits.
struct SdramcConfig {
  std::string_view name;
  std::uint32_t base;
};

class Sdramc : public ChipPeripheral, public SdramController {
 public:
  static constexpr std::uint32_t MR = 0x00, TR = 0x04, CR = 0x08, HSR = 0x0C, LPR = 0x10,
                                 IER = 0x14, IDR = 0x18, IMR = 0x1C, ISR = 0x20, MDR = 0x24;
  enum Mode : std::uint32_t { normal = 0, nop = 1, precharge = 2, load_mode = 3, refresh = 4 };

  Sdramc(Env& env, const SdramcConfig& config);
  void reset() override;

  // Called by the core for every SDRAM access while the controller is not running.
  // True when the access is the command that the start-up sequence expects next (its
  // data does not reach the memory, but for the last one, made in normal mode);
  // false, with a fault report, for any other access.
  bool memory_access(std::uint32_t offset, bool is_write, std::uint32_t value) override;

  // The state a loader leaves before an image in SDRAM runs: configured and running.
  void preset_started() override;

  bool running() const { return running_; }
  unsigned commands_done() const { return step_; }

 protected:
  void write(const Register& reg, std::uint32_t value) override;

 private:
  Mode expected() const;
  std::string unfit_setup() const;
  void write_mode(std::uint32_t mode);

  bool configured_ = false;  // SDRAMC_CR written since reset
  unsigned step_ = 0;        // start-up commands issued
  bool armed_ = false;       // MR holds the expected command, not yet issued
  bool running_ = false;
};

}  // namespace qn48sim
