/*
 * Takes the address from wValue's low seven bits, giving 0 to 127.
 */
#include "usb/common/core/USBSetAddressRequest.h"

extern "C" uint8_t USBSetAddressRequest_GetAddress(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 0x7F;
}
