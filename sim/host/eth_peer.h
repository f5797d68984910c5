// A scripted network peer on the board's cable: sends frames (built with net_packet.h)
// at chosen simulated times and records the board's frames with their times.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/model.h"
#include "host/eth_wire.h"

namespace qn48sim {

struct EthPeerConfig {
  std::string_view name;
};

class EthPeer {
 public:
  struct Received {
    Time time;
    Frame bytes;
  };

  EthPeer(Env& env, const EthPeerConfig& config, EthWire& wire);
  EthPeer(const EthPeer&) = delete;
  EthPeer& operator=(const EthPeer&) = delete;

  // Queues `frame` on the wire now, or at simulated time `at_seconds` (absolute).
  bool send(const Frame& frame) { return wire_.send(frame); }
  void send_at(double at_seconds, const Frame& frame);

  const std::vector<Received>& received() const { return received_; }
  void clear() { received_.clear(); }
  // Called with each frame of the board as it is recorded, in simulated time (a protocol
  // client on the peer answers from here).
  void on_frame(std::function<void(const Received&)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  Env& env_;
  EthWire& wire_;
  std::vector<Received> received_;
  std::vector<std::function<void(const Received&)>> listeners_;
};

}  // namespace qn48sim
