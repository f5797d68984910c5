#pragma once
// HID keyboard: the device's descriptor set, the HID class requests, the input report on
// interrupt IN endpoint 1 and the LED output report on interrupt OUT endpoint 2 or through
// SET_REPORT.
#include <stdint.h>

#include "usb/common/core/USBGenericRequest.h"

extern "C" {
// Sets the driver up and starts the device port; once, before the program connects.
void HIDDKeyboardDriver_Initialize(void);
// Applies the presses, then the releases, to the input report and sends it: the result of
// USBD_Write, USBD_RESULT_LOCKED while endpoint 1 still holds the previous report or the
// device is not configured (suspended included). The report keeps the changes either way.
uint8_t HIDDKeyboardDriver_ChangeKeys(const uint8_t *pressedKeys, uint8_t pressedKeysSize,
                                      const uint8_t *releasedKeys, uint8_t releasedKeysSize);
// Remote wake-up signalling, when the host has enabled it.
void HIDDKeyboardDriver_RemoteWakeUp(void);
void HIDDKeyboardDriver_RequestHandler(const USBGenericRequest *request);
}
