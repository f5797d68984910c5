/*
 * Times one outgoing character as a single scheduled event, moves that event when the master clock
 * changes, and remembers the latest change so that a received character can be checked against it.
 */
#include "chip/shift_clock.h"

namespace qn48sim {

ShiftClock::ShiftClock(Env& env, std::function<void()> sent, std::function<void(double, double)> garbled)
    : env_(env), sent_(std::move(sent)), garbled_fn_(std::move(garbled)), mck_(env.mck_hz()) {
  env_.watch_clocks([this] { clock_changed(); });
}

void ShiftClock::send(Time duration) {
  cancel();
  garbled_ = false;
  end_ = env_.now() + duration;
  event_ = env_.schedule(duration, [this] { end(); });
}

void ShiftClock::cancel() {
  if (event_) env_.cancel(event_);
  event_ = 0;
}

void ShiftClock::end() {
  // Cleared before the callback, so that sending() is already false there and a send() made from
  // it keeps its new event.
  event_ = 0;
  sent_();
}

bool ShiftClock::steady_for(Time duration) const {
  Time now = env_.now();
  // For a duration of 100 ending at 1000, a change at 901 to 999 fails; one at 900 or at 1000
  // passes.
  return !changed_ || changed_at_ >= now || changed_at_ + duration <= now;
}

// A bit time is a number of master-clock cycles: what is left of the character stretches
// or shrinks with the clock.
void ShiftClock::clock_changed() {
  double from = mck_, to = env_.mck_hz();
  if (to == from) return;
  mck_ = to;
  changed_ = true;
  changed_at_ = env_.now();
  if (!event_ || to <= 0) return;
  Time left = end_ > changed_at_ ? end_ - changed_at_ : 0;
  auto stretched = static_cast<Time>(static_cast<double>(left) * from / to + 0.5);
  env_.cancel(event_);
  end_ = changed_at_ + stretched;
  event_ = env_.schedule(stretched, [this] { end(); });
  if (!garbled_) {
    garbled_ = true;
    garbled_fn_(from, to);
  }
}

}  // namespace qn48sim
