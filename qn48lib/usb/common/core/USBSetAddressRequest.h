#pragma once
// SET_ADDRESS: the new device address (wValue, 7 bits).
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t USBSetAddressRequest_GetAddress(const USBGenericRequest *request);
}
