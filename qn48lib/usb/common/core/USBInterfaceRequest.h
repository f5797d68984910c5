#pragma once
// GET_INTERFACE and SET_INTERFACE: interface number (wIndex) and alternate setting (wValue).
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t USBInterfaceRequest_GetInterface(const USBGenericRequest *request);
uint8_t USBInterfaceRequest_GetAlternateSetting(const USBGenericRequest *request);
}
