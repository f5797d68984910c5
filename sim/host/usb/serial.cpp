/*
 * Turns a bound USB function into a serial port that records what arrives. start() sets the
 * control lines, and the completion of that request begins two separate chains, bulk reads and
 * notification reads, in which a completion submits the next transfer. Writes and class requests
 * can go out from start() until stop(). A completion may arrive after the client was stopped or
 * bound again, so the callbacks set up here carry the generation they began in, and bound() drops
 * the stale ones.
 */
#include "host/usb/serial.h"

#include <cstdio>

namespace qn48sim {

namespace {

constexpr std::size_t notification_size = 10;  // the 8-byte header and the 2-byte bitmap

// Quotes and backslashes are escaped too, since read() logs the text between quotes: the bytes 41
// 22 0A become A\x22\x0A.
std::string printable(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char escape[8];
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      out += escape;
    }
  }
  return out;
}

}  // namespace

// The rate goes out low byte first: 115200 is 0x0001C200, so the default coding gives 00 C2 01 00
// 00 00 08.
std::vector<std::uint8_t> UsbSerial::LineCoding::bytes() const {
  return {static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 24), stop_bits, parity, data_bits};
}

std::optional<UsbSerial::LineCoding> UsbSerial::LineCoding::parse(const std::vector<std::uint8_t>& b) {
  if (b.size() != 7) return std::nullopt;
  // b[3] is widened first because a byte promotes to int, where a value of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return LineCoding{static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24), b[4], b[5],
                    b[6]};
}

std::string UsbSerial::describe_state(std::uint16_t state) {
  static const char* const names[] = {"receive carrier", "transmit carrier", "break", "ring signal",
                                      "framing error",   "parity error",     "overrun"};
  char head[16];
  std::snprintf(head, sizeof head, "0x%04X", state);
  std::string bits;
  // Bits 7 to 15 have no entry in the table, so the index is checked first: 0x0081 gives "receive
  // carrier, reserved bit".
  for (unsigned i = 0; i < 16; ++i)
    if (state & (1u << i)) bits += (bits.empty() ? "" : ", ") + std::string(i < 7 ? names[i] : "reserved bit");
  return std::string(head) + ": " + (bits.empty() ? "no events" : bits);
}

bool UsbSerial::drives(const UsbInterfaceInfo& i) const {
  return (i.class_code == communication_class && i.subclass == abstract_control_model) || i.class_code == data_class;
}

// The first match in interface order wins. 0 means none was found, as endpoint 0 belongs to the
// control pipe. function_ must be set.
std::uint8_t UsbSerial::endpoint(std::uint8_t type, bool in) const {
  for (const UsbInterfaceInfo& i : function_->interfaces())
    for (const UsbEndpointInfo& e : i.endpoints)
      if (e.type == type && ((e.address & 0x80) != 0) == in) return e.address;
  return 0;
}

void UsbSerial::start(UsbFunction& function) {
  function_ = &function;
  ++generation_;
  ready_ = read_pending_ = false;
  std::uint64_t generation = generation_;
  // function_ has to be set by now, or request() would return null and the chains would never
  // start. A refused request is only logged: reading starts all the same.
  set_control_line_state(dtr | rts, [this, generation](const UsbTransfer& t) {
    if (!bound(generation)) return;
    if (!t.ok()) function_->log(std::string("SET_CONTROL_LINE_STATE: ") + to_string(t.status));
    ready_ = true;
    read();
    read_notification();
  });
}

void UsbSerial::stop() {
  function_ = nullptr;
  ready_ = read_pending_ = false;
}

std::vector<std::uint8_t> UsbSerial::received() const {
  std::vector<std::uint8_t> out;
  for (const Packet& p : packets_) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

void UsbSerial::set_reading(bool on) {
  reading_ = on;
  // Before the port is ready nothing is read here; the completion in start() makes the first read.
  if (on && ready_) read();
}

// One packet per transfer, so that each packet's size and time are seen.
void UsbSerial::read() {
  // read_pending_ keeps a single bulk read under way, even if reading is switched off and on again
  // before it completes.
  if (!reading_ || read_pending_ || !function_) return;
  std::uint8_t in = endpoint(usb::BULK, true);
  read_pending_ = true;
  std::uint64_t generation = generation_;
  function_->in(in, 64, [this, generation](const UsbTransfer& t) {
    if (!bound(generation)) return;
    read_pending_ = false;
    if (t.ok() && !t.data.empty()) {
      packets_.push_back({function_->env().now(), t.data});
      if (echo_) function_->log("in \"" + printable(t.data) + "\"");
    }
    // A timeout only means the device had nothing to send, so the read is renewed. Another error
    // ends the chain until set_reading(true) or a new start().
    if (t.ok() || t.status == UsbStatus::Timeout) read();
    else function_->log(std::string("bulk IN: ") + to_string(t.status));
  });
}

void UsbSerial::read_notification() {
  std::uint8_t in = endpoint(usb::INTERRUPT, true);
  std::uint64_t generation = generation_;
  function_->in(in, 64, [this, generation](const UsbTransfer& t) {
    if (!bound(generation)) return;
    if (t.ok()) {
      Notification n{function_->env().now(), t.data, std::nullopt};
      const auto& b = t.data;
      // Anything but a SERIAL_STATE header announcing two data bytes is still recorded, with state
      // left empty. The bitmap is low byte first: 50 00 is 0x0050.
      if (b.size() == notification_size && b[0] == 0xA1 && b[1] == SERIAL_STATE && b[6] == 2 && b[7] == 0)
        n.state = static_cast<std::uint16_t>(b[8] | b[9] << 8);
      function_->log(n.state ? "serial state " + describe_state(*n.state)
                             : "notification of " + std::to_string(b.size()) + " bytes, not SERIAL_STATE");
      notifications_.push_back(std::move(n));
    }
    if (t.ok() || t.status == UsbStatus::Timeout) read_notification();
    else function_->log(std::string("notification: ") + to_string(t.status));
  });
}

UsbTransferPtr UsbSerial::request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                  std::uint16_t wLength, std::vector<std::uint8_t> out, UsbCallback done) {
  // Without a binding, done is dropped uncalled; the null result is the caller's only sign.
  if (!function_) return nullptr;
  UsbSetup setup{bmRequestType, bRequest, wValue, function_->interface().number, wLength};
  return function_->control(setup, std::move(out), std::move(done));
}

UsbTransferPtr UsbSerial::write(std::vector<std::uint8_t> data, UsbCallback done) {
  if (!function_) return nullptr;
  return function_->out(endpoint(usb::BULK, false), std::move(data), std::move(done));
}

UsbTransferPtr UsbSerial::set_line_coding(const LineCoding& coding, UsbCallback done) {
  return request(usb::CLASS | usb::RECIPIENT_INTERFACE, SET_LINE_CODING, 0, 7, coding.bytes(), std::move(done));
}

UsbTransferPtr UsbSerial::get_line_coding(std::uint16_t length, UsbCallback done) {
  return request(usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, GET_LINE_CODING, 0, length, {},
                 std::move(done));
}

UsbTransferPtr UsbSerial::set_control_line_state(std::uint16_t lines, UsbCallback done) {
  return request(usb::CLASS | usb::RECIPIENT_INTERFACE, SET_CONTROL_LINE_STATE, lines, 0, {}, std::move(done));
}

}  // namespace qn48sim
