// The two-wire bus between a controller model and the board devices on it: devices by
// 7-bit address, the one addressed last, and a log of every bus event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn48sim {

// A device on the bus, as the bus addresses it; each answer is its acknowledge.
class TwoWireDevice {
 public:
  virtual ~TwoWireDevice() = default;
  // START or repeated START with this device's address and the direction.
  virtual bool start(Time now, bool read) = 0;
  // A byte from the master.
  virtual bool write(std::uint8_t byte) = 0;
  // A byte to the master.
  virtual std::uint8_t read() = 0;
  virtual void stop(Time now) = 0;
  // True while the device holds the clock low: nothing on the bus can move.
  virtual bool holds_clock() const { return false; }
};

struct TwoWireEvent {
  enum class Kind { Start, RepeatedStart, Address, Byte, Stop };
  Time time;
  Kind kind;
  std::uint8_t value = 0;  // address or byte
  bool read = false;       // direction of the address; for bytes, device to master
  bool ack = false;        // by the device, or for bytes read by the master
};

// "[  0.012345678] ADDRESS 0x50 W ACK", "... BYTE 0xA5 NACK", "... START", "... STOP".
std::string format_event(const TwoWireEvent& event);

class TwoWireBus {
 public:
  void attach(std::uint8_t address, TwoWireDevice& device) { devices_[address] = &device; }
  void detach(std::uint8_t address) { devices_.erase(address); }
  bool clock_held() const;

  // The controller's side: each is logged.
  void start(Time now, bool repeated);
  bool address(Time now, std::uint8_t address, bool read);
  bool write(Time now, std::uint8_t byte);
  // A byte from the addressed device (0xFF, the released line, when none answers);
  // `ack` is the master's acknowledge.
  std::uint8_t read(Time now, bool ack);
  void stop(Time now);

  const std::vector<TwoWireEvent>& log() const { return log_; }
  // Called with each event as it happens.
  void on_event(std::function<void(const TwoWireEvent&)> listener) { listener_ = std::move(listener); }

 private:
  void record(const TwoWireEvent& event);

  std::map<std::uint8_t, TwoWireDevice*> devices_;
  TwoWireDevice* selected_ = nullptr;
  bool reading_ = false;
  std::vector<TwoWireEvent> log_;
  std::function<void(const TwoWireEvent&)> listener_;
};

}  // namespace qn48sim
