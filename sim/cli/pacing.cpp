#include "cli/pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qn48sim::cli {

RunResult run_paced(Simulation& sim, const std::function<bool()>& done, double seconds, const Pacing& pacing) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point host_start = Clock::now();
  const double start = sim.seconds();
  const double slice = pacing.paced || pacing.terminal ? Pacing::slice_seconds : Pacing::fast_slice_seconds;
  for (;;) {
    if (pacing.stop_signal && pacing.stop_signal()) return {Outcome::TimeUp, ""};
    if (pacing.terminal) {
      std::string keys = pacing.terminal->keys();
      if (!keys.empty()) pacing.type(keys);
    }
    double left = seconds - (sim.seconds() - start);
    bool last = left <= slice;
    RunResult r = sim.run_until(done, std::min(left, slice));
    if (pacing.paced)
      std::this_thread::sleep_until(host_start + std::chrono::duration<double>(sim.seconds() - start));
    if (r.outcome != Outcome::TimeUp || last) return r;
    if (pacing.ended)
      if (auto e = pacing.ended()) return *e;
  }
}

}  // namespace qn48sim::cli
