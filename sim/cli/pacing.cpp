/*
 * Advances the simulation until its time is used up, its condition holds or something outside ends
 * it. Without pacing or a terminal, one run_until() call polls the signal and the early end in its
 * callback. Otherwise a loop runs short slices and does that polling, the typing and the sleeping
 * between them.
 */
#include "cli/pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qn48sim::cli {

RunResult run_paced(Simulation& sim, const std::function<bool()>& done, double seconds, const Pacing& pacing) {
  if (!pacing.paced && !pacing.terminal) {
    // In one go, so that the run has no slice ends of its own: the checks come between
    // the board's slices.
    std::optional<RunResult> early;
    bool signalled = false;
    auto check = [&] {
      if (pacing.stop_signal && pacing.stop_signal()) signalled = true;
      else if (pacing.ended) early = pacing.ended();
      return signalled || early || (done && done());
    };
    RunResult r = sim.run_until(check, seconds);
    // The callback can only say "stop", so the reason is kept in the two captured variables and
    // put in place of the simulator's own result.
    if (signalled) return {Outcome::TimeUp, ""};
    return early ? *early : r;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point host_start = Clock::now();
  const double start = sim.seconds();
  for (;;) {
    if (pacing.stop_signal && pacing.stop_signal()) return {Outcome::TimeUp, ""};
    if (pacing.terminal) {
      std::string keys = pacing.terminal->keys();
      if (!keys.empty()) pacing.type(keys);
    }
    double left = seconds - (sim.seconds() - start);
    // With 0.025 seconds to run, the slices are about 0.01, 0.01 and 0.005; the third has no more
    // than a slice left and is the last.
    bool last = left <= Pacing::slice_seconds;
    RunResult r = sim.run_until(done, std::min(left, Pacing::slice_seconds));
    // The target is counted from the start of the run, so oversleeping in one slice is made up in
    // the next ones. A target already past does not wait.
    if (pacing.paced)
      std::this_thread::sleep_until(host_start + std::chrono::duration<double>(sim.seconds() - start));
    // TimeUp from an earlier slice merely means that the slice is over, so the loop carries on.
    if (r.outcome != Outcome::TimeUp || last) return r;
    if (pacing.ended)
      if (auto e = pacing.ended()) return *e;
  }
}

}  // namespace qn48sim::cli
