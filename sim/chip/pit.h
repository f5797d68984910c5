// Periodic interval timer: a 20-bit interval counted at MCK / 16, an elapsed-interval
// count and one status bit, interrupting on system source 1.
#pragma once

#include <cstdint>

#include "core/clocked_counter.h"
#include "core/model.h"

namespace qn48sim {

// Where the periodic interval timer sits and its interrupt source.
struct PitConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned irq;
};

class Pit : public Peripheral {
 public:
  static constexpr std::uint32_t MR = 0x00, SR = 0x04, PIVR = 0x08, PIIR = 0x0C;
  static constexpr std::uint32_t MR_PITEN = 1u << 24, MR_PITIEN = 1u << 25;

  Pit(Env& env, const PitConfig& config);
  void reset() override;

  bool running() const { return running_; }
  bool irq() const { return irq_.level(); }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  std::uint32_t interval() const;
  std::uint32_t current_value() const;
  void start_period();
  void schedule_end();
  void end_period();
  void update_irq();

  IrqLine irq_;
  bool running_ = false;
  ClockedCounter ticks_;        // of this period, at MCK / 16 when it started
  std::uint64_t period_ticks_ = 0;
  std::uint32_t picnt_ = 0;
};

}  // namespace qn48sim
