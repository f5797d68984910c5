// Geometry of a simulated NAND flash, from its READ ID bytes: the device code picks a row of
// the simulator's own table of known parts (first match); large-page parts take their page
// and block sizes from the fourth ID byte. The spare area is always a 32nd of the page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qn48sim {

using NandId = std::array<std::uint8_t, 4>;  // in the order READ ID returns them

struct NandGeometry {
  std::uint32_t page_bytes = 0;
  std::uint32_t spare_bytes = 0;
  std::uint32_t pages_per_block = 0;
  std::uint32_t blocks = 0;
  bool bus16 = false;

  std::uint32_t pages() const { return pages_per_block * blocks; }
  std::uint32_t raw_page_bytes() const { return page_bytes + spare_bytes; }
  bool large_pages() const { return page_bytes > 512; }
  unsigned column_cycles() const { return large_pages() ? 2 : 1; }
  unsigned row_cycles() const { return pages() <= 65536 ? 2 : 3; }
  // Where a factory or this stack's bad-block marker lies in the spare area.
  std::uint32_t marker_position() const { return large_pages() ? 0 : 5; }
};

std::optional<NandGeometry> nand_geometry(const NandId& id);

}  // namespace qn48sim
