#include "chip/rtt.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t prescaler_mask = 0xFFFF;
}

Rtt::Rtt(Env& env, const RttConfig& config)
    : Peripheral(env, config.name, config.base, 0x10,
                 {{RTMR, "RTTC_RTMR", Access::ReadWrite, 0x00008000,
                   RTMR_RTTRST | RTMR_RTTINCIEN | RTMR_ALMIEN | prescaler_mask},
                  {RTAR, "RTTC_RTAR", Access::ReadWrite, 0xFFFFFFFF},
                  {RTVR, "RTTC_RTVR", Access::ReadOnly},
                  {RTSR, "RTTC_RTSR", Access::ClearOnRead}}),
      irq_(env.irq_line(config.irq)),
      slow_cycles_(env) {
  restart();
}

void Rtt::reset() {
  Peripheral::reset();
  restart();
  update_irq();
}

// Prescaler and counter back to 0: the next increment is one full prescaler period away.
void Rtt::restart() {
  value(RTVR) = 0;
  slow_cycles_.start(0, env.slow_hz());
  schedule_increment();
}

// A prescaler of 0 divides by 65536.
void Rtt::schedule_increment() {
  std::uint32_t prescaler = peek(RTMR) & prescaler_mask;
  slow_cycles_.at(slow_cycles_.value() + (prescaler ? prescaler : 65536), [this] { increment(); });
}

// The alarm compares against the alarm value + 1, so the status sets on the
// increment that reaches it.
void Rtt::increment() {
  std::uint32_t now = ++value(RTVR);
  value(RTSR) |= SR_RTTINC;
  if (now == peek(RTAR) + 1) value(RTSR) |= SR_ALMS;
  update_irq();
  schedule_increment();
}

void Rtt::update_irq() {
  std::uint32_t mode = peek(RTMR);
  std::uint32_t enabled = (mode & RTMR_ALMIEN ? SR_ALMS : 0) | (mode & RTMR_RTTINCIEN ? SR_RTTINC : 0);
  irq_.set(peek(RTSR) & enabled);
}

std::uint32_t Rtt::read(const Register& reg) {
  std::uint32_t out = Peripheral::read(reg);
  if (reg.offset == RTSR) update_irq();
  return out;
}

void Rtt::write(const Register& reg, std::uint32_t v) {
  if (reg.offset != RTMR) return Peripheral::write(reg, v);
  value(RTMR) = v & ~RTMR_RTTRST;
  if (v & RTMR_RTTRST) restart();
  update_irq();
}

}  // namespace qn48sim
