// The simulated card's registers: CRC7 against the standard's examples, the CSD fields
// the SD/MMC driver reads back in both layouts, and a block seen on the wrong number of
// data lines.
#include <gtest/gtest.h>

#include <vector>

#include "board/sd_registers.h"

namespace qn48sim::sd {
namespace {

// The standard's examples: CMD0, CMD17 and its response, all with argument 0 (but R1 9).
TEST(Crc7, MatchesTheStandardsCommandExamples) {
  EXPECT_EQ(crc7(std::vector<std::uint8_t>{0x40, 0, 0, 0, 0}), 0x4A);
  EXPECT_EQ(crc7(std::vector<std::uint8_t>{0x51, 0, 0, 0, 0}), 0x2A);
  EXPECT_EQ(crc7(std::vector<std::uint8_t>{0x11, 0, 0, 0x09, 0}), 0x33);
  EXPECT_EQ(crc7(std::vector<std::uint8_t>{0x48, 0, 0, 0x01, 0xAA}), 0x43);  // CMD8 of 0x1AA
}

struct CsdCase {
  const char* name;
  CsdFields fields;
  std::uint64_t bytes;
};

class Csd : public testing::TestWithParam<CsdCase> {};

// The fields at the places the driver reads them from the four response words.
TEST_P(Csd, HoldsItsFieldsWhereTheDriverReadsThem) {
  const CsdFields& f = GetParam().fields;
  const Register128 r = csd(f);
  EXPECT_EQ(r[1] >> 16 & 0xF, f.read_bl_len);
  if (f.structure == 1) {
    EXPECT_EQ(((r[1] & 0x3F) << 16) + (r[2] >> 16), f.c_size);
    EXPECT_EQ(r[0] >> 30, 1u);
  } else {
    EXPECT_EQ(((r[1] & 0x3FF) << 2) | (r[2] >> 30), f.c_size);
    EXPECT_EQ(r[2] >> 15 & 7, f.c_size_mult);
    EXPECT_EQ(r[0] >> 30, f.mmc ? 2u : 0u);
  }
  EXPECT_EQ(bits(r, 103, 96), f.tran_speed);
  EXPECT_EQ(r[3] & 1, 1u);
  std::vector<std::uint8_t> bytes;
  for (unsigned i = 0; i < 15; ++i) bytes.push_back(static_cast<std::uint8_t>(r[i / 4] >> (24 - 8 * (i % 4))));
  EXPECT_EQ(r[3] >> 1 & 0x7F, crc7(bytes));
  EXPECT_EQ(capacity(f), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Csd,
    testing::Values(CsdCase{"sdv1_1MiB", {0, 511, 9, 0, 0x32, false}, 1u << 20},
                    CsdCase{"sdv1_bl10", {0, 511, 10, 0, 0x32, false}, 2u << 20},
                    CsdCase{"sdv1_largest", {0, 4095, 11, 7, 0x32, false}, 4096ull * 512 * 2048},
                    CsdCase{"mmc", {0, 7, 9, 0, 0x2A, true}, 16384},
                    CsdCase{"sdhc_7579", {1, 7579, 9, 0, 0x32, false}, 7580ull * 512 * 1024},
                    CsdCase{"sdhc_15159", {1, 15159, 9, 0, 0x32, false}, 15160ull * 512 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bits, SetAndReadAcrossWords) {
  Register128 r{};
  set_bits(r, 69, 48, 0x3ABCDE);
  EXPECT_EQ(bits(r, 69, 48), 0x3ABCDEu);
  EXPECT_EQ(r[1], 0x3Au);
  EXPECT_EQ(r[2], 0xBCDE0000u);
}

// A 4-bit host on a 1-bit card: DAT1-3 idle high, DAT0 carrying the card's bits.
TEST(AsReceived, OtherLinesThanTheCardDrivesGiveOtherData) {
  const std::vector<std::uint8_t> block{0x80, 0x00, 0xFF, 0x0F};
  EXPECT_EQ(as_received(block, 4, 4), block);
  EXPECT_EQ(as_received(block, 1, 4), (std::vector<std::uint8_t>{0xFE, 0xEE, 0xEE, 0xEE}));
  // A 1-bit host on a 4-bit card reads DAT0 only: the low bit of each nibble, then idle.
  EXPECT_EQ(as_received(block, 4, 1), (std::vector<std::uint8_t>{0x0D, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace qn48sim::sd
