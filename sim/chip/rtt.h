// Real-time timer: a 32-bit count of the 32768 Hz slow clock divided by a 16-bit
// prescaler, with an alarm; status and interrupt on system source 1.
#pragma once

#include <cstdint>

#include "core/clocked_counter.h"
#include "core/model.h"

namespace qn48sim {

// Where the real-time timer sits and its interrupt source.
struct RttConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned irq;
};

class Rtt : public Peripheral {
 public:
  static constexpr std::uint32_t RTMR = 0x00, RTAR = 0x04, RTVR = 0x08, RTSR = 0x0C;
  static constexpr std::uint32_t RTMR_ALMIEN = 1u << 16, RTMR_RTTINCIEN = 1u << 17,
                                 RTMR_RTTRST = 1u << 18;
  static constexpr std::uint32_t SR_ALMS = 1u << 0, SR_RTTINC = 1u << 1;

  Rtt(Env& env, const RttConfig& config);
  void reset() override;

  std::uint32_t count() const { return peek(RTVR); }
  bool irq() const { return irq_.level(); }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  void restart();
  void schedule_increment();
  void increment();
  void update_irq();

  IrqLine irq_;
  ClockedCounter slow_cycles_;  // the prescaler's input since the last restart
};

}  // namespace qn48sim
