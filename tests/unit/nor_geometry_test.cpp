// NOR flash CFI detection over a stand-in bus, the geometry over the erase-region
// descriptors, and the address functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memories/norflash/NorFlashCFI.h"

// Detection over a stand-in bus: a device of `query_width` bytes per word in query mode,
// whose table the test sets; the accesses are recorded.
namespace {

// Tests CFI detection, erase-region geometry and address conversion without a flash chip. For
// detection, WriteCommand and ReadRawData are defined here: reads are answered from table, and
// both log to accesses. A detection test first fills table with two_region_table and then calls
// detect, which clears the log, sets the bus width and runs NorFlash_CFI_Detect. The geometry and
// address tests skip the bus and work on a NorFlashInfo filled in by info.
constexpr uint32_t base = 0x10000000;
// Indexed by CFI offset, not by bus address; ReadRawData does the conversion.
std::vector<uint8_t> table(0x100);
unsigned query_width = 2;
std::vector<std::string> accesses;
unsigned resets = 0;

std::string access(char what, uint8_t width, uint32_t address, uint32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, "%c%u 0x%08X 0x%02X", what, width, address, value);
  return text;
}

}  // namespace

extern "C" {
// The operation tables are empty because only their addresses are compared. A const object has
// internal linkage by default in C++, and extern makes these visible to the detection code.
extern const NorFlashOperations amdOperations{};
extern const NorFlashOperations intelOperations{};
void NORFLASH_Reset(NorFlash*, uint32_t) { ++resets; }
// A command is logged but changes nothing, so the bus answers from the query table whether or not
// a query was sent. The order of query and read is checked through the log instead.
uint8_t WriteCommand(uint8_t width, uint32_t address, uint32_t command) {
  accesses.push_back(access('W', width, address, command));
  return 0;
}
// Divides the distance from base by the bus width to get the table offset: 0x10000020 on a 2-byte
// bus is 0x20 / 2 = 0x10. The mask keeps the index within the 256 entries. One byte is stored
// whatever the width argument says.
void ReadRawData(uint8_t width, uint32_t address, uint8_t* buffer) {
  *buffer = table.at(((address - base) / query_width) & 0xFF);
  accesses.push_back(access('R', width, address, *buffer));
}
}

