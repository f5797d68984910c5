/*
 * Routes the controller's calls to the device addressed last and records each call as an event.
 * address() chooses the device and the direction, and write() and read() depend on both until the
 * next address or stop(). Devices are held by pointer and not owned, so each must outlive its
 * place on the bus.
 */
#include "core/two_wire_port.h"

#include <cstdio>

namespace qn48sim {

std::string format_event(const TwoWireEvent& e) {
  char text[64];
  const double seconds = to_seconds(e.time);
  switch (e.kind) {
    case TwoWireEvent::Kind::Start: std::snprintf(text, sizeof text, "[%12.9f] START", seconds); break;
    case TwoWireEvent::Kind::RepeatedStart: std::snprintf(text, sizeof text, "[%12.9f] REPEATED START", seconds); break;
    case TwoWireEvent::Kind::Stop: std::snprintf(text, sizeof text, "[%12.9f] STOP", seconds); break;
    case TwoWireEvent::Kind::Address:
      std::snprintf(text, sizeof text, "[%12.9f] ADDRESS 0x%02X %c %s", seconds, e.value, e.read ? 'R' : 'W',
                    e.ack ? "ACK" : "NACK");
      break;
    case TwoWireEvent::Kind::Byte:
      std::snprintf(text, sizeof text, "[%12.9f] BYTE 0x%02X %s", seconds, e.value, e.ack ? "ACK" : "NACK");
      break;
  }
  return text;
}

bool TwoWireBus::clock_held() const {
  for (const auto& [address, device] : devices_)
    if (device->holds_clock()) return true;
  return false;
}

// The event is in the log before the listener runs, so the listener can find it there.
void TwoWireBus::record(const TwoWireEvent& event) {
  log_.push_back(event);
  if (listener_) listener_(event);
}

void TwoWireBus::start(Time now, bool repeated) {
  record({now, repeated ? TwoWireEvent::Kind::RepeatedStart : TwoWireEvent::Kind::Start});
}

bool TwoWireBus::address(Time now, std::uint8_t address, bool read) {
  auto it = devices_.find(address);
  selected_ = it == devices_.end() ? nullptr : it->second;
  reading_ = read;
  const bool ack = selected_ != nullptr && selected_->start(now, read);
  // A device that refuses its address is dropped, so later writes are not acknowledged and reads
  // give 0xFF.
  if (!ack) selected_ = nullptr;
  record({now, TwoWireEvent::Kind::Address, address, read, ack});
  return ack;
}

bool TwoWireBus::write(Time now, std::uint8_t byte) {
  // After a read address a written byte is refused without reaching the device.
  const bool ack = selected_ != nullptr && !reading_ && selected_->write(byte);
  record({now, TwoWireEvent::Kind::Byte, byte, false, ack});
  return ack;
}

std::uint8_t TwoWireBus::read(Time now, bool ack) {
  const std::uint8_t byte = selected_ != nullptr && reading_ ? selected_->read() : 0xFF;
  record({now, TwoWireEvent::Kind::Byte, byte, true, ack});
  return byte;
}

void TwoWireBus::stop(Time now) {
  // Each attached device is told of the stop, not just the selected one.
  for (const auto& [address, device] : devices_) device->stop(now);
  selected_ = nullptr;
  record({now, TwoWireEvent::Kind::Stop});
}

}  // namespace qn48sim
