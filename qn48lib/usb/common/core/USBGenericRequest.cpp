/*
 * Takes a setup packet apart into values that compare directly with the header's constants.
 * Readers of specific requests build on the wValue and wIndex accessors.
 */
#include "usb/common/core/USBGenericRequest.h"

extern "C" {

uint8_t USBGenericRequest_GetType(const USBGenericRequest *request)
{
  // The mask removes the direction bit left by the shift: 0xA1 >> 5 is 5, and 5 & 3 is 1, a class
  // request.
  return (request->bmRequestType >> 5) & 0x3;
}

uint8_t USBGenericRequest_GetRequest(const USBGenericRequest *request)
{
  return request->bRequest;
}

uint16_t USBGenericRequest_GetValue(const USBGenericRequest *request)
{
  return request->wValue;
}

uint16_t USBGenericRequest_GetIndex(const USBGenericRequest *request)
{
  return request->wIndex;
}

uint16_t USBGenericRequest_GetLength(const USBGenericRequest *request)
{
  return request->wLength;
}

uint8_t USBGenericRequest_GetEndpointNumber(const USBGenericRequest *request)
{
  // Drops the direction bit of the endpoint address: wIndex 0x0081 gives 1.
  return request->wIndex & 0x0F;
}

uint8_t USBGenericRequest_GetRecipient(const USBGenericRequest *request)
{
  return request->bmRequestType & 0x0F;
}

uint8_t USBGenericRequest_GetDirection(const USBGenericRequest *request)
{
  return (request->bmRequestType & 0x80) ? USBGenericRequest_IN : USBGenericRequest_OUT;
}

}
