#pragma once
// GET_DESCRIPTOR: descriptor type and index, from wValue.
#include "usb/common/core/USBGenericRequest.h"

extern "C" {
uint8_t USBGetDescriptorRequest_GetDescriptorType(const USBGenericRequest *request);
uint8_t USBGetDescriptorRequest_GetDescriptorIndex(const USBGenericRequest *request);
}
