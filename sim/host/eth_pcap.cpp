/*
 * Writes a pcap capture directly: open() puts down the 24-byte file header, and frame() appends a
 * 16-byte record header and the frame's bytes. Numbers go out least significant byte first,
 * whatever the host's own order.
 */
#include "host/eth_pcap.h"

namespace qn48sim {

namespace {

void put32(std::FILE* f, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  std::fwrite(b, 1, sizeof b, f);
}
void put16(std::FILE* f, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  std::fwrite(b, 1, sizeof b, f);
}

constexpr std::uint32_t snap_length = 65535;
constexpr Time ps_per_ns = 1000;

}  // namespace

EthPcap::~EthPcap() { close(); }

bool EthPcap::open(const std::string& path) {
  // Ends a capture still running, so its file is not leaked.
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  put32(file_, magic_ns);
  put16(file_, 2);
  put16(file_, 4);
  put32(file_, 0);
  put32(file_, 0);
  put32(file_, snap_length);
  put32(file_, link_type);
  std::fflush(file_);
  return true;
}

void EthPcap::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void EthPcap::frame(const std::vector<std::uint8_t>& bytes, Time when) {
  if (!file_) return;
  const Time ns = when / ps_per_ns;
  // Seconds and the nanoseconds within them are separate fields: 1.5 s is stored as 1 and
  // 500000000.
  put32(file_, static_cast<std::uint32_t>(ns / 1'000'000'000));
  put32(file_, static_cast<std::uint32_t>(ns % 1'000'000'000));
  put32(file_, static_cast<std::uint32_t>(bytes.size()));
  put32(file_, static_cast<std::uint32_t>(bytes.size()));
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  // Flushed after each frame, so the file can be read while the simulation goes on.
  std::fflush(file_);
}

}  // namespace qn48sim
