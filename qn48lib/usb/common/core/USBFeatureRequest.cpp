/*
 * Takes the feature selector from wValue's low byte and drops the high byte.
 */
#include "usb/common/core/USBFeatureRequest.h"

extern "C" uint8_t USBFeatureRequest_GetFeatureSelector(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 0xFF;
}
