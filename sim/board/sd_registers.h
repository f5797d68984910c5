// The registers and check codes of an SD or MMC card, as pure functions: the CRC7 of
// commands and registers, the card-specific data (CSD) in its version 1 and version 2
// layouts, the identification register (CID), and a data block as a host that samples
// another number of data lines than the card drives receives it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qn48sim::sd {

// A 128-bit register: words[0] holds bits 127-96, words[3] bits 31-0.
using Register128 = std::array<std::uint32_t, 4>;

// CRC7 (x^7 + x^3 + 1) of `bytes`, most significant bit first.
std::uint8_t crc7(std::span<const std::uint8_t> bytes);
// Bits [hi:lo] of `r`; set_bits writes them.
std::uint32_t bits(const Register128& r, unsigned hi, unsigned lo);
void set_bits(Register128& r, unsigned hi, unsigned lo, std::uint32_t value);
// Bits 7-1 get the CRC7 of bits 127-8, bit 0 is 1.
void seal(Register128& r);

struct CsdFields {
  unsigned structure;     // 0: version 1 (standard capacity, also MMC), 1: version 2 (high capacity)
  std::uint32_t c_size;   // 12 bits (version 1) or 22 bits (version 2)
  unsigned read_bl_len;   // version 1: 9 to 11; version 2: 9
  unsigned c_size_mult;   // version 1 only, 0 to 7
  std::uint8_t tran_speed;  // 0x32: 25 MHz, 0x2A: 20 MHz
  bool mmc;               // CSD_STRUCTURE 2 and the MMC standard's version in SPEC_VERS
};
Register128 csd(const CsdFields& f);
// Bytes of the card: version 1 (C_SIZE + 1) << (C_SIZE_MULT + 2 + READ_BL_LEN),
// version 2 (C_SIZE + 1) × 512 KiB.
std::uint64_t capacity(const CsdFields& f);
Register128 cid(bool mmc);

// `data` as the card drives it on `card_lines` (1 or 4) and a host sampling `host_lines`
// receives it: the same bytes when both agree; else the lines the card leaves idle read
// high, and what lies beyond the card's block reads as its CRC and idle lines.
std::vector<std::uint8_t> as_received(const std::vector<std::uint8_t>& data, unsigned card_lines, unsigned host_lines);

}  // namespace qn48sim::sd
