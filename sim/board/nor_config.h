// The CFI NOR flash's settings as `--nor` gives them: command set, width, erase-region
// map, contents, times and the knobs that make it fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"

namespace qn48sim {

enum class NorSet { Amd, Intel };

struct NorRegion {
  std::uint32_t blocks;
  std::uint32_t block_bytes;  // 128 or a multiple of 256
};

// Program one device word, erase one block, erase the chip.
struct NorTimes {
  Time program, erase_block, erase_chip;
};
inline constexpr NorTimes nor_fast_times{from_seconds(0.1e-6), from_seconds(20e-6), from_seconds(200e-6)};
inline constexpr NorTimes nor_datasheet_times{from_seconds(9e-6), from_seconds(0.7), from_seconds(25.0)};
inline constexpr NorTimes nor_instant_times{0, from_seconds(20e-6), from_seconds(200e-6)};

struct NorConfig {
  bool present = true;
  NorSet set = NorSet::Amd;
  unsigned width = 16;  // data lines of the device: 8, 16 or 32
  std::vector<NorRegion> regions{{8, 8 * 1024}, {7, 64 * 1024}};
  NorTimes times = nor_fast_times;
  std::string image;  // contents, read before the run and written back after it
  // Knobs
  std::optional<std::uint32_t> program_fail;  // byte offset whose word never programs
  std::vector<unsigned> erase_fail;           // blocks whose erase fails
  std::vector<unsigned> locked;               // Intel: locked at power-on
  std::vector<unsigned> lock_fixed;           // Intel: locked and cannot be unlocked
  std::vector<unsigned> protect;              // AMD: protected sectors
  bool never_ready = false;                   // a program or erase never ends
  bool no_cfi = false;                        // the query command is ignored
  std::optional<std::uint16_t> primary_code;  // reported in place of the set's own

  std::uint32_t size() const;  // bytes
  unsigned blocks() const;
  unsigned block_of(std::uint32_t offset) const;
  std::uint32_t block_start(unsigned block) const;
  std::uint32_t block_bytes(unsigned block) const;
};

// The window that the device sits in on chip select 0; a smaller device repeats in it.
inline constexpr std::uint32_t nor_window = 8 * 1024 * 1024;

// "amd,16,8x8K+7x64K[,image=FILE][,knob...]" or "none"; nothing, with a one-line error,
// for a bad setting.
std::optional<NorConfig> parse_nor_config(const std::string& text, std::string& error);

}  // namespace qn48sim
