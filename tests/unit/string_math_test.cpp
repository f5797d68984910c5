// The firmware's string and arithmetic routines.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>

#include "firmware_utility.h"

namespace {

// Differs from the fill byte 0xA5 and from the copied values 1 to 40, so a byte written outside
// the range always shows.
constexpr unsigned char OLD = 0xEE;
constexpr size_t SIZE = 40;

// A buffer with room around the area under test, word-aligned at its start.
struct alignas(8) Area {
  // The alignment makes an offset in the array also the offset from a word boundary, which the
  // cases depend on.
  std::array<unsigned char, SIZE> bytes;
  Area() { bytes.fill(OLD); }
};

struct BlockCase {
  size_t offset;  // from a word boundary
  size_t count;
};

// One set of ranges for both routines, covering empty, shorter than a word, whole words, and
// ragged at either end.
class Blocks : public testing::TestWithParam<BlockCase> {};

// Only [offset, offset + count) changes, whatever the alignment.
TEST_P(Blocks, MemsetFillsExactlyTheRange) {
  const BlockCase c = GetParam();
  Area area;
  // Only the low byte of the value counts: 0x1A5 fills with 0xA5.
  EXPECT_EQ(fw_memset(&area.bytes[c.offset], 0x1A5, c.count), &area.bytes[c.offset]);
  for (size_t i = 0; i < SIZE; i++) {
    const bool inside = i >= c.offset && i < c.offset + c.count;
    EXPECT_EQ(area.bytes[i], inside ? 0xA5 : OLD) << "byte " << i;
  }
}

TEST_P(Blocks, MemcpyCopiesExactlyTheRange) {
  const BlockCase c = GetParam();
  // Shifts the source against the destination, so the copy is tried with equal and with different
  // alignment. The furthest read is 4 + 32 = 36 bytes, inside SIZE.
  for (size_t sourceOffset : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}}) {
    Area source;
    Area destination;
    for (size_t i = 0; i < SIZE; i++) {
      source.bytes[i] = static_cast<unsigned char>(i + 1);
    }
    EXPECT_EQ(fw_memcpy(&destination.bytes[c.offset], &source.bytes[sourceOffset], c.count),
              &destination.bytes[c.offset]);
    for (size_t i = 0; i < SIZE; i++) {
      const bool inside = i >= c.offset && i < c.offset + c.count;
      // Source byte k holds k + 1. With destination offset 3 and source offset 2, byte 3 must be 3
      // - 3 + 2 + 1 = 3.
      const unsigned char expected =
          inside ? static_cast<unsigned char>(i - c.offset + sourceOffset + 1) : OLD;
      EXPECT_EQ(destination.bytes[i], expected) << "byte " << i << " from " << sourceOffset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AlignedAndUnaligned, Blocks,
                         testing::Values(BlockCase{0, 0}, BlockCase{0, 3}, BlockCase{0, 4},
                                         BlockCase{0, 17}, BlockCase{4, 32}, BlockCase{1, 1},
                                         BlockCase{1, 16}, BlockCase{3, 9}, BlockCase{2, 31}));

TEST(Strlen, CountsUpToTheZero) {
  EXPECT_EQ(fw_strlen(""), 0u);
  EXPECT_EQ(fw_strlen("abc"), 3u);
  EXPECT_EQ(fw_strlen("ab\0cd"), 2u);
}

struct CopyCase {
  const char *source;
  size_t count;
  std::array<char, 6> result;  // destination starts as "xxxxx"
};

class Strncpy : public testing::TestWithParam<CopyCase> {};

// Unlike the standard strncpy, the rest of the destination is not zeroed. Comparing all six bytes
// shows it: "ab" with count 5 writes one terminator and leaves the x behind it.
TEST_P(Strncpy, CopiesAtMostCountWithoutZeroFilling) {
  const CopyCase c = GetParam();
  std::array<char, 6> destination = {'x', 'x', 'x', 'x', 'x', 0};
  EXPECT_EQ(fw_strncpy(destination.data(), c.source, c.count), destination.data());
  EXPECT_EQ(destination, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Strncpy,
    testing::Values(CopyCase{"abc", 2, {'a', 'b', 'x', 'x', 'x', 0}},
                    CopyCase{"ab", 5, {'a', 'b', 0, 'x', 'x', 0}},
                    CopyCase{"abc", 3, {'a', 'b', 'c', 'x', 'x', 0}},
                    CopyCase{"abc", 0, {'x', 'x', 'x', 'x', 'x', 0}},
                    CopyCase{"", 4, {0, 'x', 'x', 'x', 'x', 0}}));

struct PowerCase {
  unsigned int x, y, result;
};

class Power : public testing::TestWithParam<PowerCase> {};

// Overflow wraps: 3 to the 21st is 10460353203, and less 2 * 4294967296 that is 1870418611. Zero
// to the power zero counts as 1.
TEST_P(Power, MultipliesModulo2To32) {
  const PowerCase c = GetParam();
  EXPECT_EQ(power(c.x, c.y), c.result);
}

INSTANTIATE_TEST_SUITE_P(Values, Power,
                         testing::Values(PowerCase{0, 0, 1}, PowerCase{7, 0, 1},
                                         PowerCase{0, 3, 0}, PowerCase{2, 31, 0x80000000u},
                                         PowerCase{2, 32, 0}, PowerCase{10, 9, 1000000000u},
                                         PowerCase{3, 21, 1870418611u}));

// A signed comparison would take UINT_MAX for -1 and pick the wrong one.
TEST(Min, PicksTheSmallerUnsigned) {
  EXPECT_EQ(min(0, UINT_MAX), 0u);
  EXPECT_EQ(min(UINT_MAX, 5), 5u);
  EXPECT_EQ(min(9, 9), 9u);
}

}  // namespace
