// A JEDEC serial flash with 256-byte pages and 24-bit addresses (the SR33F family and the
// compatible parts of other makers): 0x9F identifier, 0x05 status read, 0x06 write enable,
// 0x03 read, and 0x01 status write, 0x02 page program and 0xC7 chip erase, which each need
// the write-enable latch and clear it. Status: bit 0 busy, 1 write-enable latch, 2-3 block
// protection, 5 program or erase error, 7 status-register lock. While busy only 0x05 is
// answered; other opcodes leave MISO undriven.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "board/spi_flash.h"

namespace qn48sim {

struct Sr33Part {
  const char* name;
  std::uint32_t id;    // identification bytes, the first returned in bits 7-0
  std::uint32_t size;  // bytes
};

std::span<const Sr33Part> sr33_parts();
const Sr33Part* find_sr33_part(std::string_view name);

class Sr33Flash : public SpiFlash {
 public:
  static constexpr std::uint8_t WRITE_STATUS = 0x01, PAGE_PROGRAM = 0x02, READ = 0x03;
  static constexpr std::uint8_t READ_STATUS = 0x05, WRITE_ENABLE = 0x06, CHIP_ERASE = 0xC7;
  static constexpr std::uint8_t READ_ID = 0x9F;
  static constexpr std::uint8_t BUSY = 0x01, WEL = 0x02, PROTECT = 0x0C, ERROR = 0x20, LOCK = 0x80;
  static constexpr std::uint32_t page_size = 256;

  Sr33Flash(Env& env, const SpiFlashConfig& config, const Sr33Part& part);
  const Sr33Part& part_info() const { return part_; }
  std::uint8_t status(Time at) const;

 private:
  std::optional<std::uint8_t> answer(const std::vector<std::uint8_t>& in, Time at) override;
  void finish(const std::vector<std::uint8_t>& in, Time at) override;
  std::uint32_t address(const std::vector<std::uint8_t>& in) const;
  bool is_protected(std::uint32_t address) const;
  void write_status(std::uint8_t value);
  void page_program(const std::vector<std::uint8_t>& in);
  // The operation now starting keeps the device busy; the latch clears when it ends.
  void begin_write(Time at, Time duration);

  const Sr33Part& part_;
  std::uint8_t status_ = 0;  // bits 2, 3, 5 and 7; busy and latch come from time
  std::optional<Time> wel_until_;  // the latch is set until then
  bool ignored_ = false;
};

}  // namespace qn48sim
