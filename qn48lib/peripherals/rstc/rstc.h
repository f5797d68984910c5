#pragma once
// Reset controller: the external reset line.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// External reset length field (powl & 0xF); the other mode bits are kept.
void RSTC_SetExtResetLength(QN48PS_RSTC rstc, unsigned char powl);
// Pulses the external reset line for the configured length.
void RSTC_ExtReset(QN48PS_RSTC rstc);
// Level of the external reset line: 1 high, 0 low.
unsigned char RSTC_GetNrstLevel(QN48PS_RSTC rstc);
}
