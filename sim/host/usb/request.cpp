/*
 * Lookups that turn transfer outcomes and setup requests into text and errno values. Both status
 * switches name every enumerator, so a new UsbStatus needs a case in each; the returns after them
 * catch values outside the enum.
 */
#include "host/usb/request.h"

#include <iterator>

namespace qn48sim {

const char* to_string(UsbStatus s) {
  switch (s) {
    case UsbStatus::Pending: return "pending";
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Stall: return "stall";
    case UsbStatus::NoResponse: return "no response";
    case UsbStatus::Overflow: return "overflow";
    case UsbStatus::Timeout: return "timeout";
    case UsbStatus::Disconnected: return "disconnected";
    case UsbStatus::Invalid: return "invalid pipe";
  }
  return "?";
}

std::string request_name(const UsbSetup& setup) {
  // Indexed by bRequest; the null entries are codes 2 and 4, which have no standard request.
  static const char* const names[] = {"GET_STATUS", "CLEAR_FEATURE", nullptr, "SET_FEATURE", nullptr,
                                      "SET_ADDRESS", "GET_DESCRIPTOR", "SET_DESCRIPTOR", "GET_CONFIGURATION",
                                      "SET_CONFIGURATION", "GET_INTERFACE", "SET_INTERFACE", "SYNCH_FRAME"};
  // Bits 5 and 6 hold the request type, 0 for standard. A class request 0x21 with bRequest 9 is
  // thus "request 9", not SET_CONFIGURATION.
  bool standard = (setup.bmRequestType & 0x60) == 0;
  if (standard && setup.bRequest < std::size(names) && names[setup.bRequest]) return names[setup.bRequest];
  return "request " + std::to_string(setup.bRequest);
}

// A transfer killed at its time limit completes with -ENOENT, as an unlinked one does.
int usbmon_errno(UsbStatus s) {
  switch (s) {
    case UsbStatus::Pending: return -115;
    case UsbStatus::Ok: return 0;
    case UsbStatus::Stall: return -32;
    case UsbStatus::NoResponse: return -71;
    case UsbStatus::Overflow: return -75;
    case UsbStatus::Timeout: return -2;
    case UsbStatus::Disconnected: return -108;
    case UsbStatus::Invalid: return -22;
  }
  return -22;
}

}  // namespace qn48sim
