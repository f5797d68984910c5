#include "chip/tc.h"

#include <array>
#include <string>

namespace qn48sim {

namespace {
constexpr std::array<unsigned, 5> divisors = {2, 8, 32, 128, 1024};
constexpr std::uint32_t counter_range = 0x10000;
constexpr std::uint32_t interrupt_events = 0xFF;

constexpr std::uint32_t all = ~0u;
constexpr std::uint32_t channel0_mode = Tc::CMR_WAVE | Tc::CMR_CPCTRG | Tc::CMR_CPCDIS | Tc::CMR_CPCSTOP | 7;

// Channel 0 implements its clock selection, the RC trigger, waveform mode with the clock
// stopped and disabled at RC compare, and the RC compare interrupt (bits 6 and 7 are
// LDBSTOP and LDBDIS in capture mode, without effect since RB is never loaded there);
// channels 1 and 2 store every bit their registers have.
std::vector<Register> registers() {
  std::vector<Register> out;
  for (unsigned n = 0; n < 3; ++n) {
    std::uint32_t at = n * Tc::channel_stride;
    std::string ch = "TC" + std::to_string(n) + "_";
    bool counts = n == 0;
    for (Register r : {Register{Tc::CCR, "CCR", Access::WriteOnly, 0, Tc::CCR_CLKEN | Tc::CCR_CLKDIS | Tc::CCR_SWTRG},
                       Register{Tc::CMR, "CMR", Access::ReadWrite, 0, counts ? channel0_mode : all},
                       Register{Tc::CV, "CV", Access::ReadOnly, 0, all, true},
                       Register{Tc::RA, "RA", Access::ReadWrite, 0, 0xFFFF},
                       Register{Tc::RB, "RB", Access::ReadWrite, 0, 0xFFFF},
                       Register{Tc::RC, "RC", Access::ReadWrite, 0, 0xFFFF},
                       Register{Tc::SR, "SR", Access::ClearOnRead},
                       Register{Tc::IER, "IER", Access::WriteOnly, 0, counts ? Tc::SR_CPCS : interrupt_events},
                       Register{Tc::IDR, "IDR", Access::WriteOnly},
                       Register{Tc::IMR, "IMR", Access::ReadOnly}})
      out.push_back({at + r.offset, ch + r.name, r.access, r.reset, r.implemented, r.counts_time});
  }
  out.push_back({Tc::BCR, "TC_BCR", Access::WriteOnly, 0, 1});     // SYNC
  out.push_back({Tc::BMR, "TC_BMR", Access::ReadWrite, 0, 0x3F});  // external clock signals
  return out;
}
}  // namespace

Tc::Tc(Env& env, const TcConfig& config)
    : Peripheral(env, config.name, config.base, 0x100, registers()), config_(config),
      irqs_(env, config.id, value(IMR), {IER, IDR}), ticks_(env) {
  needs_clock(config.id);
  env.watch_clocks([this] { ticks_.set_rate(tick_hz()); });
}

void Tc::reset() {
  Peripheral::reset();
  anchor_cv_ = 0;
  stopped_ = false;
  ticks_.start(0, 0);
  update_irq();
}

// Counts only while its clock is enabled and the power manager feeds it.
double Tc::tick_hz() const {
  unsigned selection = peek(CMR) & 7;
  if (!(peek(SR) & SR_CLKSTA) || stopped_ || !env.peripheral_clock(config_.id) || selection >= divisors.size())
    return 0;
  return env.mck_hz() / divisors[selection];
}

// With the RC trigger the counter runs 0..RC and restarts on the tick after the
// compare; without it, or from above RC, it runs up to 0xFFFF and wraps to 0.
std::uint32_t Tc::advance(std::uint32_t from, std::uint64_t ticks) const {
  std::uint64_t period = rc_trigger() ? rc() + 1ULL : counter_range;
  std::uint64_t v = from + ticks;
  if (from < period) return static_cast<std::uint32_t>(v % period);
  if (v < counter_range) return static_cast<std::uint32_t>(v);
  return static_cast<std::uint32_t>((v - counter_range) % period);
}

// Ticks until the counter next equals RC, at least one.
std::uint64_t Tc::ticks_to_compare(std::uint32_t from) const {
  if (from < rc()) return rc() - from;
  if (from == rc()) return rc_trigger() ? rc() + 1ULL : counter_range;
  return counter_range - from + rc();
}

std::uint32_t Tc::counter() const { return advance(anchor_cv_, ticks_.value()); }

// Counting goes on from `cv` now, at the rate the clocks give now; one event per RC compare.
// (A write of CMR or RC while counting so re-times the count within one tick.)
void Tc::restart_at(std::uint32_t cv) {
  anchor_cv_ = cv;
  ticks_.start(0, tick_hz());
  ticks_.at(ticks_to_compare(cv), [this] { compare(); });
}

// In waveform mode the compare may stop the counter clock (until a trigger) or disable it
// (until CLKEN); the counter then holds RC.
void Tc::compare() {
  value(SR) |= SR_CPCS;
  if (waveform() && (peek(CMR) & CMR_CPCDIS)) value(SR) &= ~SR_CLKSTA;
  if (waveform() && (peek(CMR) & CMR_CPCSTOP)) stopped_ = true;
  update_irq();
  restart_at(rc());
}

// Disable beats enable; a software trigger of a running clock restarts the count from 0
// (a stopped clock has no edge to take it).
void Tc::command(std::uint32_t ccr) {
  std::uint32_t cv = counter();
  std::uint32_t& status = value(SR);
  if (ccr & CCR_CLKDIS) status &= ~SR_CLKSTA;
  else if (ccr & CCR_CLKEN) status |= SR_CLKSTA;
  if ((ccr & CCR_SWTRG) && (status & SR_CLKSTA)) {
    cv = 0;
    stopped_ = false;
  }
  restart_at(cv);
}

void Tc::update_irq() { irqs_.update(peek(SR)); }

std::uint32_t Tc::read(const Register& reg) {
  if (reg.offset >= channel_stride) return Peripheral::read(reg);
  switch (reg.offset) {
    case CV:
      return value(CV) = counter();
    case SR: {
      std::uint32_t out = peek(SR);
      value(SR) = out & SR_CLKSTA;
      update_irq();
      return out;
    }
    default:
      return Peripheral::read(reg);
  }
}

void Tc::write(const Register& reg, std::uint32_t v) {
  if (reg.offset >= channel_stride) return Peripheral::write(reg, v);
  if (irqs_.write(reg.offset, v)) return update_irq();
  switch (reg.offset) {
    case CCR:
      return command(v);
    case CMR:
      if (peek(SR) & SR_CLKSTA) {
        env.fault(name() + ": " + reg.name + " written while the channel's clock is enabled");
        return;
      }
      [[fallthrough]];
    case RC: {
      std::uint32_t cv = counter();
      Peripheral::write(reg, v);
      return restart_at(cv);
    }
    default:
      return Peripheral::write(reg, v);
  }
}

}  // namespace qn48sim
