// parnor against a table of NOR flash devices: the dialogue to the character and every
// block holding its chunk pattern afterwards; and a table of devices that fail.
#include <gtest/gtest.h>

#include "parnor_session.h"

namespace qn48sim::parnor {
namespace {

struct DeviceCase {
  const char* name;
  const char* nor;
};

class Devices : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(Devices, AreFoundTestedWholeAndHoldThePattern) {
  Session s(GetParam().nor);
  ASSERT_TRUE(s.run(20));
  EXPECT_EQ(s.sim.console(), head(s.config) + progress_lines(s.config.blocks()) + passed);
  EXPECT_EQ(s.first_unpatterned(0, s.config.blocks()), -1);
  EXPECT_EQ(s.flash().mode(), NorMode::ReadArray);
}

INSTANTIATE_TEST_SUITE_P(
    Parnor, Devices,
    ::testing::Values(DeviceCase{"Amd8Uniform", "amd,8,16x4K"}, DeviceCase{"Amd16BottomBoot", "amd,16,8x8K+3x64K"},
                      DeviceCase{"Intel16TopBoot", "intel,16,3x64K+8x8K"}, DeviceCase{"Intel8", "intel,8,8x8K"},
                      DeviceCase{"Amd32", "amd,32,4x64K"}, DeviceCase{"Intel32", "intel,32,8x8K+1x64K"},
                      DeviceCase{"Blocks256", "amd,16,64x256+3x16K"},
                      DeviceCase{"IntelLockedBlocks", "intel,16,8x8K+3x64K,lock=0-9"},
                      DeviceCase{"ZeroZ", "amd,16,32x128+12x1K+3x16K"},
                      DeviceCase{"FourRegions", "intel,16,32x128+4x1K+2x4K+3x16K"},
                      DeviceCase{"ProgramTimeZero", "amd,16,4x4K,timing=instant"}),
    [](const auto& p) { return std::string(p.param.name); });

// The 4 MiB bottom-boot map: its first blocks, 8 KiB ones in chunks of 1 KiB, then
// 64 KiB ones in 64 chunks.
TEST(ParnorLargeMap, FirstBlocks) {
  Session s("amd,16,8x8K+63x64K");
  ASSERT_TRUE(s.sim.run_until_console(progress(10), 20).outcome == Outcome::Condition) << testing::console_tail(s.sim);
  EXPECT_EQ(s.sim.console(), head(s.config) + progress_lines(11));
  EXPECT_EQ(s.first_unpatterned(0, 10), -1);
  EXPECT_EQ(s.flash().byte(0x10000 + 1023), 0xFF);
  EXPECT_EQ(s.flash().byte(0x10000 + 1024), 0x00) << "a chunk starts the pattern again";
}

struct FailureCase {
  const char* name;
  const char* nor;
  std::uint32_t data_at;  // a word of data planted in the device before the run; ~0: none
  std::string tail;       // the console after the progress line of the failing block
  unsigned block;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndTheTestAtTheFailingBlock) {
  const FailureCase& c = GetParam();
  Session s(c.nor);
  if (c.data_at != ~0u) {
    ASSERT_TRUE(s.sim.write_word(0x10000000 + c.data_at, 0x12345678));
  }
  ASSERT_TRUE(s.run(20));
  EXPECT_EQ(s.sim.console(), head(s.config) + progress_lines(c.block + 1) + c.tail);
  EXPECT_EQ(s.first_unpatterned(0, c.block), -1) << "blocks before it";
}

INSTANTIATE_TEST_SUITE_P(
    Parnor, Failures,
    ::testing::Values(
        FailureCase{"EraseFailure", "amd,16,8x8K+3x64K,erase-fail=9", 0x20000, "\n-E- Could not erase block 9\n\r" + failed, 9},
        FailureCase{"ProgramFailure", "intel,16,8x8K+3x64K,program-fail=0x4102", ~0u,
                    "\n-E- Could not write block 2\n\r" + failed, 2},
        FailureCase{"AmdProgramFailure", "amd,8,16x4K,program-fail=0x2000", ~0u,
                    "\n-E- Could not write block 2\n\r" + failed, 2},
        // The failed erase leaves the device in status mode, which the blank check reads.
        FailureCase{"FixedLock", "intel,16,8x8K+3x64K,lock-fixed=3", ~0u, "\n-E- Could not erase block 3\n\r" + failed,
                    3},
        FailureCase{"ProtectedHoldingData", "amd,16,8x8K+3x64K,protect=1", 0x2000,
                    "\n-E- Could not erase block 1\n\r" + failed, 1},
        FailureCase{"ProtectedErased", "amd,16,8x8K+3x64K,protect=1", ~0u, "\n-E- Could not write block 1\n\r" + failed,
                    1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ParnorUnknown, NoDeviceGivesThreeTriesAndNoPrintOut) {
  Session s("none");
  ASSERT_TRUE(s.run(1));
  EXPECT_EQ(s.sim.console(), banner + tries(32) + unknown);
}

TEST(ParnorUnknown, CommandSet3IsPrintedThenRefused) {
  Session s("amd,16,8x8K+7x64K,command-set=3");
  ASSERT_TRUE(s.run(1));
  EXPECT_EQ(s.sim.console(), banner + tries(16) + print_out(s.config) + try_line(32) + unknown);
  EXPECT_EQ(s.flash().erases(), 0u);
}

TEST(ParnorUnknown, NoCfiTable) {
  Session s("intel,16,8x8K+7x64K,no-cfi");
  ASSERT_TRUE(s.run(1));
  EXPECT_EQ(s.sim.console(), banner + tries(32) + unknown);
}

// A device that never finishes holds parnor in its poll until the time runs out.
TEST(ParnorNeverReady, StaysInItsPoll) {
  for (const char* nor : {"amd,16,8x8K+7x64K,never-ready", "intel,16,8x8K+7x64K,never-ready"}) {
    Session s(nor);
    ASSERT_TRUE(testing::ended(s.sim, s.sim.run_for(0.5), Outcome::TimeUp)) << nor;
    EXPECT_EQ(s.sim.console(), head(s.config) + progress(0)) << nor;
    EXPECT_EQ(s.flash().mode(), NorMode::Busy) << nor;
  }
}

}  // namespace
}  // namespace qn48sim::parnor
