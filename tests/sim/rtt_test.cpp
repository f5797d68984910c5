/*
 * Checks a real-time timer that counts slow clock cycles through a prescaler, with an increment
 * status, an alarm status and one interrupt line. It already runs at reset, so a test can time it
 * at once or restart it through RTMR. A read of RTSR clears the status and drops the interrupt, so
 * the line has to be checked before status() is called.
 */
#include "chip/rtt.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t one_hz = 0x8000;

class RttTest : public ::testing::Test {
 protected:
  std::uint32_t status() { return rtt.bus_read(Rtt::RTSR); }
  testing::FakeEnv env;
  Rtt rtt{env, qn48vx220_dev::rtt};
};

TEST_F(RttTest, ResetState) {
  EXPECT_EQ(rtt.bus_read(Rtt::RTMR), 0x8000u);
  EXPECT_EQ(rtt.bus_read(Rtt::RTAR), 0xFFFFFFFFu);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 0u);
  EXPECT_EQ(status(), 0u);
}

TEST_F(RttTest, CountsSlowClockOverPrescalerWhateverTheMasterClock) {
  struct Case { std::uint32_t prescaler; double period; };
  // Prescaler 0 counts as 0x10000, hence 2 s. The three runs add up to 10.001 periods, and halving
  // the master clock on each pass must not change the count.
  for (Case c : {Case{one_hz, 1.0}, Case{0, 2.0}, Case{3, 3 / 32768.0}, Case{0x4000, 0.5}}) {
    SCOPED_TRACE(c.prescaler);
    rtt.bus_write(Rtt::RTMR, Rtt::RTMR_RTTRST | c.prescaler);
    env.mck /= 2;
    env.run_for(c.period * 0.999);
    EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 0u);
    env.run_for(c.period * 0.002);
    EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 1u);
    env.run_for(c.period * 9);
    EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 10u);
  }
}

TEST_F(RttTest, RestartZeroesPrescalerAndCounterAndReadsBackClear) {
  // Half a second is already in the prescaler; a restart that kept it would show the next
  // increment after 0.5 s.
  env.run_for(2.5);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 2u);
  rtt.bus_write(Rtt::RTMR, Rtt::RTMR_RTTRST | Rtt::RTMR_RTTINCIEN | one_hz);
  EXPECT_EQ(rtt.bus_read(Rtt::RTMR), Rtt::RTMR_RTTINCIEN | one_hz);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 0u);
  env.run_for(0.999);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 0u);
  env.run_for(0.002);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 1u);
}

TEST_F(RttTest, IncrementStatusClearsOnRead) {
  env.run_for(1.5);
  EXPECT_EQ(status(), Rtt::SR_RTTINC);
  EXPECT_EQ(status(), 0u);
}

TEST_F(RttTest, AlarmSetsOnTheIncrementReachingAlarmPlusOne) {
  // RTAR holds 2, so the alarm comes with the step to 3, after 3 s.
  rtt.bus_write(Rtt::RTAR, 3 - 1);
  env.run_for(2.5);
  EXPECT_EQ(status(), Rtt::SR_RTTINC);
  env.run_for(1.0);
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 3u);
  EXPECT_EQ(status(), Rtt::SR_RTTINC | Rtt::SR_ALMS);
  env.run_for(1.0);
  EXPECT_EQ(status(), Rtt::SR_RTTINC) << "the alarm fires once per pass";
}

TEST_F(RttTest, InterruptIsStatusAndItsEnable) {
  rtt.bus_write(Rtt::RTAR, 1);
  env.run_for(1.5);
  EXPECT_FALSE(env.irq(1)) << "increment pending, interrupts disabled";
  // Without RTMR_RTTRST the write leaves the count running, so the later increments still fall on
  // whole seconds from the start of the test.
  rtt.bus_write(Rtt::RTMR, Rtt::RTMR_RTTINCIEN | one_hz);
  EXPECT_TRUE(env.irq(1));
  status();
  EXPECT_FALSE(env.irq(1));
  rtt.bus_write(Rtt::RTMR, Rtt::RTMR_ALMIEN | one_hz);
  env.run_for(1.0);
  EXPECT_TRUE(env.irq(1)) << "alarm at count 2";
  EXPECT_EQ(status(), Rtt::SR_RTTINC | Rtt::SR_ALMS);
  env.run_for(1.0);
  EXPECT_FALSE(env.irq(1)) << "increment alone is masked";
  // Start-up masks both interrupts by read-modify-write.
  rtt.bus_write(Rtt::RTMR, Rtt::RTMR_ALMIEN | Rtt::RTMR_RTTINCIEN | one_hz);
  EXPECT_TRUE(env.irq(1));
  rtt.bus_write(Rtt::RTMR, rtt.bus_read(Rtt::RTMR) & ~(Rtt::RTMR_ALMIEN | Rtt::RTMR_RTTINCIEN));
  EXPECT_FALSE(env.irq(1));
  EXPECT_EQ(rtt.bus_read(Rtt::RTVR), 3u) << "no restart";
}

TEST_F(RttTest, ValueAndStatusAreReadOnly) {
  rtt.bus_write(Rtt::RTVR, 5);
  rtt.bus_write(Rtt::RTSR, 1);
  EXPECT_EQ(env.faults.size(), 2u);
}

}  // namespace
}  // namespace qn48sim
