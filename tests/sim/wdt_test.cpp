/*
 * Drives the watchdog model alone: register accesses go in through the bus, run_for advances
 * simulated time, and the effects are read back from the fake environment's reset count and
 * interrupt line. The fixture is rebuilt for each test, so each one starts from the reset state
 * with a full count.
 */
#include "chip/wdt.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr double full_period = 0xFFF / Wdt::tick_hz;  // about 16 s

class WdtTest : public ::testing::Test {
 protected:
  testing::FakeEnv env;
  // Declared after env because members are built in this order and wdt is constructed from env.
  Wdt wdt{env, qn48vx220_dev::wdt};
};

TEST_F(WdtTest, RunsFromResetAndResetsTheSystemWhenItExpires) {
  EXPECT_TRUE(wdt.running());
  EXPECT_EQ(wdt.bus_read(Wdt::MR), Wdt::reset_mode);
  env.run_for(full_period - 0.01);
  EXPECT_EQ(env.resets, 0u);
  EXPECT_LT(wdt.counter(), 5u);
  env.run_for(0.02);
  EXPECT_EQ(env.resets, 1u);
}

TEST_F(WdtTest, DisabledWatchdogNeverExpiresAndMayNotBeReenabled) {
  env.run_for(1);
  wdt.bus_write(Wdt::MR, Wdt::MR_WDDIS);
  EXPECT_FALSE(wdt.running());
  wdt.bus_write(Wdt::MR, Wdt::reset_mode);  // write-once: ignored
  EXPECT_EQ(wdt.bus_read(Wdt::MR), Wdt::MR_WDDIS);
  env.run_for(10 * full_period);
  EXPECT_EQ(env.resets, 0u);
}

TEST_F(WdtTest, RestartWithKeyReloadsTheCounter) {
  env.run_for(full_period - 1);
  wdt.bus_write(Wdt::CR, 0x12000001);  // no key: ignored
  wdt.bus_write(Wdt::CR, Wdt::CR_KEY | Wdt::CR_WDRSTT);
  // The two waits add up to about 30 s, so a count still without resets proves the keyed restart.
  env.run_for(full_period - 1);
  EXPECT_EQ(env.resets, 0u);
  env.run_for(2);
  EXPECT_EQ(env.resets, 1u);
}

TEST_F(WdtTest, UnderflowWithoutResetInterruptsAndStatusClearsOnRead) {
  wdt.bus_write(Wdt::MR, Wdt::MR_WDFIEN | 0x0FFF0010);  // 16 ticks, interrupt only
  env.run_for(16 / Wdt::tick_hz + 1e-6);
  EXPECT_EQ(env.resets, 0u);
  EXPECT_TRUE(env.irq(1));
  EXPECT_EQ(wdt.bus_read(Wdt::SR), Wdt::SR_WDUNF);
  EXPECT_EQ(wdt.bus_read(Wdt::SR), 0u);
  EXPECT_FALSE(env.irq(1));
}

TEST_F(WdtTest, RestartBeforeTheWindowIsAnError) {
  // The count starts at 0x200 and has reached 0x180 after 0x80 ticks, still above 0x100.
  wdt.bus_write(Wdt::MR, Wdt::MR_WDRSTEN | (0x100u << 16) | 0x200);  // window below 0x100
  env.run_for(0x80 / Wdt::tick_hz);
  wdt.bus_write(Wdt::CR, Wdt::CR_KEY | Wdt::CR_WDRSTT);
  EXPECT_EQ(env.resets, 1u);
}

}  // namespace
}  // namespace qn48sim
