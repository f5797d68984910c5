// Clock generator and power manager: main oscillator, PLL A, PLL B with the USB divider,
// master-clock selection, system and peripheral clock gates, and the status bits that
// the start-up waits poll.
#pragma once

#include <array>
#include <cstdint>

#include "chip/chip_peripheral.h"
#include "core/interrupt_group.h"
#include "core/parts.h"

namespace qn48sim {

// Where the power manager sits and its interrupt source.
struct PmcConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned irq;
};

class Pmc : public ChipPeripheral, public ClockControl {
 public:
  static constexpr std::uint32_t SCER = 0x00, SCDR = 0x04, SCSR = 0x08, PCER = 0x10,
                                 PCDR = 0x14, PCSR = 0x18, MOR = 0x20, MCFR = 0x24,
                                 PLLAR = 0x28, PLLBR = 0x2C, MCKR = 0x30, PCK0 = 0x40,
                                 PCK1 = 0x44, IER = 0x60, IDR = 0x64, SR = 0x68, IMR = 0x6C;
  static constexpr std::uint32_t SR_MOSCS = 1u << 0, SR_LOCKA = 1u << 1, SR_LOCKB = 1u << 2,
                                 SR_MCKRDY = 1u << 3;
  static constexpr std::uint32_t SC_PCK = 1u << 0, SC_UDP = 1u << 7;
  static constexpr double main_oscillator_hz = 18432000.0;

  Pmc(Env& env, const PmcConfig& config);
  void reset() override;

  // Clock arithmetic on register values (see pmc.cpp).
  static double pll_hz(std::uint32_t pllr, double input_hz);
  static double processor_hz(std::uint32_t mckr, double source_hz);
  static double master_hz(std::uint32_t mckr, double source_hz);

  double main_hz() const;
  double plla_hz() const;
  double pllb_hz() const;       // 0 while PLL B is not locked
  double usb_clock_hz() const override;  // PLL B / 2^USBDIV, 0 while not locked
  double pck_hz() const override { return pck_hz_; }
  double mck_hz() const override { return mck_hz_; }
  bool peripheral_enabled(unsigned id) const override { return id < 32 && (peek(PCSR) >> id) & 1; }
  bool system_clock_enabled(unsigned bit) const override { return bit < 32 && (peek(SCSR) >> bit) & 1; }
  std::uint32_t status() const { return peek(SR); }

  // The state the low-level set-up leaves (as a loader does before an SDRAM image):
  // oscillator, both PLLs locked, processor 396.288 MHz, master 132.096 MHz.
  void preset_loader_clocks() override;

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  enum Flag : unsigned { moscs, locka, lockb, mckrdy, flags };
  void write_mor(std::uint32_t v);
  void restart(Flag flag, bool runs, double slow_cycles);
  double source_hz(std::uint32_t css) const;
  bool mckr_write_ok(std::uint32_t v);
  void update_clocks();
  void update_irq();

  InterruptGroup irqs_;
  std::array<EventId, flags> events_{};
  double pck_hz_, mck_hz_;  // power-on: the slow clock, undivided
};

}  // namespace qn48sim
