// NAND flash model lookup, geometry accessors and spare-area access.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "memories/nandflash/NandFlashModelList.h"
#include "nand_cases.h"

namespace {

using namespace nand_cases;

// Looks chips up by identifier in nandFlashModelList and compares the copied model, its derived
// geometry and the printed line with the shared case tables. Lookups go through find, which
// captures the console text that idLine predicts. Further tests walk the table itself for bus
// width, page size class and scheme. The spare-area tests write through each scheme into a buffer
// of numbered bytes, so that a byte stored in the wrong place shows up.
std::string idLine(std::uint32_t id) {
  char line[40];
  std::snprintf(line, sizeof line, "Nandflash ID is 0x%08X\n\r", id);
  return line;
}

// Finds the model of `id`; the console output in *printed.
std::uint8_t find(std::uint32_t id, NandFlashModel* model, std::string* printed) {
  // The capture spans just the lookup and is closed before the caller asserts anything, so a
  // failed assertion cannot leave it open for the next test.
  testing::internal::CaptureStdout();
  const std::uint8_t result = NandFlashModel_Find(nandFlashModelList, NandFlashModelList_Size, id, model);
  *printed = testing::internal::GetCapturedStdout();
  return result;
}

const NandSpareScheme* schemeOf(unsigned page) {
  // Any page size other than 256 and 512 falls to the 2048 scheme, which also serves the rows with
  // 1K, 4K and 8K pages.
  return page == 256 ? &nandSpareScheme256 : page == 512 ? &nandSpareScheme512 : &nandSpareScheme2048;
}

class ModelGeometry : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelGeometry, IsFoundAndDecoded) {
  const ModelCase& g = GetParam();
  NandFlashModel model;
  std::string printed;
  // The model starts uninitialised, so the test must stop if the lookup fails; the checks below
  // would read indeterminate values.
  ASSERT_EQ(find(g.id, &model, &printed), 0);
  EXPECT_EQ(printed, idLine(g.id));
  // Rows are numbered from 1 in the cases, the array from 0. Page and block size are not compared
  // with the row, because large-page rows hold 0 there and get their sizes from the identifier.
  const NandFlashModel& row = nandFlashModelList[g.row - 1];
  EXPECT_EQ(model.deviceId, row.deviceId);
  EXPECT_EQ(model.options, row.options) << "row " << g.row;
  EXPECT_EQ(model.deviceSizeInMegaBytes, g.megabytes) << "row " << g.row;
  EXPECT_EQ(NandFlashModel_GetBlockSizeInBytes(&model), g.block_bytes);
  EXPECT_EQ(NandFlashModel_GetPageDataSize(&model), g.page_bytes);
  // The value is widened before the shift, as 4096 megabytes would already overflow 32 bits.
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInBytes(&model), std::uint64_t{g.megabytes} << 20);
  // The counts follow from the sizes. For EC_DA_10_15, 256 MB / 131072 bytes = 2048 blocks, and
  // with 131072 / 2048 = 64 pages per block that makes 131072 pages.
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInBlocks(&model), g.blocks);
  EXPECT_EQ(NandFlashModel_GetBlockSizeInPages(&model), g.pages_per_block);
  EXPECT_EQ(NandFlashModel_GetDeviceSizeInPages(&model), g.pages);
  EXPECT_EQ(NandFlashModel_GetPageSpareSize(&model), g.spare);
  EXPECT_EQ(NandFlashModel_GetDataBusWidth(&model), g.bus_width);
  EXPECT_EQ(NandFlashModel_HasSmallBlocks(&model), g.small_pages ? 1 : 0);
  EXPECT_EQ(NandFlashModel_GetScheme(&model), schemeOf(g.scheme));
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ModelGeometry, testing::ValuesIn(model_cases()),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(ModelFind, AnUnknownCodeLeavesTheModelAndIsStillPrinted) {
  for (std::uint8_t code : unknown_codes()) {
    SCOPED_TRACE(static_cast<int>(code));
    NandFlashModel model;
    // A filled pattern makes any stray write visible. The copy is taken bytewise, so the later
    // memcmp also holds for padding bytes.
    std::memset(&model, 0x5A, sizeof model);
    NandFlashModel before;
    std::memcpy(&before, &model, sizeof model);
    const std::uint32_t id = chip_id(0xEC, code, 0x10, 0x15);
    std::string printed;
    EXPECT_EQ(find(id, &model, &printed), NandError_UnknownModel);
    EXPECT_EQ(printed, idLine(id));
    EXPECT_EQ(std::memcmp(&model, &before, sizeof model), 0);
  }
}

