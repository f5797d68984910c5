// Stop signals caught for the whole run (interrupt, quit, hang-up, termination, a closed
// pipe), so that it ends between two slices with every output written and closed; the
// signal is then raised again with its default effect.
#pragma once

namespace qn48sim::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal that came, or 0.
  int signal() const;
};

}  // namespace qn48sim::cli
