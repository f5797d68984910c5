/*
 * Splits wValue into its two signals: 0x0003 sets both, 0x0002 the carrier without the DTE.
 */
#include "usb/common/cdc/CDCSetControlLineStateRequest.h"

extern "C" {

uint8_t CDCSetControlLineStateRequest_IsDtePresent(const USBGenericRequest *request)
{
  return USBGenericRequest_GetValue(request) & 1;
}

uint8_t CDCSetControlLineStateRequest_ActivateCarrier(const USBGenericRequest *request)
{
  return (USBGenericRequest_GetValue(request) >> 1) & 1;
}

}
