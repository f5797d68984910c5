/*
 * Turns the READ ID bytes of a NAND chip into the sizes the simulator works with. The lookup walks
 * a constant table until a row's code equals the second ID byte, then divides that row's capacity
 * by the block size and the block by the page. Small-page rows carry their own sizes, large-page
 * rows leave them to the fourth byte. No state is kept, so equal IDs give equal geometry.
 */
#include "board/nand_models.h"

namespace qn48sim {
namespace {

struct Part {
  std::uint8_t code;
  std::uint16_t megabytes;
  std::uint32_t block_bytes, page_bytes;  // 0: from the fourth ID byte
  bool bus16;
};

// Zero can stand for a missing size because no page is 0 bytes long. The lookup tests page_bytes
// alone, so a row must leave both sizes to the ID byte or neither.
constexpr std::uint32_t from_id = 0;

// Small pages first, then large pages; a code listed twice is found in its first row.
constexpr Part parts[] = {
    {0x6E, 1, 4096, 256, false},   {0x64, 2, 4096, 256, false},   {0x6B, 4, 8192, 512, false},
    {0xE8, 1, 4096, 256, false},   {0xEC, 1, 4096, 256, false},   {0xEA, 2, 4096, 256, false},
    {0xD5, 4, 8192, 512, false},   {0xE3, 4, 8192, 512, false},   {0xE5, 4, 8192, 512, false},
    {0xD6, 8, 8192, 512, false},   {0x39, 8, 8192, 512, false},   {0xE6, 8, 8192, 512, false},
    {0x49, 8, 8192, 512, true},    {0x59, 8, 8192, 512, true},    {0x33, 16, 16384, 512, false},
    {0x73, 16, 16384, 512, false}, {0x43, 16, 16384, 512, true},  {0x53, 16, 16384, 512, true},
    {0x35, 32, 16384, 512, false}, {0x75, 32, 16384, 512, false}, {0x45, 32, 16384, 512, true},
    {0x55, 32, 16384, 512, true},  {0x36, 64, 16384, 512, false}, {0x76, 64, 16384, 512, false},
    {0x46, 64, 16384, 512, true},  {0x56, 64, 16384, 512, true},  {0x78, 128, 16384, 512, false},
    {0x39, 128, 16384, 512, false}, {0x79, 128, 16384, 512, false}, {0x72, 128, 16384, 512, true},
    {0x49, 128, 16384, 512, true}, {0x74, 128, 16384, 512, true}, {0x59, 128, 16384, 512, true},
    {0x71, 256, 16384, 512, false},
    {0xA2, 64, from_id, from_id, false},   {0xF2, 64, from_id, from_id, false},
    {0xB2, 64, from_id, from_id, true},    {0xC2, 64, from_id, from_id, true},
    {0xA1, 128, from_id, from_id, false},  {0xF1, 128, from_id, from_id, false},
    {0xB1, 128, from_id, from_id, true},   {0xC1, 128, from_id, from_id, true},
    {0xAA, 256, from_id, from_id, false},  {0xDA, 256, from_id, from_id, false},
    {0xBA, 256, from_id, from_id, true},   {0xCA, 256, from_id, from_id, true},
    {0xAC, 512, from_id, from_id, false},  {0xDC, 512, from_id, from_id, false},
    {0xBC, 512, from_id, from_id, true},   {0xCC, 512, from_id, from_id, true},
    {0xA3, 1024, from_id, from_id, false}, {0xD3, 1024, from_id, from_id, false},
    {0xB3, 1024, from_id, from_id, true},  {0xC3, 1024, from_id, from_id, true},
    {0xA5, 2048, from_id, from_id, false}, {0xD5, 2048, from_id, from_id, false},
    {0xB5, 2048, from_id, from_id, true},  {0xC5, 2048, from_id, from_id, true},
};
static_assert(std::size(parts) == 58);

}  // namespace

std::optional<NandGeometry> nand_geometry(const NandId& id) {
  for (const Part& p : parts) {
    if (p.code != id[1]) continue;
    std::uint32_t page = p.page_bytes, block = p.block_bytes;
    if (page == from_id) {
      // For code 0xF1 and a fourth byte of 0x15, bits 0-1 are 1 and give 2048-byte pages, bits 4-5
      // are 1 and give 128 KiB blocks: 64 pages a block, 1024 blocks, 64 spare bytes.
      page = 1024u << (id[3] & 3);
      block = 65536u << ((id[3] >> 4) & 3);
    }
    NandGeometry g;
    g.page_bytes = page;
    g.spare_bytes = page / 32;
    g.pages_per_block = block / page;
    // Widened first, since a plain uint16_t would be shifted as an int, and 2048 << 20 is 2^31,
    // one more than an int holds.
    g.blocks = static_cast<std::uint32_t>((std::uint64_t{p.megabytes} << 20) / block);
    g.bus16 = p.bus16;
    return g;
  }
  return std::nullopt;
}

}  // namespace qn48sim
