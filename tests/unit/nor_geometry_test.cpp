// NOR flash geometry over the CFI erase-region descriptors, and the address functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memories/norflash/NorFlashCFI.h"

// Detection's command sets and bus accessors are not used by the geometry; the native
// build gets stand-ins.
extern "C" {
extern const NorFlashOperations amdOperations{};
extern const NorFlashOperations intelOperations{};
void NORFLASH_Reset(NorFlash*, uint32_t) {}
uint8_t WriteCommand(uint8_t, uint32_t, uint32_t) { return 0; }
void ReadRawData(uint8_t, uint32_t, uint8_t*) {}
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

NorFlashInfo info(const std::vector<Region>& regions, uint8_t reported) {
  NorFlashInfo i;
  std::memset(&i, 0, sizeof i);
  NorFlashCfiDeviceGeometry& g = i.cfiDescription.norFlashCfiDeviceGeometry;
  g.numEraseRegion = reported;
  for (std::size_t r = 0; r < regions.size() && r < CFI_MAX_REGIONS; ++r) {
    g.eraseRegionInfo[r].Y = regions[r].y;
    g.eraseRegionInfo[r].Z = regions[r].z;
  }
  return i;
}

class Geometry : public testing::TestWithParam<GeometryCase> {};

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

}  // namespace
