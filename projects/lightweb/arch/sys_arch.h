#pragma once
// The millisecond tick of lightweb's timers: timer/counter 0 interrupting at 1 kHz.
#include <stdint.h>

extern "C" {
// Milliseconds since sys_init_timing; written only by ISR_Tc0.
extern volatile uint32_t clockTick;

// Starts the tick; stops the program when the timer cannot make 1 kHz.
void sys_init_timing(void);
uint32_t sys_get_ms(void);
// Interrupt handler of timer/counter 0 (source 17).
void ISR_Tc0(void);
}
