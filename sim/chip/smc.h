// Static memory controller: set-up, pulse, cycle and mode registers of chip selects 0-7,
// recorded for the memory models, which take their bus width from the mode register.
#pragma once

#include <cstdint>

#include "chip/chip_peripheral.h"
#include "core/parts.h"

namespace qn48sim {

// Where the static memory controller sits.
struct SmcConfig {
  std::string_view name;
  std::uint32_t base;
};

class Smc : public ChipPeripheral, public StaticMemoryTiming {
 public:
  static constexpr std::uint32_t SETUP = 0x0, PULSE = 0x4, CYCLE = 0x8, MODE = 0xC;
  static constexpr unsigned chip_selects = 8;

  Smc(Env& env, const SmcConfig& config);

  // Offset of a register of chip select `cs`.
  static constexpr std::uint32_t reg(unsigned cs, std::uint32_t which) { return 0x10 * cs + which; }
  std::uint32_t setup(unsigned cs) const { return peek(reg(cs, SETUP)); }
  std::uint32_t pulse(unsigned cs) const { return peek(reg(cs, PULSE)); }
  std::uint32_t cycle(unsigned cs) const { return peek(reg(cs, CYCLE)); }
  std::uint32_t mode(unsigned cs) const { return peek(reg(cs, MODE)); }
  unsigned bus_width(unsigned cs) const;  // 8, 16 or 32 bits
  // NRD_CYCLE to read, NWE_CYCLE to write, on the chip select's bus width.
  BusCycle bus_cycle(unsigned cs) const override;

 protected:
  void write(const Register& reg, std::uint32_t value) override;
};

}  // namespace qn48sim
