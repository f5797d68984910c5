// Capture of the Ethernet frames on the board's cable, both directions, in the pcap
// format (link type Ethernet, nanosecond time stamps of simulated time, frames without
// their FCS).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn48sim {

class EthPcap {
 public:
  static constexpr std::uint32_t link_type = 1;  // LINKTYPE_ETHERNET
  static constexpr std::uint32_t magic_ns = 0xA1B23C4D;

  EthPcap() = default;
  ~EthPcap();
  EthPcap(const EthPcap&) = delete;
  EthPcap& operator=(const EthPcap&) = delete;

  // Creates `path` with its file header; false (and no capture) when it cannot.
  bool open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  void close();
  void frame(const std::vector<std::uint8_t>& bytes, Time when);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace qn48sim
