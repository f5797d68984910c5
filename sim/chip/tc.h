// Timer/counter block: three channels of 0x40 bytes and the block registers. Channel 0
// counts and interrupts (source 17); channels 1 and 2 only store their registers.
// Channel 0 counts in the internal clock selections 0 to 4 (MCK / 2, 8, 32, 128, 1024);
// the external clocks XC0 to XC2 are not modelled, so selections 5 to 7 do not count.
// Of the status events only the RC compare (CPCS) is modelled. Capture mode and waveform
// mode (WAVE) count alike, up to 0xFFFF or up to RC with the RC trigger (CPCTRG, or WAVSEL
// 2 in waveform mode); waveform mode adds the counter clock stopped (CPCSTOP) and disabled
// (CPCDIS) at RC compare; its up-down counting and TIOA/TIOB outputs are not modelled.
#pragma once

#include <cstdint>

#include "core/clocked_counter.h"
#include "core/interrupt_group.h"
#include "core/model.h"

namespace qn48sim {

// Where the timer/counter block sits and its peripheral identifier (clock and interrupt
// source of channel 0).
struct TcConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
};

class Tc : public Peripheral {
 public:
  static constexpr std::uint32_t channel_stride = 0x40;
  // Channel registers (of channel 0; add channel_stride per channel) and block registers.
  static constexpr std::uint32_t CCR = 0x00, CMR = 0x04, CV = 0x10, RA = 0x14, RB = 0x18,
                                 RC = 0x1C, SR = 0x20, IER = 0x24, IDR = 0x28, IMR = 0x2C,
                                 BCR = 0xC0, BMR = 0xC4;
  static constexpr std::uint32_t CCR_CLKEN = 1u << 0, CCR_CLKDIS = 1u << 1, CCR_SWTRG = 1u << 2;
  // In waveform mode (WAVE) bit 14 is WAVSEL's upper bit, counting up to RC and
  // restarting: the same count as the RC trigger of capture mode.
  static constexpr std::uint32_t CMR_CPCTRG = 1u << 14, CMR_WAVE = 1u << 15;
  static constexpr std::uint32_t CMR_CPCSTOP = 1u << 6, CMR_CPCDIS = 1u << 7;
  static constexpr std::uint32_t SR_CPCS = 1u << 4, SR_CLKSTA = 1u << 16;

  Tc(Env& env, const TcConfig& config);
  void reset() override;

  // Channel 0's counter now, and its counting rate (0 while it does not count).
  std::uint32_t counter() const;
  double tick_hz() const;
  bool irq() const { return irqs_.level(); }
  const TcConfig& config() const { return config_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  std::uint32_t rc() const { return peek(RC) & 0xFFFF; }
  bool rc_trigger() const { return peek(CMR) & CMR_CPCTRG; }
  bool waveform() const { return peek(CMR) & CMR_WAVE; }
  std::uint32_t advance(std::uint32_t from, std::uint64_t ticks) const;
  std::uint64_t ticks_to_compare(std::uint32_t from) const;
  void restart_at(std::uint32_t cv);
  void compare();
  void command(std::uint32_t ccr);
  void update_irq();

  TcConfig config_;
  InterruptGroup irqs_;
  ClockedCounter ticks_;         // ticks of channel 0 since it held anchor_cv_
  std::uint32_t anchor_cv_ = 0;
  bool stopped_ = false;  // by CPCSTOP until the next trigger
};

}  // namespace qn48sim
