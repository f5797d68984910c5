#include "timer.h"

extern "C" void timer_set(timer *t, clock_time_t interval) {
  t->interval = interval;
  t->start = clock_time();
}

extern "C" void timer_reset(timer *t) {
  t->start = static_cast<clock_time_t>(static_cast<unsigned int>(t->start) +
                                       static_cast<unsigned int>(t->interval));
}

// The difference is taken modulo 2^32 and read signed, so a wrap of the clock does not matter.
extern "C" int timer_expired(timer *t) {
  const unsigned int elapsed =
      static_cast<unsigned int>(clock_time()) - static_cast<unsigned int>(t->start);
  return static_cast<clock_time_t>(elapsed) >= t->interval ? 1 : 0;
}
