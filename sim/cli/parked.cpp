/*
 * Recognises between slices that the firmware can no longer do anything, so that a run can end
 * early. shut_out() judges the state of the moment, and check() wants it to last for
 * settle_seconds over successive calls, with since_ and console_ as its memory.
 */
#include "cli/parked.h"

#include <cstdio>

#include "chip/aic.h"
#include "chip/wdt.h"

namespace qn48sim::cli {

namespace {

bool shut_out(Simulation& sim) {
  Machine& board = sim.machine();
  if (!board.parked()) return false;
  std::uint32_t cpsr = board.reg(Reg::cpsr), sources = board.get<Aic>("aic").enabled();
  bool irq = !(cpsr & arm::cpsr_i) && (sources & ~1u);
  bool fiq = !(cpsr & arm::cpsr_f) && (sources & 1u);
  const Wdt* wdt = board.find<Wdt>("wdt");
  return !irq && !fiq && !(wdt && wdt->running());
}

}  // namespace

std::optional<RunResult> ParkedForGood::check(Simulation& sim) {
  if (!shut_out(sim)) {
    since_.reset();
    return std::nullopt;
  }
  // The first quiet call starts the wait, and new console output starts it afresh.
  if (!since_ || sim.console().size() != console_) {
    since_ = sim.seconds();
    console_ = sim.console().size();
    return std::nullopt;
  }
  if (sim.seconds() - *since_ < settle_seconds) return std::nullopt;
  char when[32];
  // Reports when the quiet began, not when it was noticed: still since 2.0, it is found at about
  // 3.0 and shown as "2.000000 s".
  std::snprintf(when, sizeof when, "%.6f s", *since_);
  return RunResult{Outcome::Quiescent, "the firmware stopped for good at " + sim.machine().where(sim.machine().pc()) +
                                           " with no interrupt or watchdog to wake it, " + when};
}

}  // namespace qn48sim::cli
