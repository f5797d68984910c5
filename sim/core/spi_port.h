// The device side of an SPI controller: what a device on one chip select sees of a
// session. Each call carries the simulated time of its edge.
#pragma once

#include <cstdint>
#include <optional>

#include "core/model.h"

namespace qn48sim {

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // Chip select falls.
  virtual void select(Time at) = 0;
  // One byte clocked both ways: the device's answer, or nothing while it leaves MISO
  // undriven.
  virtual std::optional<std::uint8_t> exchange(std::uint8_t mosi, Time at) = 0;
  // Chip select rises: programs and erases start here.
  virtual void deselect(Time at) = 0;
};

}  // namespace qn48sim
