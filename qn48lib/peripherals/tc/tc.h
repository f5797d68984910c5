#pragma once
// Timer/counter channels.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// Stops the clock, disables the channel's interrupts, drops pending status, sets the mode.
void TC_Configure(QN48S_TC *pTc, unsigned int mode);
// Starts the clock and restarts the count from 0.
void TC_Start(QN48S_TC *pTc);
// Picks the slowest timer clock that still ticks at least freq times per second without
// the 16-bit counter overflowing within one period. Stores the divisor and its clock
// selection (0 to 4) through the non-null pointers; 0 when none fits (nothing stored).
unsigned char TC_FindMckDivisor(unsigned int freq, unsigned int mck, unsigned int *div,
                                unsigned int *tcclks);
}
