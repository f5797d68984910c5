/*
 * Writes a capture as one buffered stream: open() puts the 24-byte file header, and record()
 * appends a 16-byte header and the packet's bytes. Single writes go unchecked; the stream keeps
 * its error flag, which close() reads to report a failure. Without an open file record() does
 * nothing.
 */
#include "host/pcap_file.h"

namespace qn48sim {

namespace {

// Shifting the bytes out keeps the file little-endian on a host of either byte order.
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
constexpr Time ps_per_us = 1'000'000, ps_per_ns = 1000;

}  // namespace

bool PcapFile::open(const std::string& path, std::uint32_t link_type, Stamps stamps) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  stamps_ = stamps;
  put32(file_, stamps == Stamps::nano ? magic_ns : magic_us);
  put16(file_, 2);
  put16(file_, 4);
  put32(file_, 0);
  put32(file_, 0);
  put32(file_, snap_length);
  put32(file_, link_type);
  std::fflush(file_);
  return true;
}

bool PcapFile::close() {
  if (!file_) return true;
  bool written = !std::ferror(file_);
  // fclose stands first so that it runs even after an earlier error; it also flushes, so its
  // result counts.
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  return written;
}

void PcapFile::record(Time when, std::initializer_list<std::span<const std::uint8_t>> parts) {
  if (!file_) return;
  const bool nano = stamps_ == Stamps::nano;
  // 1.5 s is 1,500,000 microsecond ticks, stored as 1 and 500,000.
  const Time ticks = when / (nano ? ps_per_ns : ps_per_us);
  const Time per_second = nano ? 1'000'000'000 : 1'000'000;
  std::size_t length = 0;
  for (auto part : parts) length += part.size();
  put32(file_, static_cast<std::uint32_t>(ticks / per_second));
  put32(file_, static_cast<std::uint32_t>(ticks % per_second));
  put32(file_, static_cast<std::uint32_t>(length));
  put32(file_, static_cast<std::uint32_t>(length));
  for (auto part : parts)
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), file_);
  std::fflush(file_);
}

}  // namespace qn48sim
