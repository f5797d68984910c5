#pragma once
// Power management: peripheral clocks.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// Enables the clock of peripheral id (below 32); a clock already on is only noted.
void PMC_EnablePeripheral(unsigned int id);
}
