#pragma once
// Periodic interval timer: the interval counts the master clock divided by 16.
#include "boards/qn48vx220-dev/qn48vx220.h"

// Largest interval the 20-bit field holds.
inline constexpr unsigned int PIT_MAX_INTERVAL = 0xFFFFF;

extern "C" {
// period in microseconds, pit_frequency the master clock in MHz. Writes the interval
// (clamped to PIT_MAX_INTERVAL) with the interrupt disabled, then enables the timer.
void PIT_Init(unsigned int period, unsigned int pit_frequency);
void PIT_Enable(void);
void PIT_EnableIT(void);
unsigned int PIT_GetStatus(void);
// Intervals elapsed in bits 31-20; the read acknowledges them.
unsigned int PIT_GetPIVR(void);
}
