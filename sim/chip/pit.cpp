#include "chip/pit.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t piv_mask = 0xFFFFF;
constexpr std::uint32_t counter_range = piv_mask + 1;
constexpr std::uint32_t picnt_mask = 0xFFF;
constexpr std::uint32_t sr_pits = 1;
}  // namespace

Pit::Pit(Env& env, const PitConfig& config)
    : Peripheral(env, config.name, config.base, 0x10,
                 {{MR, "PIT_MR", Access::ReadWrite, 0x000FFFFF, MR_PITIEN | MR_PITEN | piv_mask},
                  {SR, "PIT_SR", Access::ReadOnly},
                  {PIVR, "PIT_PIVR", Access::ReadOnly, 0, ~0u, true},
                  {PIIR, "PIT_PIIR", Access::ReadOnly, 0, ~0u, true}}),
      irq_(env.irq_line(config.irq)),
      ticks_(env) {}

void Pit::reset() {
  Peripheral::reset();
  ticks_.cancel();
  running_ = false;
  picnt_ = 0;
  update_irq();
}

std::uint32_t Pit::interval() const { return peek(MR) & piv_mask; }

// Counter value now: ticks since the period started, in the 20-bit range.
std::uint32_t Pit::current_value() const {
  if (!running_) return 0;
  std::uint64_t count = ticks_.value();
  if (count >= period_ticks_) count = period_ticks_ - 1;
  return static_cast<std::uint32_t>(count % counter_range);
}

// A period runs at the master clock of its start, so a clock change takes effect
// from the next interval on.
void Pit::start_period() {
  running_ = true;
  ticks_.start(0, env.mck_hz() / 16.0);
  period_ticks_ = interval() + 1ULL;
  schedule_end();
}

void Pit::schedule_end() { ticks_.at(period_ticks_, [this] { end_period(); }); }

// The counter reached the interval: count it, flag it, and start over unless the
// timer was disabled meanwhile (a disabled timer finishes its period and rests at 0).
void Pit::end_period() {
  picnt_ = (picnt_ + 1) & picnt_mask;
  value(SR) = sr_pits;
  update_irq();
  running_ = false;
  if (peek(MR) & MR_PITEN) start_period();
}

void Pit::update_irq() { irq_.set((peek(SR) & sr_pits) && (peek(MR) & MR_PITIEN)); }

std::uint32_t Pit::read(const Register& reg) {
  if (reg.offset != PIVR && reg.offset != PIIR) return Peripheral::read(reg);
  std::uint32_t out = picnt_ << 20 | current_value();
  if (reg.offset == PIVR) {
    picnt_ = 0;
    value(SR) = 0;
    update_irq();
  }
  return out;
}

void Pit::write(const Register& reg, std::uint32_t v) {
  std::uint32_t old = peek(MR);
  Peripheral::write(reg, v);
  if (!running_ && (v & MR_PITEN)) {
    start_period();
  } else if (running_ && ((v ^ old) & piv_mask)) {
    // A new interval applies to the running period; one the counter has already
    // passed is reached only after the counter has gone round its 20-bit range.
    std::uint64_t elapsed = current_value();
    period_ticks_ = interval() + 1ULL;
    if (elapsed >= period_ticks_) period_ticks_ += counter_range;
    schedule_end();
  }
  update_irq();
}

}  // namespace qn48sim
