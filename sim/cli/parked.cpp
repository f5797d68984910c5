#include "cli/parked.h"

#include <cstdio>

#include "chip/aic.h"
#include "chip/wdt.h"

namespace qn48sim::cli {

namespace {

bool shut_out(Simulation& sim) {
  Board& board = sim.board();
  Cpu& cpu = board.cpu();
  if (!cpu.parked()) return false;
  std::uint32_t cpsr = cpu.cpsr(), sources = board.aic().enabled();
  bool irq = !(cpsr & Cpu::cpsr_i) && (sources & ~1u);
  bool fiq = !(cpsr & Cpu::cpsr_f) && (sources & 1u);
  const Wdt* wdt = board.find<Wdt>();
  return !irq && !fiq && !(wdt && wdt->running());
}

}  // namespace

std::optional<RunResult> ParkedForGood::check(Simulation& sim) {
  if (!shut_out(sim)) {
    since_.reset();
    return std::nullopt;
  }
  if (!since_ || sim.console().size() != console_) {
    since_ = sim.seconds();
    console_ = sim.console().size();
    return std::nullopt;
  }
  if (sim.seconds() - *since_ < settle_seconds) return std::nullopt;
  char when[32];
  std::snprintf(when, sizeof when, "%.6f s", *since_);
  return RunResult{Outcome::Quiescent, "the firmware stopped for good at " + sim.board().where(sim.board().cpu().pc()) +
                                           " with no interrupt or watchdog to wake it, " + when};
}

}  // namespace qn48sim::cli
