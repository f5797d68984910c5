// Case tables of the Hamming code and the NAND model table, shared by the native tests and
// the tests that run the same functions on the target by symbol.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace nand_cases {

using Block = std::array<std::uint8_t, 256>;
using Code = std::array<std::uint8_t, 3>;
constexpr unsigned data_bits = 256 * 8, all_bits = data_bits + 24;  // a block and its code

inline Block filled(std::uint8_t value) {
  Block b;
  b.fill(value);
  return b;
}

inline Block ascending() {
  Block b;
  for (unsigned i = 0; i < 256; i++) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

inline Block starting_with(std::vector<std::uint8_t> head) {
  Block b = filled(0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

inline Block random_block(unsigned seed) {
  std::mt19937 random(seed);
  Block b;
  for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
  return b;
}

// Bit `bit` of the 2072 bits of a block followed by its code.
inline void flip(Block& data, Code& code, unsigned bit) {
  if (bit < data_bits)
    data[bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
  else
    code[(bit - data_bits) / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
}

struct FixedBlock {
  const char* name;
  Block data;
  Code code;
};

inline std::vector<FixedBlock> fixed_blocks() {
  return {
      {"all 0xFF", filled(0xFF), {0xFF, 0xFF, 0xFF}},
      {"all 0x00", filled(0x00), {0xFF, 0xFF, 0xFF}},
      {"0 to 255", ascending(), {0xFF, 0xFF, 0xFF}},
      {"byte 0 = 0x01", starting_with({0x01}), {0xAA, 0xAA, 0xAB}},
      {"abc", starting_with({'a', 'b', 'c'}), {0xFF, 0xFC, 0xC3}},
  };
}

// `count` distinct pairs among the 2072 bits, the same every time.
inline std::vector<std::pair<unsigned, unsigned>> sampled_pairs(unsigned count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::pair<unsigned, unsigned>> pairs;
  std::vector<bool> taken(all_bits * all_bits);
  while (pairs.size() < count) {
    unsigned a = random() % all_bits, b = random() % all_bits;
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    if (taken[a * all_bits + b]) continue;
    taken[a * all_bits + b] = true;
    pairs.emplace_back(a, b);
  }
  return pairs;
}

// A chip identifier from the READ ID bytes in the order read.
constexpr std::uint32_t chip_id(std::uint8_t maker, std::uint8_t device, std::uint8_t third, std::uint8_t fourth) {
  return maker | device << 8 | third << 16 | static_cast<std::uint32_t>(fourth) << 24;
}

struct ModelCase {
  const char* name;
  std::uint32_t id;
  unsigned row;  // 1-based row of the table
  std::uint32_t megabytes, block_bytes, page_bytes;
  std::uint16_t blocks, pages_per_block;
  std::uint32_t pages;
  unsigned spare, bus_width;
  bool small_pages;
  unsigned scheme;  // page size of its spare scheme
};

inline const std::vector<ModelCase>& model_cases() {
  static const std::vector<ModelCase> cases = {
      {"row1", chip_id(0x98, 0x6E, 0, 0), 1, 1, 4096, 256, 256, 16, 4096, 8, 8, true, 256},
      {"row3", chip_id(0x98, 0x6B, 0, 0), 3, 4, 8192, 512, 512, 16, 8192, 16, 8, true, 512},
      {"EC_DA_10_15", chip_id(0xEC, 0xDA, 0x10, 0x15), 44, 256, 131072, 2048, 2048, 64, 131072, 64, 8, false, 2048},
      {"fourth_0x95_as_0x15", chip_id(0xEC, 0xDA, 0x10, 0x95), 44, 256, 131072, 2048, 2048, 64, 131072, 64, 8, false,
       2048},
      {"D5_first_row", chip_id(0, 0xD5, 0, 0x15), 7, 4, 8192, 512, 512, 16, 8192, 16, 8, true, 512},
      {"39_first_row", chip_id(0, 0x39, 0, 0), 11, 8, 8192, 512, 1024, 16, 16384, 16, 8, true, 512},
      {"49_first_row_16bit", chip_id(0, 0x49, 0, 0), 13, 8, 8192, 512, 1024, 16, 16384, 16, 16, true, 512},
      {"59_first_row_16bit", chip_id(0, 0x59, 0, 0), 14, 8, 8192, 512, 1024, 16, 16384, 16, 16, true, 512},
      {"row45_16bit", chip_id(0xEC, 0xBA, 0, 0x15), 45, 256, 131072, 2048, 2048, 64, 131072, 64, 16, false, 2048},
      {"row37_16bit_1k_pages", chip_id(0, 0xB2, 0, 0x00), 37, 64, 65536, 1024, 1024, 64, 65536, 32, 16, false, 2048},
      {"row42_4k_pages_256k_blocks", chip_id(0, 0xC1, 0, 0x22), 42, 128, 262144, 4096, 512, 64, 32768, 128, 16, false,
       2048},
      {"row58_8k_pages_spare_0", chip_id(0, 0xC5, 0, 0x33), 58, 2048, 524288, 8192, 4096, 64, 262144, 0, 16, false,
       2048},
      {"row34_256MiB_small", chip_id(0, 0x71, 0, 0), 34, 256, 16384, 512, 16384, 32, 524288, 16, 8, true, 512},
  };
  return cases;
}

// Device codes no row carries.
inline const std::vector<std::uint8_t>& unknown_codes() {
  static const std::vector<std::uint8_t> codes = {0x00, 0x11, 0xFF};
  return codes;
}

}  // namespace nand_cases
