// NAND flash model lookup, geometry accessors and spare-area access.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "memories/nandflash/NandFlashModelList.h"

namespace {

// READ ID bytes in the order read, as the chip identifier.
constexpr std::uint32_t chipId(std::uint8_t maker, std::uint8_t device, std::uint8_t third,
                               std::uint8_t fourth) {
  return maker | device << 8 | third << 16 | static_cast<std::uint32_t>(fourth) << 24;
}

std::string idLine(std::uint32_t id) {
  char line[40];
  std::snprintf(line, sizeof line, "Nandflash ID is 0x%08X\n\r", id);
  return line;
}

// Finds the model of `id`; the console output in *printed.
std::uint8_t find(std::uint32_t id, NandFlashModel* model, std::string* printed) {
  testing::internal::CaptureStdout();
  const std::uint8_t result = NandFlashModel_Find(nandFlashModelList, NandFlashModelList_Size, id, model);
  *printed = testing::internal::GetCapturedStdout();
  return result;
}

struct Geometry {
  const char* name;
  std::uint32_t id;
  unsigned row;  // 1-based row of the table
  std::uint32_t megabytes, blockBytes, pageBytes;
  std::uint16_t blocks, pagesPerBlock;
  std::uint32_t pages;
  unsigned spare, busWidth;
  bool smallPages;
  const NandSpareScheme* scheme;
};

class ModelGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(ModelGeometry, IsFoundAndDecoded) {
  const Geometry& g = GetParam();
  NandFlashModel model;
  std::string printed;
  ASSERT_EQ(find(g.id, &model, &printed), 0);
  EXPECT_EQ(printed, idLine(g.id));
  const NandFlashModel& row = nandFlashModelList[g.row - 1];
  EXPECT_EQ(model.deviceId, row.deviceId);
  EXPECT_EQ(model.options, row.options) << "row " << g.row;
  EXPECT_EQ(model.deviceSizeInMegaBytes, g.megabytes) << "row " << g.row;
  EXPECT_EQ(NandFlashModel_GetBlockSizeInBytes(&model), g.blockBytes);
  EXPECT_EQ(NandFlashModel_GetPageDataSize(&model), g.pageBytes);
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInBytes(&model), std::uint64_t{g.megabytes} << 20);
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInBlocks(&model), g.blocks);
  EXPECT_EQ(NandFlashModel_GetBlockSizeInPages(&model), g.pagesPerBlock);
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInPages(&model), g.pages);
  EXPECT_EQ(NandFlashModel_GetPageSpareSize(&model), g.spare);
  EXPECT_EQ(NandFlashModel_GetDataBusWidth(&model), g.busWidth);
  EXPECT_EQ(NandFlashModel_HasSmallBlocks(&model), g.smallPages ? 1 : 0);
  EXPECT_EQ(NandFlashModel_GetScheme(&model), g.scheme);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelGeometry,
    testing::Values(
        Geometry{"row1", chipId(0x98, 0x6E, 0, 0), 1, 1, 4096, 256, 256, 16, 4096, 8, 8, true, &nandSpareScheme256},
        Geometry{"row3", chipId(0x98, 0x6B, 0, 0), 3, 4, 8192, 512, 512, 16, 8192, 16, 8, true, &nandSpareScheme512},
        Geometry{"EC_DA_10_15", chipId(0xEC, 0xDA, 0x10, 0x15), 44, 256, 131072, 2048, 2048, 64, 131072, 64, 8,
                 false, &nandSpareScheme2048},
        Geometry{"fourth_0x95_as_0x15", chipId(0xEC, 0xDA, 0x10, 0x95), 44, 256, 131072, 2048, 2048, 64, 131072,
                 64, 8, false, &nandSpareScheme2048},
        Geometry{"D5_first_row", chipId(0, 0xD5, 0, 0x15), 7, 4, 8192, 512, 512, 16, 8192, 16, 8, true,
                 &nandSpareScheme512},
        Geometry{"39_first_row", chipId(0, 0x39, 0, 0), 11, 8, 8192, 512, 1024, 16, 16384, 16, 8, true,
                 &nandSpareScheme512},
        Geometry{"49_first_row_16bit", chipId(0, 0x49, 0, 0), 13, 8, 8192, 512, 1024, 16, 16384, 16, 16, true,
                 &nandSpareScheme512},
        Geometry{"59_first_row_16bit", chipId(0, 0x59, 0, 0), 14, 8, 8192, 512, 1024, 16, 16384, 16, 16, true,
                 &nandSpareScheme512},
        Geometry{"row45_16bit", chipId(0xEC, 0xBA, 0, 0x15), 45, 256, 131072, 2048, 2048, 64, 131072, 64, 16, false,
                 &nandSpareScheme2048},
        Geometry{"row37_16bit_1k_pages", chipId(0, 0xB2, 0, 0x00), 37, 64, 65536, 1024, 1024, 64, 65536, 32, 16,
                 false, &nandSpareScheme2048},
        Geometry{"row42_4k_pages_256k_blocks", chipId(0, 0xC1, 0, 0x22), 42, 128, 262144, 4096, 512, 64, 32768,
                 128, 16, false, &nandSpareScheme2048},
        Geometry{"row58_8k_pages_spare_0", chipId(0, 0xC5, 0, 0x33), 58, 2048, 524288, 8192, 4096, 64, 262144, 0,
                 16, false, &nandSpareScheme2048},
        Geometry{"row34_256MiB_small", chipId(0, 0x71, 0, 0), 34, 256, 16384, 512, 16384, 32, 524288, 16, 8, true,
                 &nandSpareScheme512}),
    [](const testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

TEST(ModelFind, AnUnknownCodeLeavesTheModelAndIsStillPrinted) {
  for (std::uint8_t code : {0x00, 0x11, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(code));
    NandFlashModel model;
    std::memset(&model, 0x5A, sizeof model);
    NandFlashModel before;
    std::memcpy(&before, &model, sizeof model);
    const std::uint32_t id = chipId(0xEC, code, 0x10, 0x15);
    std::string printed;
    EXPECT_EQ(find(id, &model, &printed), NandError_UnknownModel);
    EXPECT_EQ(printed, idLine(id));
    EXPECT_EQ(std::memcmp(&model, &before, sizeof model), 0);
  }
}

TEST(ModelFind, WithoutAModelOnlyAnswersWhetherTheDeviceIsKnown) {
  std::string printed;
  EXPECT_EQ(find(chipId(0, 0x6E, 0, 0), nullptr, &printed), 0);
  EXPECT_EQ(find(chipId(0, 0x01, 0, 0), nullptr, &printed), NandError_UnknownModel);
  EXPECT_EQ(printed, idLine(chipId(0, 0x01, 0, 0)));
}

TEST(ModelTable, BusWidthFollowsOptionBit0AndLargePagesSetBit1) {
  for (unsigned i = 0; i < NandFlashModelList_Size; i++) {
    const NandFlashModel& row = nandFlashModelList[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(NandFlashModel_GetDataBusWidth(&row), (row.options & 1) ? 16 : 8);
    const bool large = i >= 34;
    EXPECT_EQ((row.options >> 1) & 1, large ? 1u : 0u);
    EXPECT_EQ(row.pageSizeInBytes == 0 && row.blockSizeInBytes == 0, large);
    EXPECT_EQ(row.scheme, large ? &nandSpareScheme2048
                                : row.pageSizeInBytes == 256 ? &nandSpareScheme256 : &nandSpareScheme512);
  }
  const unsigned bus16[] = {13, 14, 17, 18, 21, 22, 25, 26, 30, 31, 32, 33, 37, 38, 41, 42,
                            45, 46, 49, 50, 53, 54, 57, 58};
  unsigned count = 0;
  for (unsigned i = 0; i < NandFlashModelList_Size; i++)
    count += NandFlashModel_GetDataBusWidth(&nandFlashModelList[i]) == 16;
  EXPECT_EQ(count, std::size(bus16));
  for (unsigned row : bus16) EXPECT_EQ(NandFlashModel_GetDataBusWidth(&nandFlashModelList[row - 1]), 16) << row;
}

TEST(ModelFind, TheFourthByteGivesPageAndBlockSize) {
  for (unsigned b = 0; b < 256; b++) {
    NandFlashModel model;
    std::string printed;
    ASSERT_EQ(find(chipId(0, 0xA1, 0, static_cast<std::uint8_t>(b)), &model, &printed), 0);
    EXPECT_EQ(model.pageSizeInBytes, 1024u << (b & 3)) << b;
    EXPECT_EQ(model.blockSizeInBytes, 65536u << ((b >> 4) & 3)) << b;
  }
}

using Spare = std::array<std::uint8_t, 64>;

Spare numbered() {
  Spare s;
  for (unsigned i = 0; i < s.size(); i++) s[i] = static_cast<std::uint8_t>(0xA0 + i);
  return s;
}

TEST(SpareScheme, EccBytesGoToTheirPositionsOnly) {
  const std::uint8_t codes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  Spare spare = numbered();
  NandSpareScheme_WriteEcc(&nandSpareScheme512, spare.data(), codes);
  Spare expected = numbered();
  expected[0] = 0x11, expected[1] = 0x22, expected[2] = 0x33, expected[3] = 0x44, expected[6] = 0x55,
  expected[7] = 0x66;
  EXPECT_EQ(spare, expected);
  std::uint8_t back[6] = {};
  NandSpareScheme_ReadEcc(&nandSpareScheme512, spare.data(), back);
  EXPECT_EQ(std::memcmp(back, codes, sizeof codes), 0);
}

TEST(SpareScheme, MarkersAndGroupsOfEachScheme) {
  struct Case { const NandSpareScheme* scheme; unsigned spare, marker; };
  for (Case c : {Case{&nandSpareScheme256, 8, 5}, Case{&nandSpareScheme512, 16, 5}, Case{&nandSpareScheme2048, 64, 0}}) {
    SCOPED_TRACE(c.spare);
    Spare spare = numbered();
    NandSpareScheme_WriteBadBlockMarker(c.scheme, spare.data(), 0xBA);
    Spare expected = numbered();
    expected[c.marker] = 0xBA;
    EXPECT_EQ(spare, expected);
    std::uint8_t marker = 0;
    NandSpareScheme_ReadBadBlockMarker(c.scheme, spare.data(), &marker);
    EXPECT_EQ(marker, 0xBA);
    // Marker, ECC and extra bytes are distinct and inside the spare area.
    std::array<int, 64> uses{};
    uses[c.scheme->badBlockMarkerPosition]++;
    for (unsigned i = 0; i < c.scheme->numEccBytes; i++) uses[c.scheme->eccBytesPositions[i]]++;
    for (unsigned i = 0; i < c.scheme->numExtraBytes; i++) uses[c.scheme->extraBytesPositions[i]]++;
    for (unsigned i = 0; i < 64; i++) EXPECT_LE(uses[i], i < c.spare ? 1 : 0) << "position " << i;
    EXPECT_EQ(c.scheme->numEccBytes, c.spare * 3 / 8) << "3 code bytes per 256 data bytes";
  }
}

}  // namespace
