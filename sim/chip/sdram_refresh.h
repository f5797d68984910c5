// Whether the SDRAM's rows keep their contents: every row must be refreshed within the
// retention time, and the controller refreshes one row per period, in turn. With the
// refresh rate as a step function of time, a row is lost as soon as fewer refreshes than
// rows fall into some window of the retention time.
#pragma once

#include <optional>
#include <vector>

namespace qn48sim {

class RefreshWindow {
 public:
  RefreshWindow(double retention_s, double rows) : retention_(retention_s), rows_(rows) {}

  // Refreshes start at `rate` per second, as though they had run so for ever.
  void start(double t, double rate);
  // The rate from `t` on (t never before the last change).
  void change(double t, double rate);
  // When the first row is lost if the rate stays as it is; nullopt: never.
  std::optional<double> loss_time() const;

 private:
  struct Step {
    double start, rate, count;  // refreshes made before `start`
  };
  double refreshes(double t) const;  // made before t

  double retention_, rows_;
  std::vector<Step> steps_;
};

}  // namespace qn48sim
