// The clocked counter shared by the timer models, and the power manager telling clock
// changes to the models that follow them.
#include <gtest/gtest.h>

#include "chip/pmc.h"
#include "chip/tc.h"
#include "core/clocked_counter.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

Time ms(double v) { return from_seconds(v / 1000); }

TEST(ClockedCounter, CountsWholeTicksAtItsRate) {
  testing::FakeEnv env;
  ClockedCounter c(env);
  c.start(7, 1000);
  env.sched.run_until(ms(2.5));
  EXPECT_EQ(c.value(), 9u);
  c.start(0, 0);
  env.sched.run_until(ms(10));
  EXPECT_EQ(c.value(), 0u) << "a rate of 0 holds the count";
}

struct RateChange {
  const char* what;
  double at_ms, new_hz;  // the rate changes from 1000 Hz at at_ms
  double event_ms;       // when the count reaches 100
};

TEST(ClockedCounter, EventAtItsValueMovesWithARateChange) {
  const RateChange cases[] = {
      {"no change", 50, 1000, 100},
      {"doubled on a tick", 40, 2000, 40 + 60 / 2.0},
      {"doubled within a tick: the part counted is kept", 40.5, 2000, 40.5 + 59.5 / 2.0},
      {"halved", 40, 500, 40 + 60 * 2.0},
      {"after the value: the event has gone", 120, 2000, 100},
  };
  for (const RateChange& c : cases) {
    testing::FakeEnv env;
    ClockedCounter counter(env);
    counter.start(0, 1000);
    Time fired = 0;
    std::uint64_t seen = 0;
    counter.at(100, [&] {
      fired = env.now();
      seen = counter.value();
    });
    env.sched.run_until(ms(c.at_ms));
    counter.set_rate(c.new_hz);
    env.sched.run_until(ms(300));
    Time expected = c.at_ms < c.event_ms ? ms(c.at_ms) + cycles(100 - c.at_ms, c.new_hz)
                                          : cycles(100, 1000);
    EXPECT_EQ(fired, expected) << c.what;
    EXPECT_NEAR(to_seconds(fired) * 1000, c.event_ms, 1e-6) << c.what;
    EXPECT_EQ(seen, 100u) << c.what << ": the count reads its value at the event";
    EXPECT_FALSE(counter.pending()) << c.what;
  }
}

TEST(ClockedCounter, StoppedClockHoldsTheEventUntilItRunsAgain) {
  testing::FakeEnv env;
  ClockedCounter c(env);
  c.start(0, 1000);
  bool fired = false;
  c.at(10, [&] { fired = true; });
  env.sched.run_until(ms(4));
  c.set_rate(0);
  env.sched.run_until(ms(50));
  EXPECT_FALSE(fired);
  EXPECT_EQ(c.value(), 4u);
  EXPECT_TRUE(c.pending());
  c.set_rate(1000);
  env.sched.run_until(ms(55.9));
  EXPECT_FALSE(fired);
  env.sched.run_until(ms(56));
  EXPECT_TRUE(fired);
  c.at(3, [&] { fired = false; });
  env.sched.run_until(env.now());
  EXPECT_FALSE(fired) << "a value already reached fires at once";
}

TEST(ClockChanges, PowerManagerTellsTheModelsThatAsk) {
  testing::FakeEnv env;
  Pmc pmc(env, qn48vx220_dev::pmc);
  unsigned told = 0;
  env.watch_clocks([&] { ++told; });
  pmc.bus_write(Pmc::PCER, 1u << qn48vx220_dev::tc.id);
  EXPECT_EQ(told, 1u) << "a peripheral clock gate";
  pmc.bus_write(Pmc::SCER, Pmc::SC_UDP);
  EXPECT_EQ(told, 2u) << "a system clock gate";
  pmc.bus_write(Pmc::MOR, 0x4001);
  env.run_for(0.02);  // the oscillator starts
  EXPECT_EQ(told, 2u) << "a source that no clock uses";
  pmc.bus_write(Pmc::MCKR, 0x1);  // master clock from the main oscillator
  EXPECT_EQ(told, 3u) << "the master clock";
  pmc.bus_write(Pmc::MCKR, 0x1);
  EXPECT_EQ(told, 3u) << "no change, nothing told";
}

// Timer channel 0 at MCK / 1024 with an RC compare 1000 ticks away: a master clock
// halved after 400 ticks puts the compare 600 slow ticks later, without any register read.
TEST(ClockChanges, TimerCompareMovesWithTheMasterClock) {
  testing::FakeEnv env;
  env.mck = 1024000;  // 1000 ticks per second
  Tc tc(env, qn48vx220_dev::tc);
  tc.bus_write(Tc::CMR, 4 | Tc::CMR_CPCTRG);
  tc.bus_write(Tc::RC, 1000);
  tc.bus_write(Tc::IER, Tc::SR_CPCS);
  tc.bus_write(Tc::CCR, Tc::CCR_CLKEN | Tc::CCR_SWTRG);
  env.run_for(0.4);
  env.mck = 512000;
  env.sched.run_until(from_seconds(1.5999));
  EXPECT_FALSE(tc.irq());
  env.sched.run_until(from_seconds(1.6001));
  EXPECT_TRUE(tc.irq());
  EXPECT_EQ(tc.counter(), 1000u) << "at RC until the next tick restarts it";
}

}  // namespace
}  // namespace qn48sim
