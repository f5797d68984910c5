// The board's Ethernet cable: frames from the outside wait in a bounded queue and
// reach the PHY one after the other at the link speed; frames from the board go to
// every listener; both directions can be captured.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/dm9161.h"
#include "core/model.h"
#include "host/pcap_file.h"

namespace qn48sim {

struct EthWireConfig {
  std::string_view name;
};

class EthWire {
 public:
  static constexpr std::size_t queue_limit = 64;
  // Preamble, FCS and inter-frame gap around each frame, in bytes.
  static constexpr std::size_t overhead_bytes = 8 + 4 + 12;

  EthWire(Env& env, const EthWireConfig& config, Dm9161& phy);
  EthWire(const EthWire&) = delete;
  EthWire& operator=(const EthWire&) = delete;

  // Queues a frame toward the board; false (counted) when the queue is full.
  bool send(const Frame& frame);
  // Called with each frame the board has sent, at its end.
  void on_board_frame(std::function<void(const Frame&)> listener) { listeners_.push_back(std::move(listener)); }
  // Frames without their FCS, nanosecond time stamps of simulated time.
  bool capture(const std::string& path) { return pcap_.open(path, link_ethernet, PcapFile::Stamps::nano); }

  std::size_t queued() const { return queue_.size(); }
  std::uint64_t ingress_drops() const { return drops_; }
  std::uint64_t frames_in() const { return in_; }   // handed to the PHY
  std::uint64_t frames_out() const { return out_; } // sent by the board
  // Wire time of a frame of `bytes` at the current link speed.
  Time frame_time(std::size_t bytes) const;

 private:
  void next();

  Env& env_;
  Dm9161& phy_;
  static constexpr std::uint32_t link_ethernet = 1;  // LINKTYPE_ETHERNET
  PcapFile pcap_;
  std::deque<Frame> queue_;
  std::vector<std::function<void(const Frame&)>> listeners_;
  bool busy_ = false;
  std::uint64_t drops_ = 0, in_ = 0, out_ = 0;
};

}  // namespace qn48sim