namespace {

struct Region {
  uint16_t y, z;
};

struct Block {
  uint32_t index, size, address;
};

struct GeometryCase {
  const char* name;
  std::vector<Region> regions;
  uint32_t blocks, smallest;
  std::vector<Block> probes;  // a block past the last has size 0 and the total size as address
};

// The reported count is passed separately from the regions, so that a description can claim more
// regions than it holds.
NorFlashInfo info(const std::vector<Region>& regions, uint8_t reported) {
  NorFlashInfo i;
  std::memset(&i, 0, sizeof i);
  NorFlashCfiDeviceGeometry& g = i.cfiDescription.norFlashCfiDeviceGeometry;
  g.numEraseRegion = reported;
  // Regions past CFI_MAX_REGIONS are dropped, as the array has no room for them.
  for (std::size_t r = 0; r < regions.size() && r < CFI_MAX_REGIONS; ++r) {
    g.eraseRegionInfo[r].Y = regions[r].y;
    g.eraseRegionInfo[r].Z = regions[r].z;
  }
  return i;
}

class Geometry : public testing::TestWithParam<GeometryCase> {};

// Y is the number of blocks minus one and Z the block size in units of 256 bytes. BottomBoot has 7
// + 1 = 8 blocks of 0x20 * 256 = 8192 bytes and 62 + 1 = 63 of 65536, which makes 71 blocks. Block
// 8 therefore starts at 8 * 8192 = 0x10000, and the total is 0x400000.
TEST_P(Geometry, BlocksSizesAndAddresses) {
  const GeometryCase& c = GetParam();
  NorFlashInfo i = info(c.regions, static_cast<uint8_t>(c.regions.size()));
  EXPECT_EQ(NorFlash_GetDeviceNumOfBlocks(&i), c.blocks);
  EXPECT_EQ(NorFlash_GetDeviceMinBlockSize(&i), c.smallest);
  for (const Block& b : c.probes) {
    EXPECT_EQ(NorFlash_GetDeviceBlockSize(&i, b.index), b.size) << "block " << b.index;
    EXPECT_EQ(NorFlash_GetDeviceSectorAddress(&i, b.index), b.address) << "block " << b.index;
  }
}

// Index 1000 in BottomBoot must answer like 71, the first one past the end. The regions with Y = 0
// still count as one block, and FourRegions ends with two regions of equal block size.
INSTANTIATE_TEST_SUITE_P(
    Maps, Geometry,
    testing::Values(
        GeometryCase{"BottomBoot", {{7, 0x20}, {62, 0x100}}, 71, 8192,
                     {{0, 8192, 0}, {7, 8192, 0xE000}, {8, 65536, 0x10000}, {9, 65536, 0x20000},
                      {70, 65536, 0x3F0000}, {71, 0, 0x400000}, {1000, 0, 0x400000}}},
        GeometryCase{"Uniform", {{63, 0x100}}, 64, 65536, {{0, 65536, 0}, {63, 65536, 0x3F0000}, {64, 0, 0x400000}}},
        GeometryCase{"TopBoot", {{62, 0x100}, {7, 0x20}}, 71, 8192,
                     {{62, 65536, 0x3E0000}, {63, 8192, 0x3F0000}, {70, 8192, 0x3FE000}, {71, 0, 0x400000}}},
        // Z = 0 is 128 bytes, not 0
        GeometryCase{"ZeroZ", {{31, 0}, {62, 1}}, 95, 128,
                     {{0, 128, 0}, {31, 128, 0xF80}, {32, 256, 0x1000}, {94, 256, 0x4E00}, {95, 0, 0x4F00}}},
        GeometryCase{"ThreeRegions", {{1, 0x40}, {0, 0x80}, {2, 0x100}}, 6, 16384,
                     {{1, 16384, 0x4000}, {2, 32768, 0x8000}, {3, 65536, 0x10000}, {5, 65536, 0x30000},
                      {6, 0, 0x40000}}},
        GeometryCase{"FourRegions", {{3, 0x20}, {0, 0x80}, {0, 0x100}, {1, 0x100}}, 8, 8192,
                     {{4, 32768, 0x8000}, {5, 65536, 0x10000}, {6, 65536, 0x20000}, {7, 65536, 0x30000},
                      {8, 0, 0x40000}}}),
    [](const auto& p) { return std::string(p.param.name); });

// A device reporting more regions than the image holds is walked over the four it holds.
TEST(Geometry, WalksAtMostTheFourRegionsOfTheImage) {
  // One block in each region, of 256, 512, 768 and 1024 bytes, adds up to 10 * 256, the address
  // expected for an index past the end.
  NorFlashInfo i = info({{0, 1}, {0, 2}, {0, 3}, {0, 4}}, 9);
  EXPECT_EQ(NorFlash_GetDeviceNumOfBlocks(&i), 4u);
  EXPECT_EQ(NorFlash_GetDeviceSectorAddress(&i, 9), 10u * 256);
  EXPECT_EQ(NorFlash_GetDeviceBlockSize(&i, 4), 0u);
}

struct AddressCase {
  uint8_t width;
  uint32_t byteAddress, inChip, addressInChip;
  uint8_t busWidth;
};

class Addresses : public testing::TestWithParam<AddressCase> {};

// The byte address is the offset times the width, without the base: 0x55 * 4 = 0x154. The byte
// address in the chip adds the base to the scaled offset, 0x10000000 + 0x5555 * 4 = 0x10015554.
// The address in the chip adds the base to an unscaled offset, so it is the same at every width.
TEST_P(Addresses, FollowTheDeviceWidth) {
  const AddressCase& c = GetParam();
  NorFlashInfo i = info({{0, 1}}, 1);
  i.baseAddress = 0x10000000;
  i.deviceChipWidth = c.width;
  EXPECT_EQ(NorFlash_GetByteAddress(&i, 0x55), c.byteAddress);
  EXPECT_EQ(NorFlash_GetByteAddressInChip(&i, 0x5555), c.inChip);
  EXPECT_EQ(NorFlash_GetAddressInChip(&i, 0x1235), c.addressInChip);
  EXPECT_EQ(NorFlash_GetDataBusWidth(&i), c.busWidth);
}

INSTANTIATE_TEST_SUITE_P(Widths, Addresses,
                         testing::Values(AddressCase{1, 0x55, 0x10005555, 0x10001235, 8},
                                         AddressCase{2, 0xAA, 0x1000AAAA, 0x10001235, 16},
                                         AddressCase{4, 0x154, 0x10015554, 0x10001235, 32}));

// A two-region AMD table as the CFI standard lays it out.
void two_region_table(uint16_t code, uint8_t regions) {
  // The table is shared by the tests, so whatever an earlier one left in it has to go first.
  std::fill(table.begin(), table.end(), 0);
  table[0x10] = 'Q', table[0x11] = 'R', table[0x12] = 'Y';
  // The command set code is stored low byte first, as are the descriptor fields.
  table[0x13] = static_cast<uint8_t>(code);
  table[0x14] = static_cast<uint8_t>(code >> 8);
  table[0x2C] = regions;
  // Each descriptor is two bytes of block count minus one, then two bytes of size / 256: 8 blocks
  // of 0x0020 * 256 bytes, then 63 of 0x0100 * 256.
  const uint8_t descriptors[] = {7, 0, 0x20, 0, 62, 0, 0, 1};
  std::memcpy(&table[0x2D], descriptors, sizeof descriptors);
}

struct DetectRun {
  uint8_t result;
  NorFlash flash;
  std::string printed;
};

DetectRun detect(uint8_t width) {
  DetectRun r{};
  r.flash.norFlashInfo.baseAddress = base;
  // Neither 0 nor 1, so the tests can tell that detection stored a result in either case.
  r.flash.norFlashInfo.cfiCompatible = 0x55;
  accesses.clear();
  resets = 0;
  // Must be set before the detection runs, because ReadRawData scales by it.
  query_width = width;
  testing::internal::CaptureStdout();
  r.result = NorFlash_CFI_Detect(&r.flash, width);
  r.printed = testing::internal::GetCapturedStdout();
  return r;
}

TEST(Detect, OnA16BitBusQueriesAt0xAAAndReadsByte0x10At0x20) {
  two_region_table(2, 2);
  DetectRun r = detect(2);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.flash.norFlashInfo.cfiCompatible, 1);
  EXPECT_EQ(r.flash.norFlashInfo.deviceChipWidth, 2);
  EXPECT_EQ(r.flash.pOperations, &amdOperations);
  EXPECT_EQ(resets, 1u);
  // Each offset from CFI_QUERY_FIRST to CFI_QUERY_LAST costs one command write and one read.
  ASSERT_EQ(accesses.size(), 2u * (CFI_QUERY_LAST + 1 - CFI_QUERY_FIRST)) << "the query before every byte";
  // Offset 0x55 times 2 gives 0xAA, and the first table byte at 0x10 is read at 0x20. The accesses
  // are 8 bits wide although the bus has 16.
  EXPECT_EQ(accesses[0], "W8 0x100000AA 0x98");
  EXPECT_EQ(accesses[1], "R8 0x10000020 0x51");
  EXPECT_EQ(accesses.back(), "R8 0x10000078 0x00") << "CFI offset 0x3C, the fourth descriptor's end";
  // The print-out of a two-region device ends with 0x2D, 0x2F, 0x31, 0x33.
  const std::string tail = "-I- 0x2D  0007h  Number of Erase Blocks of identical size within region 0 \n\r"
                           "-I- 0x2F  0020h  (z) times 256 bytes within region 0 \n\r"
                           "-I- 0x31  003Eh  Number of Erase Blocks of identical size within region 1 \n\r"
                           "-I- 0x33  0100h  (z) times 256 bytes within region 1 \n\r";
  ASSERT_GE(r.printed.size(), tail.size());
  EXPECT_EQ(r.printed.substr(r.printed.size() - tail.size()), tail);
  // A search limited to position 0 succeeds only if the text begins with this heading.
  EXPECT_EQ(r.printed.rfind("\n\r-I- Common Flash Interface Definition Table\n\r", 0), 0u);
}

