// The two-wire EEPROM: 2-byte internal address sent most significant byte first, pages
// that a write wraps inside, a write cycle after STOP during which the device does not
// acknowledge its address, random and sequential reads that wrap at the end, 0xFF at
// power-on. Knobs make it misbehave as faulty or misconfigured parts do.
//
// i2cmem waits 1,000,000 iterations of its counting loop after each write: 7 instructions
// of 3 cycles at 396.288 MHz (instruction cache off), about 53 ms of simulated time, well
// beyond the default write cycle of 5 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.h"
#include "core/two_wire_port.h"

namespace qn48sim {

struct EepromConfig {
  std::uint32_t size = 64 * 1024;  // bytes, a power of two up to 64 KiB
  std::uint32_t page = 256;        // bytes, a power of two up to the size
  Time write_cycle = from_seconds(0.005);
  bool write_protected = false;    // acknowledges writes, stores nothing
  struct Flip {
    std::uint32_t address;
    unsigned bit;
  };
  std::optional<Flip> flip{};      // this bit reads inverted
  bool nack_data = false;          // acknowledges its address but no byte written
  bool hold_clock = false;         // holds the clock low: the bus never moves
  std::vector<std::uint8_t> image{};  // contents at power-on from address 0, the rest 0xFF
};

// Empty when the configuration is sound, else one line saying what is wrong.
std::string check(const EepromConfig& config);

class Eeprom : public TwoWireDevice {
 public:
  explicit Eeprom(EepromConfig config);
  Eeprom(Env&, EepromConfig config) : Eeprom(std::move(config)) {}
  // A new part in its place, before power-on.
  void configure(EepromConfig config) { *this = Eeprom(std::move(config)); }

  // Bus events for this device's address, as the controller makes them; each answers
  // with the device's acknowledge.
  bool start(Time now, bool read) override;
  bool write(std::uint8_t byte) override;
  // The master reads a byte; the device moves its pointer on.
  std::uint8_t read() override;
  void stop(Time now) override;
  bool holds_clock() const override { return config_.hold_clock; }

  // For tests and the front end.
  const std::vector<std::uint8_t>& contents() const { return memory_; }
  std::uint32_t pointer() const { return pointer_; }
  bool busy(Time now) const { return now < ready_at_; }
  const EepromConfig& config() const { return config_; }

 private:
  enum class Phase { Idle, AddressHigh, AddressLow, Data, Reading };

  EepromConfig config_;
  std::vector<std::uint8_t> memory_;
  Phase phase_ = Phase::Idle;
  std::uint32_t pointer_ = 0;
  // Bytes written since the address, by offset in the page, until STOP.
  std::vector<std::optional<std::uint8_t>> page_buffer_;
  bool buffered_ = false;
  Time ready_at_ = 0;
};

}  // namespace qn48sim
