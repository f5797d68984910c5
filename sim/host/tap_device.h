// The host side of the board's cable: a Linux TAP interface, frames without a
// packet-information header, MTU 1500.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qn48sim {

class TapDevice {
 public:
  static constexpr int mtu = 1500;
  static constexpr std::size_t max_frame = 1514;

  TapDevice() = default;
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  // Attaches to (or creates) the interface `name`; false with `error` set to one line.
  bool open(const std::string& name, std::string& error);
  bool is_open() const { return fd_ >= 0; }
  void close();
  const std::string& name() const { return name_; }

  // A frame the host has sent, or nothing when none waits.
  std::optional<std::vector<std::uint8_t>> receive();
  // Waits at most `microseconds` for a frame from the host; true when one waits.
  bool wait(long microseconds);
  bool send(const std::vector<std::uint8_t>& frame);

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace qn48sim
