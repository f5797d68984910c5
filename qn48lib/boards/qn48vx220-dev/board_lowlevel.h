#pragma once
// Low-level set-up run once by the reset entry, and the default interrupt handlers.

extern "C" {
// Clocks, interrupt controller defaults, watchdog off, SRAM remap, system timer interrupts
// masked. Runs before data is copied or cleared: it uses only its stack, code and constants.
void LowLevelInit(void);
// Each loops forever.
void defaultSpuriousHandler(void);
void defaultFiqHandler(void);
void defaultIrqHandler(void);
}
