#pragma once
// Hooks of the device-port driver, bound by name at link time. Each but RequestReceived has
// a default in the library that a program's own definition replaces.
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
void USBDCallbacks_Initialized(void);  // end of USBD_Init; default installs the port interrupt
void USBDCallbacks_Reset(void);        // end of a bus reset; default does nothing
void USBDCallbacks_Suspended(void);    // default switches both LEDs off
void USBDCallbacks_Resumed(void);      // default lights LED 0
// Every setup packet, inside the port interrupt; the request is valid only during the call.
// No default: every USB program defines it.
void USBDCallbacks_RequestReceived(const USBGenericRequest *request);
}
