/*
 * Drives one HID keyboard interface from binding to key events. start() begins a chain of
 * callbacks that reads the HID descriptor, then the report descriptor, then sends SET_IDLE and
 * enters poll(), which resubmits itself from its own completion. Reports are compared with held_
 * to append presses and releases to events_. Completions can come after stop() or a new start(),
 * so these callbacks carry the generation they began under and test it with bound() before
 * touching function_.
 */
#include "host/usb/keyboard.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qn48sim {

namespace {

constexpr std::uint8_t first_modifier = 0xE0;
constexpr std::uint8_t error_roll_over = 0x01;
constexpr std::size_t report_size = 4;

// Keys held in a report: modifier usages first, then the slots' usages.
std::vector<std::uint8_t> keys_of(const std::vector<std::uint8_t>& report) {
  // 02 04 00 05 gives E1, 04, 05: bit 1 is 0xE0 + 1, and an empty slot reads 0 and is skipped.
  std::vector<std::uint8_t> keys;
  if (report.empty()) return keys;
  for (unsigned bit = 0; bit < 8; ++bit)
    if (report[0] & (1u << bit)) keys.push_back(static_cast<std::uint8_t>(first_modifier + bit));
  for (std::size_t i = 1; i < report.size(); ++i)
    if (report[i] != 0) keys.push_back(report[i]);
  return keys;
}

// The size test runs first and keeps the slot reads in range. The error usage must fill all three
// slots: 00 01 01 01 is a roll-over, 00 01 00 00 is not.
bool roll_over(const std::vector<std::uint8_t>& report) {
  return report.size() == report_size && report[1] == error_roll_over && report[2] == error_roll_over &&
         report[3] == error_roll_over;
}

}  // namespace

std::string UsbKeyboard::usage_name(std::uint8_t usage) {
  static const std::array<const char*, 0x54 - 0x28> named = {
      "Enter", "Escape", "Backspace", "Tab", "Space", "-", "=", "[", "]", "\\", "Non-US #", ";", "'", "`", ",", ".",
      "/", "Caps Lock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Print Screen",
      "Scroll Lock", "Pause", "Insert", "Home", "Page Up", "Delete", "End", "Page Down", "Right Arrow", "Left Arrow",
      "Down Arrow", "Up Arrow", "Keypad Num Lock"};
  static const std::array<const char*, 8> modifiers = {"Left Control",  "Left Shift",  "Left Alt",  "Left GUI",
                                                       "Right Control", "Right Shift", "Right Alt", "Right GUI"};
  if (usage >= 0x04 && usage <= 0x1D) return std::string(1, static_cast<char>('a' + usage - 0x04));
  // Digit usages run 1 to 9 and then 0: 0x1E gives '1', 0x27 gives '0'.
  if (usage >= 0x1E && usage <= 0x27) return std::string(1, static_cast<char>(usage == 0x27 ? '0' : '1' + usage - 0x1E));
  if (usage >= 0x28 && usage <= 0x53) return named[usage - 0x28];
  if (usage >= first_modifier) return modifiers[usage - first_modifier];
  char text[16];
  std::snprintf(text, sizeof text, "usage 0x%02X", usage);
  return text;
}

std::string UsbKeyboard::describe(const std::vector<std::uint8_t>& report) {
  std::string keys;
  if (roll_over(report)) keys = "roll-over";
  for (std::uint8_t k : roll_over(report) ? std::vector<std::uint8_t>{} : keys_of(report))
    keys += (keys.empty() ? "" : " + ") + usage_name(k);
  return hex(report) + ": " + (keys.empty() ? "no keys" : keys);
}

void UsbKeyboard::start(UsbFunction& function) {
  function_ = &function;
  // Raised before any request goes out, so completions left from an earlier binding no longer
  // match.
  ++generation_;
  polling_ = false;
  // Starts from no keys held: a key down when the last binding ended gets no release event.
  // reports_ and events_ carry on across bindings.
  held_.assign(report_size, 0);
  read_descriptors();
}

// Clearing function_ makes bound() false for transfers still in flight; they are not cancelled
// here.
void UsbKeyboard::stop() {
  function_ = nullptr;
  polling_ = false;
}

std::uint8_t UsbKeyboard::in_endpoint() const {
  for (const UsbEndpointInfo& e : function_->interface().endpoints)
    if ((e.address & 0x80) && e.type == usb::INTERRUPT) return e.address;
  return 0;
}

// 0 can stand for "none" because endpoint 0 is the control pipe and has no endpoint descriptor;
// set_leds() relies on this.
std::uint8_t UsbKeyboard::out_endpoint() const {
  for (const UsbEndpointInfo& e : function_->interface().endpoints)
    if (!(e.address & 0x80) && e.type == usb::INTERRUPT) return e.address;
  return 0;
}

UsbTransferPtr UsbKeyboard::class_request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                          std::uint16_t wLength, std::vector<std::uint8_t> out, UsbCallback done) {
  if (!function_) return nullptr;
  UsbSetup setup{bmRequestType, bRequest, wValue, function_->interface().number, wLength};
  return function_->control(setup, std::move(out), std::move(done));
}

