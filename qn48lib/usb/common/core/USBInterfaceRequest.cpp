/*
 * Reads the low bytes of wIndex and wValue and drops the high ones; wIndex 0x0001 means interface
 * 1.
 */
#include "usb/common/core/USBInterfaceRequest.h"

extern "C" {

uint8_t USBInterfaceRequest_GetInterface(const USBGenericRequest *request)
{
  return USBGenericRequest_GetIndex(request) & 0xFF;
}

uint8_t USBInterfaceRequest_GetAlternateSetting(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 0xFF;
}

}
