// The full-speed USB cable between the simulated host and a device port: line states and
// transactions as the host controller drives them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/model.h"

namespace qn48sim {

enum class UsbHandshake : std::uint8_t { Ack, Nak, Stall, None /* no answer: time-out */ };

// A device's answer to an IN token: Ack means a data packet came (then `data1` and `data`).
struct UsbInReply {
  UsbHandshake handshake = UsbHandshake::None;
  bool data1 = false;
  std::vector<std::uint8_t> data;
};

using UsbSetupPacket = std::array<std::uint8_t, 8>;

// Bus time of one transaction at 12 Mbit/s: token, data packet with `bytes` payload
// (sync, PID, CRC16, EOP), handshake and the turn-around gaps; bit stuffing ignored.
inline constexpr Time usb_transaction_time(std::size_t bytes) {
  return cycles(105.0 + 8.0 * static_cast<double>(bytes), 12e6);
}
// A token answered by a handshake only (NAK, STALL) or not at all.
inline constexpr Time usb_handshake_time() { return cycles(62.0, 12e6); }

inline constexpr std::size_t usb_ep_count = 16;

// What the host sees of a device port. A transaction's handshake is decided when the
// token arrives; its effect inside the device lands when the packet has crossed the bus
// (usb_transaction_time), which is when the host's next transaction may start.
class UsbDevicePort {
 public:
  virtual ~UsbDevicePort() = default;

  // D+ pull-up (the device announces itself); `listener` hears every change.
  virtual bool pulled_up() const = 0;
  virtual void on_pullup(std::function<void(bool on)> listener) = 0;
  // Remote wake-up signalling from a suspended device.
  virtual void on_remote_wakeup(std::function<void()> listener) = 0;

  virtual void cable(bool connected) = 0;
  virtual void reset_signal(bool active) = 0;   // SE0 on the bus
  virtual void resume_signal(bool active) = 0;  // host drives K, then the EOP
  virtual void sof(std::uint16_t frame) = 0;

  virtual UsbHandshake setup(std::uint8_t address, const UsbSetupPacket& packet) = 0;
  virtual UsbHandshake out(std::uint8_t address, std::uint8_t ep, bool data1,
                           std::span<const std::uint8_t> data) = 0;
  virtual UsbInReply in(std::uint8_t address, std::uint8_t ep) = 0;
};

}  // namespace qn48sim
