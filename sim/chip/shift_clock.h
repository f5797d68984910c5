// The master clock as a serial port's shift registers see it (the debug unit, the
// USARTs): a character is timed from it, and a change of it while a character is on
// the line garbles that character, on the way out (the bits after the change go at the
// new rate, so the character also ends at another time) and on the way in.
#pragma once

#include <functional>

#include "core/model.h"

namespace qn48sim {

class ShiftClock {
 public:
  // `sent` runs when a character's last stop bit has left; `garbled(from_hz, to_hz)` runs
  // at a change of the master clock while one is being sent.
  ShiftClock(Env& env, std::function<void()> sent, std::function<void(double from_hz, double to_hz)> garbled);
  ShiftClock(const ShiftClock&) = delete;
  ShiftClock& operator=(const ShiftClock&) = delete;

  // Starts a character that takes `duration` at the present clock.
  void send(Time duration);
  void cancel();
  bool sending() const { return event_ != 0; }
  // The character being sent, or the last one, met a clock change.
  bool garbled() const { return garbled_; }
  // A character received now that took `duration`: false when the clock changed in it.
  bool steady_for(Time duration) const;

 private:
  void clock_changed();
  void end();

  Env& env_;
  std::function<void()> sent_;
  std::function<void(double, double)> garbled_fn_;
  double mck_;
  EventId event_ = 0;
  Time end_ = 0;
  bool garbled_ = false;
  bool changed_ = false;
  Time changed_at_ = 0;
};

}  // namespace qn48sim
