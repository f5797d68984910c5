#include "chip/sdram_refresh.h"

#include <algorithm>

namespace qn48sim {

// No row holds data older than the start: the time before it counts as refreshed at
// the starting rate (the steady state a loader leaves).
void RefreshWindow::start(double t, double rate) {
  steps_.clear();
  steps_.push_back({t - retention_, rate, 0});
  change(t, rate);
}

void RefreshWindow::change(double t, double rate) {
  steps_.push_back({t, rate, refreshes(t)});
  // Steps wholly older than one window are no longer needed.
  auto keep = std::find_if(steps_.begin(), steps_.end(),
                           [&](const Step& s) { return &s != &steps_.back() && (&s + 1)->start > t - retention_; });
  steps_.erase(steps_.begin(), keep);
}

double RefreshWindow::refreshes(double t) const {
  auto after = std::upper_bound(steps_.begin(), steps_.end(), t, [](double v, const Step& s) { return v < s.start; });
  const Step& s = after == steps_.begin() ? steps_.front() : *(after - 1);
  return s.count + s.rate * (t - s.start);
}

// The refreshes in the window ending at t, from now on, are linear between the times
// at which the window's start passes a step: the first window short of a row is found
// piece by piece, up to one whole window ahead (after which the count stays).
std::optional<double> RefreshWindow::loss_time() const {
  if (steps_.empty()) return std::nullopt;
  const double now = steps_.back().start;
  auto in_window = [&](double t) { return refreshes(t) - refreshes(t - retention_); };
  std::vector<double> ends;
  for (const Step& s : steps_)
    if (s.start > now - retention_ && s.start < now) ends.push_back(s.start + retention_);
  ends.push_back(now + retention_);
  double from = now, count = in_window(now);
  const double need = rows_ - 1e-6;  // rounding of a window that holds exactly enough
  if (count < need) return now;
  for (double to : ends) {
    double next = in_window(to);
    if (next < need) return from + (count - need) / (count - next) * (to - from);
    from = to;
    count = next;
  }
  return std::nullopt;
}

}  // namespace qn48sim
