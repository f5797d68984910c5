#pragma once
// SET_CONFIGURATION: the configuration value (wValue).
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t USBSetConfigurationRequest_GetConfiguration(const USBGenericRequest *request);
}
