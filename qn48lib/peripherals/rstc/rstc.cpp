/*
 * Sets the external reset length, pulses the reset line and reads its level; both register writes
 * carry RSTC_KEY.
 */
#include "peripherals/rstc/rstc.h"

extern "C" void RSTC_SetExtResetLength(QN48PS_RSTC rstc, unsigned char powl) {
  // The key field is cleared along with the old length, so that only RSTC_KEY is written there.
  uint32_t mode = rstc->RSTC_RMR & ~(RSTC_KEY_MASK | RSTC_RMR_ERSTL);
  rstc->RSTC_RMR = mode | RSTC_KEY | ((powl & 0xFu) << RSTC_RMR_ERSTL_SHIFT);
}

extern "C" void RSTC_ExtReset(QN48PS_RSTC rstc) { rstc->RSTC_RCR = RSTC_KEY | RSTC_RCR_EXTRST; }

extern "C" unsigned char RSTC_GetNrstLevel(QN48PS_RSTC rstc) {
  return (rstc->RSTC_RSR & RSTC_RSR_NRSTL) != 0 ? 1 : 0;
}
