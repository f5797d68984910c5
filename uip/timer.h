#pragma once
// Interval timers over the millisecond clock of the program's clock layer.

using clock_time_t = int;

struct timer {
  clock_time_t start;
  clock_time_t interval;
};

extern "C" {
// Milliseconds since the clock started; the program's clock layer provides it.
clock_time_t clock_time(void);

void timer_set(timer *t, clock_time_t interval);
void timer_reset(timer *t);
int timer_expired(timer *t);
}
