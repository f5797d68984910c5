// Advanced interrupt controller: 32 sources with mode and vector registers, level or
// edge triggering, eight priority levels and an in-service stack; source 0 is FIQ.
#pragma once

#include <array>
#include <cstdint>

#include "chip/chip_peripheral.h"
#include "core/parts.h"

namespace qn48sim {

// Where the interrupt controller sits.
struct AicConfig {
  std::string_view name;
  std::uint32_t base;
};

class Aic : public ChipPeripheral, public InterruptController {
 public:
  static constexpr std::uint32_t SMR = 0x000, SVR = 0x080, IVR = 0x100, FVR = 0x104,
                                 ISR = 0x108, IPR = 0x10C, IMR = 0x110, CISR = 0x114,
                                 IECR = 0x120, IDCR = 0x124, ICCR = 0x128, ISCR = 0x12C,
                                 EOICR = 0x130, SPU = 0x134, DCR = 0x138, FFER = 0x140,
                                 FFDR = 0x144, FFSR = 0x148;
  static constexpr std::uint32_t SMR_PRIOR = 0x7, SMR_EDGE = 1u << 5;
  static constexpr unsigned sources = 32, stack_levels = 8;

  Aic(Env& env, const AicConfig& config);
  void reset() override;

  // The OR of the drivers of `source` changed to `level`.
  void input(unsigned source, bool level) override;

  bool nirq() const override { return nirq_; }
  bool nfiq() const override { return nfiq_; }
  std::uint32_t pending() const;                      // AIC_IPR
  std::uint32_t enabled() const { return peek(IMR); }  // AIC_IMR
  unsigned depth() const { return depth_; }           // entries on the in-service stack
  int current_level() const { return depth_ ? static_cast<int>(stack_[depth_ - 1].priority) : -1; }
  unsigned current_source() const { return depth_ ? stack_[depth_ - 1].source : 0; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  struct Entry {
    unsigned source, priority;
  };
  std::uint32_t edge_sources() const { return edges_; }
  void find_edges();
  unsigned priority(unsigned source) const { return peek(SMR + 4 * source) & SMR_PRIOR; }
  int best_irq() const;
  std::uint32_t read_ivr();
  std::uint32_t read_fvr();
  void update();

  std::uint32_t lines_ = 0;    // input levels (wires: kept across a reset)
  std::uint32_t latched_ = 0;  // edges seen on edge-triggered sources
  std::uint32_t edges_ = 0;    // edge-triggered sources, from the SMRs
  std::array<Entry, stack_levels> stack_{};
  unsigned depth_ = 0;
  bool nirq_ = false, nfiq_ = false;
};

}  // namespace qn48sim
