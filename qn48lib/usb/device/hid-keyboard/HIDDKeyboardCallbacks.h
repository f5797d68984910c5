#pragma once
// Hook of the HID keyboard driver, defined by the program (no default exists).
#include <stdint.h>

extern "C" {
// Every whole output report, inside the USB interrupt: each lock 0 or 1.
void HIDDKeyboardCallbacks_LedsChanged(uint8_t numLockStatus, uint8_t capsLockStatus,
                                       uint8_t scrollLockStatus);
}
