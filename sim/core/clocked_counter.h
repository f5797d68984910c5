// A count of clock ticks that moves with simulated time: its value now, one event when
// it reaches a value, and rate changes that keep the count (with the part of a tick
// under way) and move the event to the time the new rate gives.
#pragma once

#include <cstdint>
#include <functional>

#include "core/model.h"

namespace qn48sim {

class ClockedCounter {
 public:
  explicit ClockedCounter(Env& env) : env_(env) {}
  ClockedCounter(const ClockedCounter&) = delete;
  ClockedCounter& operator=(const ClockedCounter&) = delete;

  // Counts on from `value` now at `hz` ticks per second (0 holds the count); a pending
  // event is dropped.
  void start(std::uint64_t value, double hz);
  // The count so far is kept; a pending event moves (or waits while the rate is 0).
  void set_rate(double hz);
  double rate() const { return hz_; }
  std::uint64_t value() const;

  // `action` runs once when the count reaches `target` (at once when it already has),
  // replacing a pending event; the count then reads `target` exactly.
  void at(std::uint64_t target, std::function<void()> action);
  void cancel();
  bool pending() const { return static_cast<bool>(action_); }

 private:
  double ticks_since_anchor() const;
  void schedule();
  void fire();

  Env& env_;
  Time anchor_time_ = 0;        // the count was anchor_value_ + phase_ at anchor_time_
  std::uint64_t anchor_value_ = 0;
  double phase_ = 0;            // part of a tick already counted at anchor_time_
  double hz_ = 0;
  std::uint64_t target_ = 0;
  std::function<void()> action_;
  EventId event_ = 0;
};

}  // namespace qn48sim
