/*
 * Takes the value from wValue's low byte; 0 asks for the unconfigured state.
 */
#include "usb/common/core/USBSetConfigurationRequest.h"

extern "C" uint8_t USBSetConfigurationRequest_GetConfiguration(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 0xFF;
}
