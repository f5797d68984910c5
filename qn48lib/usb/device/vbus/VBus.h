// VBUS watch of the USB programs: the device connects while the host powers the bus (PC5
// high) and disconnects when it is unplugged.
#pragma once

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/pio/pio.h"

extern "C" {

// Configures PC5 with its change handler and connects when VBUS is already present.
void VBus_Configure(void);
// Change handler of PC5: "VBUS " and "conn\n\r" or "discon\n\r".
void ISR_Vbus(const Pin *pPin);

}
