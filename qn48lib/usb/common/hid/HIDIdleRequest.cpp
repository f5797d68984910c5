/*
 * Takes the duration from wValue's high byte, so 0x7D00 gives 125.
 */
#include "usb/common/hid/HIDIdleRequest.h"

extern "C" uint8_t HIDIdleRequest_GetIdleRate(const USBGenericRequest *request)
{
  return static_cast<uint8_t>(USBGenericRequest_GetValue(request) >> 8);
}
