// The three memory layouts an image is built for, and how to tell them apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/memory.h"

namespace qn48sim {

enum class Layout { Sram, Sdram, Norflash };

inline constexpr std::string_view layout_name(Layout l) {
  return l == Layout::Sram ? "sram" : l == Layout::Sdram ? "sdram" : "norflash";
}

inline std::optional<Layout> layout_named(std::string_view name) {
  for (Layout l : {Layout::Sram, Layout::Sdram, Layout::Norflash})
    if (layout_name(l) == name) return l;
  return std::nullopt;
}

// The layout whose code starts at `entry`: SRAM bank 0, SDRAM or NOR flash.
inline std::optional<Layout> layout_for_entry(std::uint32_t entry) {
  auto in = [entry](std::uint32_t base, std::uint32_t size) { return entry - base < size; };
  if (in(Memory::sram0_base, Memory::sram0_size)) return Layout::Sram;
  if (in(Memory::sdram_base, Memory::sdram_size)) return Layout::Sdram;
  if (in(Memory::nor_base, Memory::nor_size)) return Layout::Norflash;
  return std::nullopt;
}

}  // namespace qn48sim
