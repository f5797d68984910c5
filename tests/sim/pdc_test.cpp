// The DMA channel's shared mechanics: whole-run moves through both slots, word steps.
#include "chip/pdc.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t ram = testing::FakeEnv::ram_base;

// The tests read the outcome of a move back from these fields: direction() works on them, not on
// copies.
struct Slots {
  std::uint32_t ptr = 0, count = 0, next_ptr = 0, next_count = 0;
  pdc::Direction direction() { return {ptr, count, next_ptr, next_count}; }
};

TEST(Pdc, ARunGoesThroughTheCurrentSlotThenTheNext) {
  testing::FakeEnv env;
  for (unsigned i = 0; i < 16; ++i) env.ram[i] = static_cast<std::uint8_t>(i);
  for (unsigned i = 0; i < 16; ++i) env.ram[0x100 + i] = static_cast<std::uint8_t>(0x80 + i);
  // 5 bytes use up the 3 at ram + 2 and take 2 of the 4 at ram + 0x100. The next slot has then
  // become the current one, with 2 left.
  Slots s{ram + 2, 3, ram + 0x100, 4};
  std::uint8_t out[8] = {};
  ASSERT_TRUE(s.direction().read(env, "T", out, 5));
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{2, 3, 4, 0x80, 0x81}));
  EXPECT_EQ(s.ptr, ram + 0x102);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.next_count, 0u);
  EXPECT_EQ(s.direction().remaining(), 2u);
  EXPECT_TRUE(env.faults.empty());
}

TEST(Pdc, WordUnitsStepTheirPointerByFour) {
  testing::FakeEnv env;
  Slots s{ram, 2, ram + 0x40, 1};
  const std::uint8_t words[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Counts are in units of 4 bytes, so two words go to ram and the third, bytes 9 to 12, to ram +
  // 0x40.
  ASSERT_TRUE(s.direction().write(env, "T", words, 3, 4));
  EXPECT_EQ(env.ram[7], 8);
  EXPECT_EQ(env.ram[0x40], 9);
  EXPECT_EQ(env.ram[0x43], 12);
  EXPECT_EQ(s.ptr, ram + 0x44);
  EXPECT_TRUE(s.direction().empty());
  Slots t{ram, 2, 0, 0};
  // step only accounts for one unit; no data is handed to it.
  t.direction().step(4);
  EXPECT_EQ(t.ptr, ram + 4);
  EXPECT_EQ(t.count, 1u);
}

TEST(Pdc, ARunOutsideRamStopsWithAFault) {
  testing::FakeEnv env;
  // Starts 2 bytes before the end of the 1 MiB of RAM. The run is refused as a whole, so count
  // stays 4.
  Slots s{ram + (1u << 20) - 2, 4, 0, 0};
  std::uint8_t out[4];
  EXPECT_FALSE(s.direction().read(env, "SPI0", out, 4));
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(env.faults[0], "SPI0: DMA transfer of 4 bytes at 0x200FFFFE reaches outside RAM");
  EXPECT_EQ(s.count, 4u);
}

}  // namespace
}  // namespace qn48sim