TEST(Detect, TheIntelSetAtEachWidth) {
  two_region_table(1, 2);
  // With width 4 the query goes to 0x55 * 4 = 0x154 and the first read to 0x40; with width 1 the
  // offsets are used as they are.
  for (uint8_t width : {1, 4}) {
    DetectRun r = detect(width);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.flash.pOperations, &intelOperations);
    EXPECT_EQ(accesses[0], access('W', 8, base + 0x55 * width, 0x98));
    EXPECT_EQ(accesses[1], access('R', 8, base + 0x10 * width, 'Q'));
  }
}

// Refused after the print-out: a command set other than 1 and 2, and a region count that
// the image cannot hold (0 would leave nothing to test).
TEST(Detect, RefusesOtherCommandSetsAndRegionCounts) {
  // Code 0x0102 has a valid low byte, so it is refused only if the high byte is compared too. Five
  // regions is one more than fits. The first pair is spelled out because the type of the list is
  // deduced from it.
  for (auto [code, regions] : {std::pair<uint16_t, uint8_t>{3, 2}, {0x0102, 2}, {2, 0}, {1, 5}, {2, 0xFF}}) {
    two_region_table(code, regions);
    DetectRun r = detect(2);
    EXPECT_EQ(r.result, NorError_Detect) << code << " " << int(regions);
    EXPECT_EQ(r.flash.norFlashInfo.cfiCompatible, 0);
    // A refused device gets no reset command.
    EXPECT_EQ(resets, 0u);
    EXPECT_NE(r.printed.find("Number of Erase Block Regions"), std::string::npos);
    // Regions are printed from 0, so region 4 would be a fifth.
    EXPECT_EQ(r.printed.find("region 4"), std::string::npos) << "at most four regions printed";
  }
}

TEST(Detect, NoQueryStringIsRefusedSilently) {
  two_region_table(2, 2);
  // Has to follow two_region_table, which writes a complete QRY. One wrong letter is enough for
  // refusal, and then not even the heading is printed.
  table[0x12] = 'X';
  DetectRun r = detect(2);
  EXPECT_EQ(r.result, NorError_Detect);
  EXPECT_EQ(r.flash.norFlashInfo.cfiCompatible, 0);
  EXPECT_TRUE(r.printed.empty());
}

}  // namespace
