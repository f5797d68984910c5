// Watchdog timer: a 12-bit down-counter at slow clock / 128 that resets the system when
// it underflows, unless disabled; the mode register can be written once after reset.
#pragma once

#include <cstdint>

#include "chip/chip_peripheral.h"
#include "core/clocked_counter.h"

namespace qn48sim {

// Where the watchdog sits and its interrupt source.
struct WdtConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned irq;
};

class Wdt : public ChipPeripheral {
 public:
  static constexpr std::uint32_t CR = 0x00, MR = 0x04, SR = 0x08;
  // Power-on mode: counter 0xFFF, delta 0xFFF, reset enabled, running (about 16 s).
  static constexpr std::uint32_t reset_mode = 0x3FFF2FFF;
  static constexpr std::uint32_t MR_WDFIEN = 1u << 12, MR_WDRSTEN = 1u << 13,
                                 MR_WDDIS = 1u << 15;
  static constexpr std::uint32_t CR_KEY = 0xA5000000, CR_WDRSTT = 1;
  static constexpr std::uint32_t SR_WDUNF = 1, SR_WDERR = 2;
  static constexpr double tick_hz = 32768.0 / 128;

  Wdt(Env& env, const WdtConfig& config);
  void reset() override;

  bool running() const { return ticks_.pending(); }
  std::uint32_t counter() const;
  bool irq() const { return irq_.level(); }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  std::uint32_t reload_value() const { return peek(MR) & 0xFFF; }
  std::uint32_t delta() const { return (peek(MR) >> 16) & 0xFFF; }
  void reload();
  void restart_command();
  void raise(std::uint32_t status);
  void update_irq();

  IrqLine irq_;
  ClockedCounter ticks_;  // since the last reload, its underflow pending while running
  bool mode_written_ = false;
};

}  // namespace qn48sim
