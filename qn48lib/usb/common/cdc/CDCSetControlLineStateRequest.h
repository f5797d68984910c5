#pragma once
// SET_CONTROL_LINE_STATE: the two control signals in wValue.
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t CDCSetControlLineStateRequest_IsDtePresent(const USBGenericRequest *request);
uint8_t CDCSetControlLineStateRequest_ActivateCarrier(const USBGenericRequest *request);
}
