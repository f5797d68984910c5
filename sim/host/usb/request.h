// USB 2.0 vocabulary of the simulated host: setup requests, transfer outcomes, the
// standard request and descriptor codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/usb/bus.h"

namespace qn48sim {

struct UsbSetup {
  std::uint8_t bmRequestType = 0, bRequest = 0;
  std::uint16_t wValue = 0, wIndex = 0, wLength = 0;

  bool device_to_host() const { return (bmRequestType & 0x80) != 0; }
  UsbSetupPacket bytes() const {
    return {bmRequestType, bRequest, static_cast<std::uint8_t>(wValue), static_cast<std::uint8_t>(wValue >> 8),
            static_cast<std::uint8_t>(wIndex), static_cast<std::uint8_t>(wIndex >> 8),
            static_cast<std::uint8_t>(wLength), static_cast<std::uint8_t>(wLength >> 8)};
  }
};

namespace usb {
// bRequest
inline constexpr std::uint8_t GET_STATUS = 0, CLEAR_FEATURE = 1, SET_FEATURE = 3, SET_ADDRESS = 5,
                              GET_DESCRIPTOR = 6, SET_DESCRIPTOR = 7, GET_CONFIGURATION = 8,
                              SET_CONFIGURATION = 9, GET_INTERFACE = 10, SET_INTERFACE = 11,
                              SYNCH_FRAME = 12;
// Descriptor types
inline constexpr std::uint8_t DEVICE = 1, CONFIGURATION = 2, STRING = 3, INTERFACE = 4, ENDPOINT = 5,
                              DEVICE_QUALIFIER = 6, OTHER_SPEED_CONFIGURATION = 7;
// Feature selectors
inline constexpr std::uint16_t ENDPOINT_HALT = 0, DEVICE_REMOTE_WAKEUP = 1;
// bmRequestType: direction, type, recipient
inline constexpr std::uint8_t TO_HOST = 0x80, CLASS = 0x20, VENDOR = 0x40, RECIPIENT_INTERFACE = 1,
                              RECIPIENT_ENDPOINT = 2;
// Transfer types, numbered as in endpoint descriptors
inline constexpr std::uint8_t ISOCHRONOUS = 1, BULK = 2, INTERRUPT = 3, CONTROL = 0;

inline UsbSetup get_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length,
                               std::uint16_t language = 0) {
  return {TO_HOST, GET_DESCRIPTOR, static_cast<std::uint16_t>(type << 8 | index), language, length};
}
}  // namespace usb

enum class UsbStatus : std::uint8_t {
  Pending,
  Ok,
  Stall,         // the pipe answered STALL
  NoResponse,    // three transaction errors in a row (the device did not answer)
  Overflow,      // babble: more data than asked for, or a packet beyond the packet size
  Timeout,       // NAKed until the transfer's time limit
  Disconnected,  // the device left the bus, or the port was reset, while it was queued
  Invalid,       // no such pipe
};
const char* to_string(UsbStatus s);
// "GET_DESCRIPTOR" for a standard request, "request N" for any other.
std::string request_name(const UsbSetup& setup);
// The errno a Linux host reports for the status, as usbmon records it.
int usbmon_errno(UsbStatus s);

// One transfer as the host submitted it and its outcome.
struct UsbTransfer {
  std::uint8_t address = 0, endpoint = 0;  // endpoint address: bit 7 IN
  std::uint8_t type = usb::CONTROL;
  bool has_setup = false;
  UsbSetup setup;
  // Data stage: direction, requested length (IN) or bytes to send (OUT).
  bool data_in = false;
  std::size_t length = 0;
  std::vector<std::uint8_t> out;
  bool zero_packet = false;  // OUT: end a multiple of the packet size with a zero-length packet
  bool status_stage = true;  // control: false abandons the transfer after its data stage

  UsbStatus status = UsbStatus::Pending;
  std::vector<std::uint8_t> data;          // IN: what arrived
  std::size_t actual = 0;                  // bytes moved in the data stage
  std::vector<std::size_t> packets;        // data-stage packet sizes, in bus order
  unsigned naks = 0, toggle_errors = 0;
  std::string overran;  // a standard request: the USB 2.0 stage limit the device overran
  bool done() const { return status != UsbStatus::Pending; }
  bool ok() const { return status == UsbStatus::Ok; }
};
using UsbTransferPtr = std::shared_ptr<UsbTransfer>;
using UsbCallback = std::function<void(const UsbTransfer&)>;

}  // namespace qn48sim
