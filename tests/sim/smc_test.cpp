/*
 * Writes timing registers of several chip selects and checks that each keeps its own values, that
 * the mode gives the bus width and that bad writes are reported as faults.
 */
#include "chip/smc.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

TEST(SmcTest, TimingsAreRecordedPerChipSelectAndGiveTheBusWidth) {
  testing::FakeEnv env;
  Smc smc{env, qn48vx220_dev::smc};
  EXPECT_EQ(smc.bus_width(3), 8u);
  smc.bus_write(Smc::reg(3, Smc::SETUP), 0x00010001);
  smc.bus_write(Smc::reg(3, Smc::PULSE), 0x04030302);
  smc.bus_write(Smc::reg(3, Smc::CYCLE), 0x00070004);
  smc.bus_write(Smc::reg(3, Smc::MODE), 0x00011003);
  smc.bus_write(Smc::reg(0, Smc::MODE), 0x00012003);
  EXPECT_EQ(smc.setup(3), 0x00010001u);
  EXPECT_EQ(smc.pulse(3), 0x04030302u);
  EXPECT_EQ(smc.cycle(3), 0x00070004u);
  EXPECT_EQ(smc.bus_width(3), 16u);
  EXPECT_EQ(smc.bus_width(0), 32u);
  EXPECT_EQ(smc.cycle(7), 0x00030003u);
  // Bits 12 and 13 are 3 here; 1 gave 16 bits above and 2 gave 32.
  smc.bus_write(Smc::reg(1, Smc::MODE), 0x3003);
  smc.bus_write(0x80, 0);
  EXPECT_EQ(env.faults.size(), 2u) << "reserved bus width, register past chip select 7";
}

}  // namespace
}  // namespace qn48sim
