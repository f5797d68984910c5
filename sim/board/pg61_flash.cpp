/*
 * Plays a paged serial flash on the SPI bus. As a session's bytes gather in `in`, answer() picks
 * the byte to drive on MISO, and finish() then carries out an erase or program from the complete
 * session. Between them, ignored_ marks a session that is to have no effect and buffer_ holds the
 * loaded page data. Both use linear() to turn page and offset into an array address.
 */
#include "board/pg61_flash.h"

#include <algorithm>
#include <array>

namespace qn48sim {

namespace {

// Identifier bytes: the simulator's maker code 0x6B, then 0x40 + the row of the part.
constexpr std::array<Pg61Part, 10> parts = {{
    {"PG61QA", 512, 264, 9, 0x0C, {0x6B, 0x41, 0x01, 0x00}},
    {"PG61QB", 1024, 264, 9, 0x14, {0x6B, 0x42, 0x01, 0x00}},
    {"PG61QC", 2048, 264, 9, 0x1C, {0x6B, 0x43, 0x01, 0x00}},
    {"PG61QD", 4096, 264, 9, 0x24, {0x6B, 0x44, 0x01, 0x00}},
    {"PG61QE", 4096, 528, 10, 0x2C, {0x6B, 0x45, 0x01, 0x00}},
    {"PG61QF", 8192, 528, 10, 0x34, {0x6B, 0x46, 0x01, 0x00}},
    {"PG61QG", 8192, 1056, 11, 0x3C, {0x6B, 0x47, 0x01, 0x00}},
    {"PG61QH", 16384, 1056, 11, 0x10, {0x6B, 0x48, 0x01, 0x00}},
    {"PG61QJ", 16384, 2112, 12, 0x18, {0x6B, 0x49, 0x01, 0x00}},
    {"PG61QK", 32768, 2112, 12, 0x20, {0x6B, 0x4A, 0x01, 0x00}},
}};

// Typical times of such parts: erase and program of one page 14 ms, page erase 8 ms.
constexpr FlashTimes datasheet = {from_seconds(14e-3), from_seconds(8e-3), 0};

}  // namespace

std::span<const Pg61Part> pg61_parts() { return parts; }

const Pg61Part* find_pg61_part(std::string_view name) {
  for (const Pg61Part& p : parts)
    if (name == p.name) return &p;
  return nullptr;
}

Pg61Flash::Pg61Flash(Env& env, const SpiFlashConfig& config, const Pg61Part& part)
    : SpiFlash(env, config, part.pages * part.page_size, datasheet), part_(part), buffer_(part.page_size, 0xFF) {}

// An idle PG61QA reads 0x8C (READY | 0x0C), a busy one 0x0C, unless the configuration overrides
// the density.
std::uint8_t Pg61Flash::status(Time at) const {
  const std::uint8_t density = config().density.value_or(part_.density);
  return static_cast<std::uint8_t>((busy(at) ? 0 : READY) | density);
}

// On a PG61QA, 0x000604 is page 3 (0x604 >> 9) and offset 4, giving 3 * 264 + 4 = 796. Page
// numbers past the end wrap, but offsets 264 to 511, which the 9 bits can express, raise a fault.
std::optional<std::uint32_t> Pg61Flash::linear(const std::vector<std::uint8_t>& in) {
  std::uint32_t device = 0;
  for (unsigned i = 1; i <= address_bytes(); ++i) device = device << 8 | in[i];
  const std::uint32_t page = (device >> part_.page_offset) % part_.pages;
  const std::uint32_t offset = device & ((1u << part_.page_offset) - 1);
  if (offset >= part_.page_size) {
    env.fault(std::string(part_.name) + ": offset " + std::to_string(offset) + " lies beyond its " +
              std::to_string(part_.page_size) + "-byte page");
    return std::nullopt;
  }
  return page * part_.page_size + offset;
}

std::optional<std::uint8_t> Pg61Flash::answer(const std::vector<std::uint8_t>& in, Time at) {
  const std::size_t n = in.size();
  const std::uint8_t opcode = in[0];
  if (n == 1) {
    // Decided once, at the opcode: a session begun while busy stays ignored even if the flash
    // becomes ready before it ends.
    ignored_ = busy(at) && opcode != STATUS_READ;
    return std::nullopt;
  }
  if (ignored_) return std::nullopt;
  const unsigned header = 1 + address_bytes();
  switch (opcode) {
    case STATUS_READ:
      return status(at);
    case READ_ID:
      return n - 2 < part_.id.size() ? std::optional(part_.id[n - 2]) : std::nullopt;
    case CONTINUOUS_READ:
      if (n == header) {
        auto start = linear(in);
        ignored_ = !start;
        read_at_ = start.value_or(0);
      }
      // With 3 address bytes the header is 4 bytes long, bytes 5 to 8 are dummies and byte 9 gets
      // the first data.
      if (n <= header + dummy_bytes) return std::nullopt;
      return read(read_at_++);
    case PROGRAM_THROUGH_BUFFER:
      if (n == header) {
        auto start = linear(in);
        ignored_ = !start;
        load_at_ = start.value_or(0) % part_.page_size;
      } else if (n > header) {
        buffer_[load_at_] = in.back();
        load_at_ = (load_at_ + 1) % part_.page_size;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void Pg61Flash::finish(const std::vector<std::uint8_t>& in, Time at) {
  const std::uint8_t opcode = in[0];
  const bool addressed = in.size() >= 1 + address_bytes();
  const bool erases = opcode == PAGE_ERASE || opcode == PROGRAM_THROUGH_BUFFER;
  if (ignored_ || !erases || !addressed) {
    ignored_ = false;
    return;
  }
  // A page erase has its address checked here for the first time, since answer() has no case for
  // it.
  auto start = linear(in);
  if (!start) return;
  const std::uint32_t page = *start - *start % part_.page_size;
  erase(page, part_.page_size);
  if (opcode == PAGE_ERASE) {
    start_busy(at, times().erase);
    return;
  }
  // The whole buffer is written, not just this session's bytes: offsets it did not load hold what
  // earlier sessions left there, or the initial 0xFF.
  for (std::uint32_t i = 0; i < part_.page_size; ++i) program(page + i, buffer_[i]);
  start_busy(at, times().program);
}

}  // namespace qn48sim
