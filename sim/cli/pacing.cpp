#include "cli/pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qn48sim::cli {

RunResult run_paced(Simulation& sim, const std::function<bool()>& done, double seconds, const Pacing& pacing) {
  if (!pacing.paced && !pacing.terminal) return sim.run_until(done, seconds);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point host_start = Clock::now();
  const double start = sim.seconds();
  for (;;) {
    if (pacing.terminal) {
      if (pacing.terminal->stop_signal()) return {Outcome::TimeUp, ""};
      std::string keys = pacing.terminal->keys();
      if (!keys.empty()) pacing.type(keys);
    }
    double left = seconds - (sim.seconds() - start);
    bool last = left <= Pacing::slice_seconds;
    RunResult r = sim.run_until(done, std::min(left, Pacing::slice_seconds));
    if (pacing.paced)
      std::this_thread::sleep_until(host_start + std::chrono::duration<double>(sim.seconds() - start));
    if (r.outcome != Outcome::TimeUp || last) return r;
  }
}

}  // namespace qn48sim::cli
