/*
 * Derives a tick count from the simulated time elapsed since an anchor, so no event runs per tick.
 * Rate changes move the anchor to now, and schedule() turns the distance to the target into one
 * event, whose firing re-anchors on the target.
 */
#include "core/clocked_counter.h"

#include <algorithm>
#include <cmath>

namespace qn48sim {

double ClockedCounter::ticks_since_anchor() const {
  return phase_ + to_seconds(env_.now() - anchor_time_) * hz_;
}

std::uint64_t ClockedCounter::value() const {
  if (hz_ == 0) return anchor_value_;
  return anchor_value_ + static_cast<std::uint64_t>(std::floor(ticks_since_anchor()));
}

void ClockedCounter::start(std::uint64_t value, double hz) {
  cancel();
  anchor_time_ = env_.now();
  anchor_value_ = value;
  phase_ = 0;
  hz_ = hz;
}

void ClockedCounter::set_rate(double hz) {
  if (hz == hz_) return;
  double ticks = hz_ == 0 ? phase_ : ticks_since_anchor();
  // From 0 at 10 Hz, a change after 0.25 s finds 2.5 ticks: 2 join the anchor, 0.5 stays as phase.
  double whole = std::floor(ticks);
  anchor_value_ += static_cast<std::uint64_t>(whole);
  phase_ = ticks - whole;
  anchor_time_ = env_.now();
  hz_ = hz;
  schedule();
}

void ClockedCounter::at(std::uint64_t target, std::function<void()> action) {
  target_ = target;
  action_ = std::move(action);
  schedule();
}

void ClockedCounter::cancel() {
  env_.cancel(event_);
  event_ = 0;
  action_ = nullptr;
}

// The event time follows from the anchor, so that moving it keeps it exact.
void ClockedCounter::schedule() {
  env_.cancel(event_);
  event_ = 0;
  if (!action_ || hz_ == 0) return;
  // The min keeps a target already passed from wrapping the unsigned difference; it is then due at
  // once.
  double ticks = static_cast<double>(target_ - std::min(target_, anchor_value_)) - phase_;
  Time due = anchor_time_ + cycles(ticks > 0 ? ticks : 0, hz_);
  Time now = env_.now();
  event_ = env_.schedule(due > now ? due - now : 0, [this] { fire(); });
}

void ClockedCounter::fire() {
  event_ = 0;
  anchor_time_ = env_.now();
  anchor_value_ = target_;
  phase_ = 0;
  // Detached before the call, so the action can set a new target with at().
  std::function<void()> action = std::move(action_);
  action_ = nullptr;
  action();
}

}  // namespace qn48sim
