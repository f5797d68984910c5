// Bus matrix with the chip-configuration registers behind it: master and slave
// configuration and priorities (recorded), the boot-memory remap and the external-bus
// chip-select assignment.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "chip/chip_peripheral.h"

namespace qn48sim {

// Where the bus matrix sits.
struct MatrixConfig {
  std::string_view name;
  std::uint32_t base;
};

class Matrix : public ChipPeripheral {
 public:
  static constexpr std::uint32_t MCFG = 0x00, SCFG = 0x40, PRAS = 0x80, PRBS = 0x84,
                                 MRCR = 0x100, EBI_CSA = 0x11C;
  static constexpr std::uint32_t MRCR_REMAP = 3;  // instruction and data bus
  static constexpr std::uint32_t CSA_SDRAM_CS1 = 1u << 1, CSA_NAND_CS3 = 1u << 3;

  Matrix(Env& env, const MatrixConfig& config);
  void reset() override;

  bool remapped() const { return remapped_; }
  std::uint32_t chip_select_assignment() const { return peek(EBI_CSA); }
  bool sdram_on_cs1() const { return peek(EBI_CSA) & CSA_SDRAM_CS1; }
  bool nand_on_cs3() const { return peek(EBI_CSA) & CSA_NAND_CS3; }
  // Called after every write of EBI_CSA, and at reset.
  void watch_assignment(std::function<void()> on_change) { assignment_watchers_.push_back(std::move(on_change)); }

 protected:
  void write(const Register& reg, std::uint32_t value) override;

 private:
  void set_remap(bool on);
  bool remapped_ = false;
  std::vector<std::function<void()>> assignment_watchers_;
};

}  // namespace qn48sim
