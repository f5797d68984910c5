// How the front end runs the board: in one go, as fast as it can, or in short slices of
// simulated time with the terminal's keys typed in between and, when paced, simulated
// time never ahead of host time since the start.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/terminal.h"
#include "core/simulation.h"

namespace qn48sim::cli {

struct Pacing {
  static constexpr double slice_seconds = 0.01;  // simulated, paced or with a terminal

  bool paced = false;
  Terminal* terminal = nullptr;                       // keys from here, when there is one
  std::function<void(const std::string& keys)> type;  // where they go
  std::function<int()> stop_signal;                   // one that came, or 0
  // Between two slices: a reason to end the run before its time.
  std::function<std::optional<RunResult>()> ended;
};

// Runs for at most `seconds` of simulated time or until `done` holds, `ended` gives a
// result, or a stop signal came (then TimeUp).
RunResult run_paced(Simulation& sim, const std::function<bool()>& done, double seconds, const Pacing& pacing);

}  // namespace qn48sim::cli
