// A pcap capture file: the file header for a link type and one record per packet, with time
// stamps of simulated time in microseconds or nanoseconds, every field little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>

#include "core/model.h"

namespace qn48sim {

class PcapFile {
 public:
  enum class Stamps { micro, nano };
  static constexpr std::uint32_t magic_us = 0xA1B2C3D4, magic_ns = 0xA1B23C4D;

  PcapFile() = default;
  ~PcapFile() { close(); }
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;

  // Creates `path` with its file header; false (and no capture) when it cannot.
  bool open(const std::string& path, std::uint32_t link_type, Stamps stamps);
  bool is_open() const { return file_ != nullptr; }
  // False when some of the capture could not be written.
  bool close();
  // One packet made of `parts` one after the other, at simulated time `when`.
  void record(Time when, std::initializer_list<std::span<const std::uint8_t>> parts);

 private:
  std::FILE* file_ = nullptr;
  Stamps stamps_ = Stamps::micro;
};

}  // namespace qn48sim