UsbTransferPtr UsbKeyboard::get_descriptor(std::uint8_t type, std::uint16_t length, UsbCallback done) {
  return class_request(usb::TO_HOST | usb::RECIPIENT_INTERFACE, usb::GET_DESCRIPTOR,
                       static_cast<std::uint16_t>(type << 8), length, {}, std::move(done));
}

// The high byte of wValue is the duration in 4 ms units, 0 meaning report only on change; a low
// byte of 0 addresses all report IDs.
UsbTransferPtr UsbKeyboard::set_idle(std::uint8_t duration, UsbCallback done) {
  return class_request(usb::CLASS | usb::RECIPIENT_INTERFACE, SET_IDLE, static_cast<std::uint16_t>(duration << 8), 0,
                       {}, std::move(done));
}

UsbTransferPtr UsbKeyboard::get_idle(UsbCallback done) {
  return class_request(usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, GET_IDLE, 0, 1, {}, std::move(done));
}

UsbTransferPtr UsbKeyboard::get_report(std::uint8_t type, std::uint16_t length, UsbCallback done) {
  return class_request(usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, GET_REPORT,
                       static_cast<std::uint16_t>(type << 8), length, {}, std::move(done));
}

UsbTransferPtr UsbKeyboard::set_leds(std::uint8_t mask, bool by_set_report, UsbCallback done) {
  if (!function_) return nullptr;
  // Without an interrupt OUT endpoint the LEDs go by SET_REPORT on the control pipe, whatever the
  // caller asked for.
  if (by_set_report || !out_endpoint())
    return class_request(usb::CLASS | usb::RECIPIENT_INTERFACE, SET_REPORT, output_report << 8, 1, {mask},
                         std::move(done));
  return function_->out(out_endpoint(), {mask}, std::move(done));
}

// The HID descriptor names the report descriptor's length; a host reads exactly that.
void UsbKeyboard::read_descriptors() {
  std::uint64_t generation = generation_;
  get_descriptor(hid_descriptor_type, 9, [this, generation](const UsbTransfer& hid) {
    if (!bound(generation)) return;
    // The exact size is checked before the fields are read. A failure here ends the chain, so
    // polling does not start for this binding.
    if (!hid.ok() || hid.data.size() != 9 || hid.data[1] != hid_descriptor_type) {
      function_->log(std::string("HID descriptor: ") + (hid.ok() ? "malformed" : to_string(hid.status)));
      return;
    }
    hid_descriptor_ = hid.data;
    auto length = static_cast<std::uint16_t>(hid.data[7] | hid.data[8] << 8);
    get_descriptor(report_descriptor_type, length, [this, generation, length](const UsbTransfer& report) {
      if (!bound(generation)) return;
      if (!report.ok() || report.data.size() != length) {
        function_->log(std::string("report descriptor: ") + (report.ok() ? "short" : to_string(report.status)));
        return;
      }
      report_descriptor_ = report.data;
      char text[80];
      std::snprintf(text, sizeof text, "HID %X.%02X, report descriptor of %u bytes", hid_descriptor_[3],
                    hid_descriptor_[2], static_cast<unsigned>(length));
      function_->log(text);
      // The outcome is not examined, so a keyboard that stalls SET_IDLE is polled all the same.
      set_idle(0, [this, generation](const UsbTransfer&) {
        if (!bound(generation)) return;
        polling_ = true;
        poll();
      });
    });
  });
}

// One interrupt IN transfer at a time; a halted endpoint is cleared and polled again.
void UsbKeyboard::poll() {
  std::uint64_t generation = generation_;
  function_->in(in_endpoint(), report_size, [this, generation](const UsbTransfer& t) {
    if (!bound(generation)) return;
    if (t.ok() && !t.data.empty()) report_arrived(t.data);
    if (t.status == UsbStatus::Stall) {
      // Polling resumes only if the halt was cleared.
      function_->clear_halt(in_endpoint(), [this, generation](const UsbTransfer& c) {
        if (bound(generation) && c.ok()) poll();
      });
      return;
    }
    // A timeout means the device had nothing to report, so another transfer follows. Other
    // failures, such as a disconnect, end the loop.
    if (t.ok() || t.status == UsbStatus::Timeout) poll();
    else function_->log(std::string("interrupt IN: ") + to_string(t.status));
  });
}

// Keys are events by usage against the last report; a roll-over report changes nothing.
void UsbKeyboard::report_arrived(const std::vector<std::uint8_t>& bytes) {
  Time now = function_->env().now();
  reports_.push_back({now, bytes});
  function_->log("report " + describe(bytes));
  // Leaving held_ alone lets the next ordinary report be compared with the last known keys, so
  // nothing is falsely released.
  if (roll_over(bytes)) return;
  std::vector<std::uint8_t> before = keys_of(held_), after = keys_of(bytes);
  // Releases are queued before presses with the same time: 00 04 00 00 followed by 00 05 00 00
  // releases 0x04, then presses 0x05. A key that moves to another slot gives no event.
  for (std::uint8_t k : before)
    if (std::find(after.begin(), after.end(), k) == after.end()) events_.push_back({now, k, false});
  for (std::uint8_t k : after)
    if (std::find(before.begin(), before.end(), k) == before.end()) events_.push_back({now, k, true});
  held_ = bytes;
}

}  // namespace qn48sim
