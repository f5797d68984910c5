#pragma once
// SET_IDLE: the idle rate (duration) in the high byte of wValue.
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t HIDIdleRequest_GetIdleRate(const USBGenericRequest *request);
}
