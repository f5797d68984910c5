/*
 * Splits wValue into type and index: 0x0302 asks for string descriptor 2.
 */
#include "usb/common/core/USBGetDescriptorRequest.h"

extern "C" {

uint8_t USBGetDescriptorRequest_GetDescriptorType(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) >> 8;
}

uint8_t USBGetDescriptorRequest_GetDescriptorIndex(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 0xFF;
}

}
