// The Hamming code over 256-byte blocks, release flavour: fixed blocks, every single and
// every double bit flip of a block and its code, two-block buffers and partial sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "nand_cases.h"
#include "utility/hamming.h"

namespace {

using namespace nand_cases;

Code compute(const Block& data) {
  Code code;
  Hamming_Compute256x(data.data(), 256, code.data());
  return code;
}

TEST(Hamming, FixedBlocksHaveTheirCodes) {
  for (const FixedBlock& c : fixed_blocks()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute(c.data), c.code);
    Block data = c.data;
    EXPECT_EQ(Hamming_Verify256x(data.data(), 256, c.code.data()), HammingResult_Clean);
    EXPECT_EQ(data, c.data);
  }
}

TEST(Hamming, TheWorkedExampleIsPutBack) {
  const Block original = starting_with({'a', 'b', 'c'});
  Block data = original;
  data[1] = 0x66;  // bit 2 of byte 1
  EXPECT_EQ(compute(data), (Code{0xAA, 0xAA, 0xA7}));
  const Code stored = {0xFF, 0xFC, 0xC3};
  EXPECT_EQ(Hamming_Verify256x(data.data(), 256, stored.data()), HammingResult_Corrected);
  EXPECT_EQ(data, original);
}

TEST(Hamming, AnErasedPageChecksClean) {
  std::vector<std::uint8_t> page(2048, 0xFF);
  const std::vector<std::uint8_t> codes(24, 0xFF);
  EXPECT_EQ(Hamming_Verify256x(page.data(), 2048, codes.data()), HammingResult_Clean);
  EXPECT_EQ(page, std::vector<std::uint8_t>(2048, 0xFF));
}

// Every single flip: a data bit is corrected (1), a code bit reported (2) with the data kept.
TEST(Hamming, EverySingleFlipIsCorrectedOrReported) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Block original = random_block(seed);
    const Code code = compute(original);
    for (unsigned bit = 0; bit < all_bits; bit++) {
      Block data = original;
      Code stored = code;
      flip(data, stored, bit);
      const std::uint8_t expected = bit < data_bits ? HammingResult_Corrected : HammingResult_CodeError;
      ASSERT_EQ(Hamming_Verify256x(data.data(), 256, stored.data()), expected) << "seed " << seed << " bit " << bit;
      ASSERT_EQ(data, original) << "seed " << seed << " bit " << bit;
    }
  }
}

// Every pair among the 2072 bits gives 3 and leaves the data as received: never a
// miscorrection. The pairs are shared among parallel shards by their first bit.
class DoubleFlips : public testing::TestWithParam<unsigned> {};
constexpr unsigned shards = 8;

TEST_P(DoubleFlips, AreUncorrectableAndLeaveTheData) {
  const Block original = random_block(7);
  const Code code = compute(original);
  unsigned pairs = 0;
  for (unsigned first = GetParam(); first < all_bits; first += shards) {
    for (unsigned second = first + 1; second < all_bits; second++) {
      Block data = original;
      Code stored = code;
      flip(data, stored, first);
      flip(data, stored, second);
      const Block received = data;
      ASSERT_EQ(Hamming_Verify256x(data.data(), 256, stored.data()), HammingResult_Uncorrectable)
          << "bits " << first << " and " << second;
      ASSERT_EQ(data, received) << "bits " << first << " and " << second;
      pairs++;
    }
  }
  RecordProperty("pairs", static_cast<int>(pairs));
}

INSTANTIATE_TEST_SUITE_P(Shards, DoubleFlips, testing::Range(0u, shards));

TEST(Hamming, TheShardsCoverEveryPair) {
  unsigned long total = 0;
  for (unsigned shard = 0; shard < shards; shard++)
    for (unsigned first = shard; first < all_bits; first += shards) total += all_bits - 1 - first;
  EXPECT_EQ(total, 2145556u);
}

struct TwoBlockCase {
  const char* name;
  std::vector<unsigned> secondBlockFlips;  // data bits of block 1
  std::uint8_t result;
};

TEST(Hamming, TwoBlocksAreCheckedInTurn) {
  const TwoBlockCase cases[] = {
      {"second clean", {}, HammingResult_Corrected},
      {"second with two wrong bits", {5, 900}, HammingResult_Uncorrectable},
  };
  for (const TwoBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> original(512);
    for (unsigned i = 0; i < 512; i++) original[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> codes(6);
    Hamming_Compute256x(original.data(), 512, codes.data());
    std::vector<std::uint8_t> data = original;
    data[17] ^= 0x10;  // one wrong bit in block 0
    for (unsigned bit : c.secondBlockFlips) data[256 + bit / 8] ^= static_cast<std::uint8_t>(1u << bit % 8);
    EXPECT_EQ(Hamming_Verify256x(data.data(), 512, codes.data()), c.result);
    EXPECT_EQ(data[17], original[17]) << "block 0 corrected";
  }
}

// Release flavour: only whole blocks are coded or checked; nothing past size is read (the
// buffers end exactly at size, where the address sanitizer watches).
TEST(Hamming, PartialSizesCodeOnlyTheWholeBlocks) {
  struct Case { std::uint32_t size; unsigned blocks; };
  for (Case c : {Case{0, 0}, Case{100, 0}, Case{300, 1}, Case{767, 2}}) {
    SCOPED_TRACE(c.size);
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[c.size ? c.size : 1]);
    for (std::uint32_t i = 0; i < c.size; i++) data[i] = static_cast<std::uint8_t>(i * 13);
    std::vector<std::uint8_t> code(9, 0x5A);
    Hamming_Compute256x(data.get(), c.size, code.data());
    for (unsigned i = 3 * c.blocks; i < 9; i++) {
      EXPECT_EQ(code[i], 0x5A) << "code byte " << i << " written";
    }
    if (c.size > 256 * c.blocks) data[c.size - 1] ^= 1;  // in the partial block: not examined
    EXPECT_EQ(Hamming_Verify256x(data.get(), c.size, code.data()), HammingResult_Clean);
  }
}

}  // namespace
