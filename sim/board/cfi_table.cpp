#include "board/cfi_table.h"

namespace qn48sim {
namespace {

// n of the smallest 2^n that is at least `value` (0 for a value of 1 or less).
std::uint8_t log2_up(double value) {
  std::uint8_t n = 0;
  while (n < 31 && double(1u << n) < value) ++n;
  return n;
}

void put16(CfiTable& t, unsigned at, std::uint32_t v) {
  t[at] = static_cast<std::uint8_t>(v);
  t[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr double us = 1e-6, ms = 1e-3;

}  // namespace

CfiTable cfi_table(const NorConfig& c) {
  CfiTable t{};
  t[0x10] = 'Q', t[0x11] = 'R', t[0x12] = 'Y';
  put16(t, 0x13, c.primary_code.value_or(c.set == NorSet::Amd ? cfi_amd_code : cfi_intel_code));
  put16(t, 0x15, cfi_extended_table);
  // 0x17-0x1A: no alternate command set
  t[0x1B] = 0x27, t[0x1C] = 0x36;  // VCC 2.7-3.6 V, BCD volts; no VPP
  t[0x1F] = log2_up(to_seconds(c.times.program) / us);
  t[0x21] = log2_up(to_seconds(c.times.erase_block) / ms);
  t[0x22] = log2_up(to_seconds(c.times.erase_chip) / ms);
  t[0x23] = 4, t[0x25] = 2, t[0x26] = 2;  // maxima: 16 and 4 times the typical; no buffer write
  unsigned bits = 0;
  while ((1u << bits) < c.size()) ++bits;
  t[0x27] = static_cast<std::uint8_t>(bits);
  put16(t, 0x28, c.width == 8 ? 0 : c.width == 16 ? 1 : 3);  // x8, x16, x32 interface
  // 0x2A: no multi-byte write
  t[0x2C] = static_cast<std::uint8_t>(c.regions.size());
  unsigned at = 0x2D;
  for (const NorRegion& r : c.regions) {
    put16(t, at, r.blocks - 1);
    put16(t, at + 2, r.block_bytes == 128 ? 0 : r.block_bytes / 256);
    at += 4;
  }
  const char extended[] = "PRI10";
  for (unsigned i = 0; i < 5; ++i) t[cfi_extended_table + i] = static_cast<std::uint8_t>(extended[i]);
  return t;
}

}  // namespace qn48sim
