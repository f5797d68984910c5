// The board's cable on a TAP interface: frames from the host are taken every
// `poll_seconds` of simulated time, the board's frames written at once, and simulated
// time never runs ahead of the wall clock.
#pragma once

#include <chrono>
#include <string>

#include "host/eth_wire.h"
#include "host/tap_device.h"

namespace qn48sim {

struct TapLinkConfig {
  std::string_view name;
};

class TapLink {
 public:
  static constexpr double poll_seconds = 50e-6;

  TapLink(Env& env, const TapLinkConfig& config, EthWire& wire);
  TapLink(const TapLink&) = delete;
  TapLink& operator=(const TapLink&) = delete;

  // Attaches to the interface; false with `error` set.
  bool open(const std::string& name, std::string& error);
  bool is_open() const { return tap_.is_open(); }
  std::uint64_t frames_from_host() const { return from_host_; }

 private:
  void poll();

  Env& env_;
  EthWire& wire_;
  TapDevice tap_;
  std::chrono::steady_clock::time_point wall_start_;
  Time sim_start_ = 0;
  std::uint64_t from_host_ = 0;
};

}  // namespace qn48sim
