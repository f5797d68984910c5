/*
 * Takes the report type from wValue's high byte: 0x0201 gives 2, an output report.
 */
#include "usb/common/hid/HIDReportRequest.h"

extern "C" uint8_t HIDReportRequest_GetReportType(const USBGenericRequest *request)
{
  return static_cast<uint8_t>(USBGenericRequest_GetValue(request) >> 8);
}