TEST(ModelFind, WithoutAModelOnlyAnswersWhetherTheDeviceIsKnown) {
  std::string printed;
  EXPECT_EQ(find(chip_id(0, 0x6E, 0, 0), nullptr, &printed), 0);
  EXPECT_EQ(find(chip_id(0, 0x01, 0, 0), nullptr, &printed), NandError_UnknownModel);
  // Each lookup overwrites the text, so this checks the line of the second, unknown identifier.
  EXPECT_EQ(printed, idLine(chip_id(0, 0x01, 0, 0)));
}

TEST(ModelTable, BusWidthFollowsOptionBit0AndLargePagesSetBit1) {
  for (unsigned i = 0; i < NandFlashModelList_Size; i++) {
    const NandFlashModel& row = nandFlashModelList[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(NandFlashModel_GetDataBusWidth(&row), (row.options & 1) ? 16 : 8);
    // The first 34 rows have small pages; index 34 is row 35.
    const bool large = i >= 34;
    EXPECT_EQ((row.options >> 1) & 1, large ? 1u : 0u);
    EXPECT_EQ(row.pageSizeInBytes == 0 && row.blockSizeInBytes == 0, large);
    EXPECT_EQ(row.scheme, large ? &nandSpareScheme2048
                                : row.pageSizeInBytes == 256 ? &nandSpareScheme256 : &nandSpareScheme512);
  }
  // These are 1-based rows. The number of 16-bit rows in the table equals the length of this list
  // and each listed row is 16 bits wide, so no other row can be.
  const unsigned bus16[] = {13, 14, 17, 18, 21, 22, 25, 26, 30, 31, 32, 33, 37, 38, 41, 42,
                            45, 46, 49, 50, 53, 54, 57, 58};
  unsigned count = 0;
  for (unsigned i = 0; i < NandFlashModelList_Size; i++)
    count += NandFlashModel_GetDataBusWidth(&nandFlashModelList[i]) == 16;
  EXPECT_EQ(count, std::size(bus16));
  for (unsigned row : bus16) EXPECT_EQ(NandFlashModel_GetDataBusWidth(&nandFlashModelList[row - 1]), 16) << row;
}

// Bits 0 and 1 select the page size, bits 4 and 5 the block size: 0x15 gives 1024 << 1 = 2048 and
// 65536 << 1 = 131072. Running all 256 values shows that the other four bits have no influence on
// either.
TEST(ModelFind, TheFourthByteGivesPageAndBlockSize) {
  for (unsigned b = 0; b < 256; b++) {
    NandFlashModel model;
    std::string printed;
    ASSERT_EQ(find(chip_id(0, 0xA1, 0, static_cast<std::uint8_t>(b)), &model, &printed), 0);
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
  // Positions 4 and 5 are skipped and must keep their numbered values; 5 holds the bad block
  // marker in this scheme.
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
    // The buffer has 64 bytes for every scheme, so a write beyond a smaller spare area still lands
    // in it and is noticed.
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
    // A position inside the scheme's spare area may be used once at most, one beyond it not at
    // all.
    for (unsigned i = 0; i < 64; i++) EXPECT_LE(uses[i], i < c.spare ? 1 : 0) << "position " << i;
    // A page has 32 data bytes per spare byte here, so 16 spare bytes belong to 512 data bytes and
    // need 16 * 3 / 8 = 6 code bytes.
    EXPECT_EQ(c.scheme->numEccBytes, c.spare * 3 / 8) << "3 code bytes per 256 data bytes";
  }
}

}  // namespace
