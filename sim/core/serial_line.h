// A serial line between a controller (a USART) and the one device on it (a terminal, a
// smart card): characters in both directions, each with the frame it was sent in and the
// errors it carries, the handshake lines, and a reply by which a receiver signals an error
// back while the character's guard time runs (ISO 7816 T=0). On a half-duplex line (a
// card's I/O) both ends send through the same calls, never at once.
#pragma once

#include <cstdint>
#include <string>

#include "core/model.h"

namespace qn48sim {

enum class SerialParity : std::uint8_t { None, Even, Odd, Space, Mark };

// The character frame: what the receiver must match to read the line.
struct SerialFormat {
  double baud = 0;  // 0 while the sender's baud-rate generator is off
  unsigned data_bits = 8;
  SerialParity parity = SerialParity::None;
  double stop_bits = 1;

  // Start bit, data bits, parity bit and stop bits; 0 without a baud rate.
  Time char_time() const {
    if (baud == 0) return 0;
    return cycles(1 + data_bits + (parity == SerialParity::None ? 0 : 1) + stop_bits, baud);
  }
};

// Line errors a sender puts on a character (a test device injects them).
enum SerialError : unsigned { serial_framing = 1u << 0, serial_parity = 1u << 1 };

struct SerialChar {
  std::uint16_t data;  // the data bits, least significant first on the wire
  SerialFormat format;
  unsigned errors = 0;  // SerialError bits
};

// The receiver's answer: Ack, or ErrorSignal when it held the line low in the guard time
// (only in ISO 7816 mode; a receiver in normal mode always acknowledges).
enum class SerialReply : std::uint8_t { Ack, ErrorSignal };

enum class SerialSignal : std::uint8_t { Txd, Rxd, Rts, Cts };

// The device's end: what the controller does to it.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // A character from the controller, once its stop bit has left.
  virtual SerialReply receive(const SerialChar& c) = 0;
  // The controller's RTS output changed (active: the device may send).
  virtual void rts_changed(bool active) = 0;
};

// The controller's end, as the device sees it.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // For reports: "USART0".
  virtual const std::string& line_name() const = 0;
  // The device on the line; there is one.
  virtual void attach(SerialDevice& device) = 0;
  // The frame the controller is set to now.
  virtual SerialFormat format() const = 0;
  // A character from the device, its stop bit complete.
  virtual SerialReply send(const SerialChar& c) = 0;
  // CTS, driven by the device: active lets the controller send.
  virtual void set_cts(bool active) = 0;
  virtual bool rts() const = 0;
  // False, with a reported fault, unless the controller's signal reaches its pin.
  virtual bool routed(SerialSignal signal) = 0;
};

}  // namespace qn48sim
