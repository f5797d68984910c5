#pragma once
// uIP's millisecond clock on timer/counter channel 0.
#include "timer.h"

extern "C" {
void clock_init(void);
void ISR_Tc0(void);
}
