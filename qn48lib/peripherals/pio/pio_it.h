#pragma once
// Pin interrupts: the three PIO sources shared by up to PIO_IT_MAX_SOURCES pins.
#include "peripherals/pio/pio.h"

inline constexpr unsigned PIO_IT_MAX_SOURCES = 7;

extern "C" {
// Empties the registration table and installs InterruptHandler for PIO A, B and C.
void PIO_InitializeInterrupts(unsigned int priority);
// Registers a handler for a pin; beyond PIO_IT_MAX_SOURCES registrations it is refused.
void PIO_ConfigureIt(const Pin *pPin, void (*handler)(const Pin *));
// Drops the controller's earlier events and enables the pin's line interrupt.
void PIO_EnableIt(const Pin *pPin);
// The handler of sources 2, 3 and 4: dispatches each controller in turn.
void InterruptHandler(void);
// Calls the registered handlers of the pending lines of one controller.
void PioInterruptHandler(unsigned int id, QN48S_PIO *pBase);
}
