/*
 * Carries frames both ways: send() queues them for the PHY and next() hands them over one by one,
 * scheduling itself again after each frame's wire time, while frames from the PHY go straight to
 * the listeners.
 */
#include "host/eth_wire.h"

#include <algorithm>

namespace qn48sim {

EthWire::EthWire(Env& env, const EthWireConfig&, Dm9161& phy) : env_(env), phy_(phy) {
  phy_.on_cable([this](const Frame& f) {
    ++out_;
    pcap_.record(env_.now(), {f});
    for (auto& l : listeners_) l(f);
  });
}

Time EthWire::frame_time(std::size_t bytes) const {
  // A 42-byte frame counts as 60, plus 24 of overhead: 672 bits, or 6.72 us at 100 Mbit/s.
  const double bits = static_cast<double>(std::max<std::size_t>(bytes, 60) + overhead_bytes) * 8;
  return static_cast<Time>(bits * static_cast<double>(ps_per_second) / phy_.link().bits_per_second());
}

bool EthWire::send(const Frame& frame) {
  if (queue_.size() >= queue_limit) {
    ++drops_;
    return false;
  }
  queue_.push_back(frame);
  if (!busy_) next();
  return true;
}

// Each frame starts at the PHY as the previous one has passed.
void EthWire::next() {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  Frame f = std::move(queue_.front());
  queue_.pop_front();
  ++in_;
  pcap_.record(env_.now(), {f});
  phy_.from_cable(f);
  env_.schedule(frame_time(f.size()), [this] { next(); });
}

}  // namespace qn48sim
