// Firmware that has stopped for good: the core parked at a branch to itself with every
// interrupt shut out and the watchdog off, and the console unchanged for a simulated
// second. Nothing can come after that.
#pragma once

#include <cstddef>
#include <optional>

#include "core/simulation.h"

namespace qn48sim::cli {

class ParkedForGood {
 public:
  static constexpr double settle_seconds = 1.0;

  // Between two slices: the stop's report once it holds.
  std::optional<RunResult> check(Simulation& sim);

 private:
  std::optional<double> since_;
  std::size_t console_ = 0;
};

}  // namespace qn48sim::cli
