#include "chip/smc.h"

#include <algorithm>

namespace qn48sim {

namespace {
constexpr unsigned dbw_shift = 12;
constexpr std::uint32_t dbw_reserved = 3;

// Reset values: no set-up, one-cycle pulses, three-cycle accesses, strobe-controlled on
// an 8-bit bus (the plain values of this kind of controller; the firmware programs every
// register it relies on).
std::vector<Register> smc_registers() {
  std::vector<Register> regs;
  for (unsigned cs = 0; cs < Smc::chip_selects; ++cs) {
    std::string n = std::to_string(cs);
    regs.push_back({Smc::reg(cs, Smc::SETUP), "SMC_SETUP" + n, Access::ReadWrite, 0, 0x3F3F3F3F});
    regs.push_back({Smc::reg(cs, Smc::PULSE), "SMC_PULSE" + n, Access::ReadWrite, 0x01010101, 0x7F7F7F7F});
    regs.push_back({Smc::reg(cs, Smc::CYCLE), "SMC_CYCLE" + n, Access::ReadWrite, 0x00030003, 0x01FF01FF});
    regs.push_back({Smc::reg(cs, Smc::MODE), "SMC_MODE" + n, Access::ReadWrite, 0x00000003, 0x331F3133});
  }
  return regs;
}
}  // namespace

Smc::Smc(Env& env, const SmcConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x200, smc_registers()) {}

unsigned Smc::bus_width(unsigned cs) const { return 8u << ((mode(cs) >> dbw_shift) & 3); }

// A cycle field counts 256 master-clock cycles per unit of its top two bits.
BusCycle Smc::bus_cycle(unsigned cs) const {
  auto cycles = [](std::uint32_t f) { return std::max(1u, 256 * ((f >> 7) & 3) + (f & 0x7F)); };
  std::uint32_t c = cycle(cs);
  return {cycles(c >> 16), cycles(c), bus_width(cs) / 8};
}

void Smc::write(const Register& reg, std::uint32_t v) {
  if (reg.offset % 0x10 == MODE && ((v >> dbw_shift) & 3) == dbw_reserved)
    env.fault("SMC: " + reg.name + " = " + hex32(v) + " selects the reserved bus width");
  Peripheral::write(reg, v);
}

}  // namespace qn48sim
