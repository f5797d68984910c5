// The HID keyboard client of the simulated host. It reads the HID and report descriptors
// as a host does, sets the idle rate to 0, polls the interrupt IN endpoint at its
// bInterval, and turns each input report (modifier byte, reserved-free key slots) into
// key events by usage. LED states go out as output reports on the interrupt OUT endpoint
// or by SET_REPORT; GET_IDLE, SET_IDLE and GET_REPORT are there for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/usb/client.h"

namespace qn48sim {

class UsbKeyboard : public UsbClient {
 public:
  static constexpr std::uint8_t hid_class = 3;
  static constexpr std::uint8_t hid_descriptor_type = 0x21, report_descriptor_type = 0x22;
  static constexpr std::uint8_t GET_REPORT = 0x01, GET_IDLE = 0x02, SET_REPORT = 0x09, SET_IDLE = 0x0A;
  static constexpr std::uint8_t input_report = 1, output_report = 2, feature_report = 3;

  struct Report {
    Time time;
    std::vector<std::uint8_t> bytes;
  };
  struct KeyEvent {
    Time time;
    std::uint8_t usage;  // 0xE0-0xE7 for the modifiers
    bool pressed;
  };

  std::string name() const override { return "keyboard"; }
  bool drives(const UsbInterfaceInfo& interface) const override { return interface.class_code == hid_class; }
  void start(UsbFunction& function) override;
  void stop() override;

  // Descriptors read and the endpoint polled.
  bool polling() const { return polling_; }
  const std::vector<std::uint8_t>& hid_descriptor() const { return hid_descriptor_; }
  const std::vector<std::uint8_t>& report_descriptor() const { return report_descriptor_; }
  // Every input report as it arrived, and the key events they gave.
  const std::vector<Report>& reports() const { return reports_; }
  const std::vector<KeyEvent>& events() const { return events_; }

  // Requests to the keyboard's interface; null while the client is not bound.
  // Bit 0 Num Lock, bit 1 Caps Lock, bit 2 Scroll Lock.
  UsbTransferPtr set_leds(std::uint8_t mask, bool by_set_report = false, UsbCallback done = {});
  UsbTransferPtr set_idle(std::uint8_t duration, UsbCallback done = {});
  UsbTransferPtr get_idle(UsbCallback done = {});
  UsbTransferPtr get_report(std::uint8_t type, std::uint16_t length, UsbCallback done = {});
  UsbTransferPtr get_descriptor(std::uint8_t type, std::uint16_t length, UsbCallback done = {});
  // Any class request to the interface, with the data stage its direction gives.
  UsbTransferPtr class_request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                               std::uint16_t wLength, std::vector<std::uint8_t> out = {}, UsbCallback done = {});

  // "a", "Keypad Num Lock", "Left Shift"; "usage 0x66" for one without a name here.
  static std::string usage_name(std::uint8_t usage);
  // "00 04 53 00: a + Keypad Num Lock" (keys held: modifiers, then the slots).
  static std::string describe(const std::vector<std::uint8_t>& report);

 private:
  void read_descriptors();
  void poll();
  void report_arrived(const std::vector<std::uint8_t>& bytes);
  std::uint8_t in_endpoint() const;
  std::uint8_t out_endpoint() const;
  bool bound(std::uint64_t generation) const { return function_ && generation == generation_; }

  UsbFunction* function_ = nullptr;
  std::uint64_t generation_ = 0;  // counts bindings; completions of an older one are dropped
  bool polling_ = false;
  std::vector<std::uint8_t> hid_descriptor_, report_descriptor_;
  std::vector<Report> reports_;
  std::vector<KeyEvent> events_;
  std::vector<std::uint8_t> held_;  // the last report that was not a roll-over
};

}  // namespace qn48sim
