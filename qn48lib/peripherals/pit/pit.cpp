/*
 * Programs the periodic interval timer; PIT_EnableIT must follow PIT_Init, whose plain write of
 * the mode register clears the interrupt enable.
 */
#include "peripherals/pit/pit.h"

#include "utility/trace.h"

extern "C" void PIT_Init(unsigned int period, unsigned int pit_frequency) {
  // Adding 8 rounds to nearest: 1000 µs at 100 MHz gives 100008 >> 4 = 6250.
  uint64_t interval = (static_cast<uint64_t>(period) * pit_frequency + 8) >> 4;
  SANITY(interval <= PIT_MAX_INTERVAL);
  if (interval > PIT_MAX_INTERVAL) {
    interval = PIT_MAX_INTERVAL;
  }
  PIT->PIT_MR = static_cast<uint32_t>(interval);
  PIT_Enable();
}

extern "C" void PIT_Enable(void) { set_bits(PIT->PIT_MR, PIT_MR_PITEN); }

extern "C" void PIT_EnableIT(void) { set_bits(PIT->PIT_MR, PIT_MR_PITIEN); }

extern "C" unsigned int PIT_GetStatus(void) { return PIT->PIT_SR; }

extern "C" unsigned int PIT_GetPIVR(void) { return PIT->PIT_PIVR; }
