/*
 * Checks a periodic interval timer against simulated time. Tests write MR, let env run for a
 * fraction or a multiple of a period, then read back the counter and the number of elapsed
 * intervals. A PIVR read clears the status and that number while a PIIR read leaves both alone, so
 * the register chosen for one check affects the checks after it.
 */
#include "chip/pit.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t enable = Pit::MR_PITEN, irq_enable = Pit::MR_PITIEN;
constexpr std::uint32_t one_ms = 8250;  // (1000 us * 132 MHz + 8) >> 4

class PitTest : public ::testing::Test {
 protected:
  // A tick is 16 master clock cycles and a period is interval + 1 ticks. env.mck is taken as it is
  // at the call, so a test that changes the clock must work out its period first.
  double period_s(std::uint32_t interval) const { return (interval + 1) * 16.0 / env.mck; }
  // The elapsed intervals sit above the 20-bit counter.
  std::uint32_t count(std::uint32_t pivr) const { return pivr >> 20; }
  testing::FakeEnv env;
  Pit pit{env, qn48vx220_dev::pit};
};

TEST_F(PitTest, ResetState) {
  EXPECT_EQ(pit.bus_read(Pit::MR), 0x000FFFFFu);
  EXPECT_EQ(pit.bus_read(Pit::SR), 0u);
  EXPECT_EQ(pit.bus_read(Pit::PIVR), 0u);
  env.run_for(1.0);
  EXPECT_EQ(pit.bus_read(Pit::PIIR), 0u) << "disabled at reset";
}

TEST_F(PitTest, IntervalElapsesAfterIntervalPlusOneTicksOfMckOver16) {
  pit.bus_write(Pit::MR, enable | one_ms);
  double period = period_s(one_ms);
  env.run_for(period * 0.999);
  EXPECT_EQ(pit.bus_read(Pit::SR), 0u);
  std::uint32_t piir = pit.bus_read(Pit::PIIR);
  EXPECT_EQ(count(piir), 0u);
  EXPECT_NEAR(piir & 0xFFFFF, one_ms * 0.999, 2);
  env.run_for(period * 0.002);
  EXPECT_EQ(pit.bus_read(Pit::SR), 1u);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 1u);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 1u) << "PIIR does not acknowledge";
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 1u);
  EXPECT_EQ(pit.bus_read(Pit::SR), 0u) << "PIVR read clears the status";
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 0u) << "and the count";
}

TEST_F(PitTest, CountsIntervalsBetweenReads) {
  pit.bus_write(Pit::MR, enable | one_ms);
  env.run_for(period_s(one_ms) * 5.5);
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 5u);
}

TEST_F(PitTest, InterruptIsStatusAndEnable) {
  pit.bus_write(Pit::MR, enable | 99);
  env.run_for(period_s(99) * 1.5);
  EXPECT_FALSE(env.irq(1));
  // The interval that passed with the interrupt disabled is still pending, so enabling it raises
  // the line at once.
  pit.bus_write(Pit::MR, enable | irq_enable | 99);
  EXPECT_TRUE(env.irq(1));
  pit.bus_read(Pit::PIVR);
  EXPECT_FALSE(env.irq(1));
  env.run_for(period_s(99));
  EXPECT_TRUE(env.irq(1));
  // Start-up masks the interrupt by read-modify-write.
  pit.bus_write(Pit::MR, pit.bus_read(Pit::MR) & ~irq_enable);
  EXPECT_FALSE(env.irq(1));
  EXPECT_EQ(pit.bus_read(Pit::MR), enable | 99);
}

TEST_F(PitTest, FollowsMasterClockChangesFromTheNextInterval) {
  pit.bus_write(Pit::MR, enable | 999);
  const double fast = period_s(999);
  env.run_for(fast * 0.5);
  env.mck /= 2;  // the running period keeps its length
  // 0.5 + 0.501 of the old period just passes its unchanged end. The next period lasts 2 * fast
  // from that end, and 0.001 + 1.996 of fast falls just short of it.
  env.run_for(fast * 0.501);
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 1u);
  env.run_for(2 * fast * 0.998);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 0u);
  env.run_for(2 * fast * 0.002);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 1u);
}

TEST_F(PitTest, DisabledTimerFinishesItsPeriodThenRests) {
  pit.bus_write(Pit::MR, enable | 999);
  env.run_for(period_s(999) * 0.5);
  pit.bus_write(Pit::MR, 999);
  env.run_for(period_s(999) * 3);
  EXPECT_EQ(pit.bus_read(Pit::PIVR), 1u << 20) << "one period completed, counter at 0";
  EXPECT_FALSE(pit.running());
  // Enabling the resting timer starts a full period from 0.
  pit.bus_write(Pit::MR, enable | 999);
  env.run_for(period_s(999) * 1.001);
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 1u);
}

TEST_F(PitTest, NewIntervalAppliesToTheRunningPeriod) {
  pit.bus_write(Pit::MR, enable | 999);
  env.run_for(period_s(999) * 0.5);  // counter at 500
  pit.bus_write(Pit::MR, enable | 1999);
  // 500 + 1499 = 1999 ticks, one short of the 2000 that interval 1999 needs. The 2 ticks after
  // that pass the end and leave the timer 1 tick into its next period.
  env.run_for(period_s(999) * 1.499);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 0u) << "longer interval: not yet";
  env.run_for(period_s(999) * 0.002);
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 1u);
  env.run_for(period_s(1999) * 0.5 - 16.0 * 0.5 / env.mck);  // 1000.5 ticks into the period
  const std::uint32_t counter = pit.bus_read(Pit::PIIR) & 0xFFFFF;
  ASSERT_EQ(counter, 1000u);
  pit.bus_write(Pit::MR, enable | 99);
  // The counter is already past 99, so it must run up to 2^20, wrap to 0 and count 100 more ticks.
  // The two runs below stop a quarter tick before and a quarter tick after that point.
  const double remaining = (1 << 20) + 100 - 1000.5;  // ticks
  env.run_for(16.0 * (remaining - 0.25) / env.mck);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 0u) << "passed interval: round the 20-bit range first";
  env.run_for(16.0 * 0.5 / env.mck);
  EXPECT_EQ(count(pit.bus_read(Pit::PIIR)), 1u);
}

TEST_F(PitTest, IntervalZeroElapsesEverySixteenCycles) {
  pit.bus_write(Pit::MR, enable);
  // The extra half tick keeps the check away from the edge between two intervals.
  env.run_for(16 * 100.5 / env.mck);
  EXPECT_EQ(count(pit.bus_read(Pit::PIVR)), 100u);
}

TEST_F(PitTest, StatusRegistersAreReadOnly) {
  pit.bus_write(Pit::SR, 1);
  pit.bus_write(Pit::PIVR, 1);
  EXPECT_EQ(env.faults.size(), 2u);
}

}  // namespace
}  // namespace qn48sim
