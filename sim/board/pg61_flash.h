// A paged serial flash of the PG61Q family: pages of 264 to 2112 bytes addressed as page
// number and offset, a one-page buffer, and the commands a driver of the family uses:
// 0xD7 status, 0x9F identifier, 0xE8 continuous read, 0x82 program through the buffer
// (with erase), 0x81 page erase. Any other opcode, or any but 0xD7 while busy, leaves MISO
// undriven.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "board/spi_flash.h"

namespace qn48sim {

struct Pg61Part {
  const char* name;
  std::uint32_t pages;
  std::uint32_t page_size;
  unsigned page_offset;  // bit position of the page number in the device address
  std::uint8_t density;  // status bits 5-2
  std::array<std::uint8_t, 4> id;  // 0x9F answer, maker byte first
};

std::span<const Pg61Part> pg61_parts();
const Pg61Part* find_pg61_part(std::string_view name);

class Pg61Flash : public SpiFlash {
 public:
  static constexpr std::uint8_t STATUS_READ = 0xD7, READ_ID = 0x9F, CONTINUOUS_READ = 0xE8;
  static constexpr std::uint8_t PROGRAM_THROUGH_BUFFER = 0x82, PAGE_ERASE = 0x81;
  static constexpr std::uint8_t READY = 0x80;
  static constexpr unsigned dummy_bytes = 4;

  Pg61Flash(Env& env, const SpiFlashConfig& config, const Pg61Part& part);
  const Pg61Part& geometry() const { return part_; }
  std::uint8_t status(Time at) const;
  // Address bytes behind the opcode: 4 on parts of 16384 pages or more, else 3.
  unsigned address_bytes() const { return part_.pages >= 16384 ? 4 : 3; }

 private:
  std::optional<std::uint8_t> answer(const std::vector<std::uint8_t>& in, Time at) override;
  void finish(const std::vector<std::uint8_t>& in, Time at) override;
  // The linear byte address of the device address in bytes 1.. of `in`, or nothing (with
  // a fault) for an offset beyond the page.
  std::optional<std::uint32_t> linear(const std::vector<std::uint8_t>& in);

  const Pg61Part& part_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t read_at_ = 0;    // continuous read: next byte
  std::uint32_t load_at_ = 0;    // buffer load: next offset
  bool ignored_ = false;         // the session's opcode is not answered
};

}  // namespace qn48sim
