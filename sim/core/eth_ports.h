// The device ports between an Ethernet MAC and its PHY: the management bus (clause 22
// MDIO frames) and the media interface that carries frames to and from the cable. The
// PHY offers both; the MAC drives them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qn48sim {

using Frame = std::vector<std::uint8_t>;  // destination address to payload, no FCS

class MdioPort {
 public:
  virtual ~MdioPort() = default;
  // Nothing when no device answers at `phy` (the bus then reads all ones).
  virtual std::optional<std::uint16_t> mdio_read(unsigned phy, unsigned reg) = 0;
  virtual void mdio_write(unsigned phy, unsigned reg, std::uint16_t value) = 0;
};

struct LinkState {
  bool up = false;  // frames cross in both directions
  bool speed100 = false;
  bool full_duplex = false;
  double bits_per_second() const { return speed100 ? 100e6 : 10e6; }
};

class EthernetPort {
 public:
  virtual ~EthernetPort() = default;
  virtual LinkState link() const = 0;
  // A frame the MAC has finished sending.
  virtual void transmit(const Frame& frame) = 0;
  // Where frames from the cable go, each as its first bit reaches the MAC.
  virtual void attach_receiver(std::function<void(const Frame&)> receiver) = 0;
};

}  // namespace qn48sim
