// The virtual serial port client of the simulated host (communication class, abstract
// control model): bound to the communication interface and its data interface, it raises
// DTR and RTS with SET_CONTROL_LINE_STATE as a host does when the port is opened, keeps a
// read pending on the bulk IN endpoint and on the notification endpoint, and writes any
// number of bytes on the bulk OUT endpoint. SET_LINE_CODING and GET_LINE_CODING are there
// for tests; SERIAL_STATE notifications are decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/client.h"

namespace qn48sim {

class UsbSerial : public UsbClient {
 public:
  static constexpr std::uint8_t communication_class = 0x02, abstract_control_model = 0x02, data_class = 0x0A;
  static constexpr std::uint8_t SET_LINE_CODING = 0x20, GET_LINE_CODING = 0x21, SET_CONTROL_LINE_STATE = 0x22;
  static constexpr std::uint8_t SERIAL_STATE = 0x20;
  static constexpr std::uint16_t dtr = 1u << 0, rts = 1u << 1;

  struct LineCoding {
    std::uint32_t rate = 115200;
    std::uint8_t stop_bits = 0, parity = 0, data_bits = 8;  // codes as on the wire
    std::vector<std::uint8_t> bytes() const;
    static std::optional<LineCoding> parse(const std::vector<std::uint8_t>& bytes);
    bool operator==(const LineCoding&) const = default;
  };
  struct Packet {
    Time time;  // when it arrived
    std::vector<std::uint8_t> bytes;
  };
  struct Notification {
    Time time;
    std::vector<std::uint8_t> bytes;  // as it came
    std::optional<std::uint16_t> state;  // a well-formed SERIAL_STATE's bitmap
  };

  std::string name() const override { return "serial"; }
  bool drives(const UsbInterfaceInfo& interface) const override;
  void start(UsbFunction& function) override;
  void stop() override;

  // The port is open (control lines set) and read.
  bool ready() const { return ready_; }
  // Bulk IN packets as they arrived, and all their bytes.
  const std::vector<Packet>& packets() const { return packets_; }
  std::vector<std::uint8_t> received() const;
  const std::vector<Notification>& notifications() const { return notifications_; }
  // A host that stops reading leaves at most the read under way pending.
  void set_reading(bool on);
  // Each packet read, as text, in the host messages.
  void set_echo(bool on) { echo_ = on; }

  // Requests and writes; null while the client is not bound.
  UsbTransferPtr write(std::vector<std::uint8_t> data, UsbCallback done = {});
  UsbTransferPtr set_line_coding(const LineCoding& coding, UsbCallback done = {});
  UsbTransferPtr get_line_coding(std::uint16_t length = 7, UsbCallback done = {});
  UsbTransferPtr set_control_line_state(std::uint16_t lines, UsbCallback done = {});
  // Any request to the communication interface, with the data stage its direction gives.
  UsbTransferPtr request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                         std::uint16_t wLength, std::vector<std::uint8_t> out = {}, UsbCallback done = {});

  // "0x0050: framing error, overrun".
  static std::string describe_state(std::uint16_t state);

 private:
  std::uint8_t endpoint(std::uint8_t type, bool in) const;
  void read();
  void read_notification();
  bool bound(std::uint64_t generation) const { return function_ && generation == generation_; }

  UsbFunction* function_ = nullptr;
  std::uint64_t generation_ = 0;
  bool ready_ = false, reading_ = true, read_pending_ = false, echo_ = false;
  std::vector<Packet> packets_;
  std::vector<Notification> notifications_;
};

}  // namespace qn48sim
