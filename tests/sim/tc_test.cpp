#include "chip/tc.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// CLKEN with SWTRG enables the clock and zeroes the counter. CLKEN alone would go on from the
// value held.
constexpr std::uint32_t start = Tc::CCR_CLKEN | Tc::CCR_SWTRG;
// The sum implies a master clock of 32250 x 4 x 1024 = 132096000 Hz, or 129000 ticks a second at
// MCK / 1024.
constexpr std::uint32_t quarter_second = 32250;  // MCK / 4 / 1024

class TcTest : public ::testing::Test {
 protected:
  // Channel 0 as a 4 Hz tick: MCK / 1024, reset on RC compare, RC compare interrupt.
  void configure_tick() {
    // The 4 is the clock selection for MCK / 1024.
    tc.bus_write(Tc::CMR, 4 | Tc::CMR_CPCTRG);
    tc.bus_write(Tc::RC, quarter_second);
    tc.bus_write(Tc::IER, Tc::SR_CPCS);
  }
  // Reads the master clock at each call, so a test that changes the clock gets the new tick length
  // from then on.
  double tick_s(double divisor = 1024) const { return divisor / env.mck; }
  testing::FakeEnv env;
  Tc tc{env, qn48vx220_dev::tc};
};

TEST_F(TcTest, RcCompareEveryRcPlusOneTicksWithTrigger) {
  configure_tick();
  tc.bus_write(Tc::CCR, start);
  // The counter takes the values 0 to RC, which makes 32251 ticks a period.
  double period = (quarter_second + 1) * tick_s();
  // Stops at 32249.5 ticks, one count short of RC. The next step of one tick ends at 32250.5, just
  // after the compare.
  env.run_for(period - 1.5 * tick_s());
  EXPECT_FALSE(env.irq(17));
  EXPECT_EQ(tc.bus_read(Tc::CV), quarter_second - 1);
  env.run_for(tick_s());
  EXPECT_TRUE(env.irq(17));
  EXPECT_EQ(tc.bus_read(Tc::CV), quarter_second);
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA);
  EXPECT_FALSE(env.irq(17));
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CLKSTA) << "CLKSTA survives the read";
  env.run_for(tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u) << "reset on the tick after the compare";
  // Three whole periods keep the phase, so the counter reads 0 again while the compares passed on
  // the way have raised the line.
  env.run_for(period * 3);
  EXPECT_TRUE(env.irq(17));
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
}

// The 1 kHz tick of the network programs: waveform mode, up to RC and restarting.
TEST_F(TcTest, WaveformModeCountsUpToRcAndRestarts) {
  tc.bus_write(Tc::CMR, 4 | Tc::CMR_WAVE | Tc::CMR_CPCTRG);
  EXPECT_EQ(tc.bus_read(Tc::CMR), 4 | Tc::CMR_WAVE | Tc::CMR_CPCTRG);
  tc.bus_write(Tc::RC, 129);
  tc.bus_write(Tc::IER, Tc::SR_CPCS);
  tc.bus_write(Tc::CCR, start);
  // The compare comes at tick 129 and the reset at tick 130, so half a tick later the flag is set
  // and the counter is back at 0.
  env.run_for(130.5 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA);
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  // Ten whole periods more: a period wrong by one tick would have drifted ten ticks by now and
  // show in the counter.
  env.run_for(10 * 130 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u) << "period RC + 1: 1000 Hz at MCK / 1024";
}

TEST_F(TcTest, ClockSelectionsDivideTheMasterClock) {
  struct Case { std::uint32_t selection; double divisor; };
  // A divisor of 0 marks selections 5 and 7, with which the counter must stay at 0.
  for (Case c : {Case{0, 2}, Case{1, 8}, Case{2, 32}, Case{3, 128}, Case{4, 1024}, Case{5, 0}, Case{7, 0}}) {
    SCOPED_TRACE(c.selection);
    tc.bus_write(Tc::CCR, Tc::CCR_CLKDIS);  // the mode is written with the clock stopped
    tc.bus_write(Tc::CMR, c.selection);
    tc.bus_write(Tc::CCR, start);
    // For those two the divisor 1 merely gives the run a length above zero.
    env.run_for(1000.5 * tick_s(c.divisor ? c.divisor : 1));
    EXPECT_EQ(tc.bus_read(Tc::CV), c.divisor ? 1000u : 0u);
  }
}

TEST_F(TcTest, CounterWrapsAtSixteenBitsWithoutTrigger) {
  // Mode 0 counts at MCK / 2 and has no CPCTRG, so a compare sets the flag but does not reset the
  // counter.
  tc.bus_write(Tc::CMR, 0);
  tc.bus_write(Tc::RC, 100);
  tc.bus_write(Tc::IER, Tc::SR_CPCS);
  tc.bus_write(Tc::CCR, start);
  env.run_for(100.5 * tick_s(2));
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA);
  // 100.5 + 65535 = 65635.5 ticks, which is 99.5 after the wrap at 65536: one count before the
  // next compare, so the flag is still clear.
  env.run_for(65535 * tick_s(2));
  EXPECT_EQ(tc.bus_read(Tc::CV), 99u);
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CLKSTA);
  env.run_for(tick_s(2));
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA);
}

TEST_F(TcTest, RcBelowTheCounterIsReachedAfterTheWrap) {
  tc.bus_write(Tc::CMR, Tc::CMR_CPCTRG);
  tc.bus_write(Tc::RC, 60000);
  tc.bus_write(Tc::CCR, start);
  env.run_for(50000.5 * tick_s(2));
  // The counter is at 50000, already beyond the new RC. The compare needs equality, so the counter
  // must first run up to 65535 and through 0 before it reaches 10.
  tc.bus_write(Tc::RC, 10);
  env.run_for((65536 - 50000 + 0.5) * tick_s(2));
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CLKSTA);
  env.run_for(10 * tick_s(2));
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA);
}

TEST_F(TcTest, CommandsDisableBeatsEnableAndTriggerRestartsFromZero) {
  tc.bus_write(Tc::CMR, 4);
  // With both bits set the disable wins, so CLKSTA stays clear and nothing counts.
  tc.bus_write(Tc::CCR, Tc::CCR_CLKEN | Tc::CCR_CLKDIS);
  env.run_for(10 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::SR), 0u);
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  tc.bus_write(Tc::CCR, start);
  env.run_for(10.5 * tick_s());
  tc.bus_write(Tc::CCR, Tc::CCR_CLKDIS);
  env.run_for(10 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 10u) << "held while disabled";
  tc.bus_write(Tc::CCR, Tc::CCR_SWTRG);
  EXPECT_EQ(tc.bus_read(Tc::CV), 10u) << "a stopped clock takes no trigger";
  tc.bus_write(Tc::CCR, Tc::CCR_CLKEN);
  env.run_for(5.5 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 15u) << "enable alone goes on from the held value";
  // With the clock running the trigger acts at once: the counter reads 0 with no time passed.
  tc.bus_write(Tc::CCR, Tc::CCR_SWTRG);
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
}

TEST_F(TcTest, CountsOnlyWithItsPeripheralClock) {
  configure_tick();
  tc.bus_write(Tc::CCR, start);
  env.pcsr = 0;
  // pcsr is a plain field of the fake environment, so the change has to be announced before time
  // moves on.
  env.clocks_changed();
  env.run_for(1.0);
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  EXPECT_FALSE(env.irq(17));
  env.pcsr = 1u << qn48vx220_dev::tc.id;
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  // One period is 32251 / 129000 = 0.250008 s, so this ends just after the first compare, provided
  // that counting began only when the clock came back.
  env.run_for(0.2501);
  EXPECT_TRUE(env.irq(17));
}

TEST_F(TcTest, InterruptMaskFollowsEnableAndDisable) {
  configure_tick();
  EXPECT_EQ(tc.bus_read(Tc::IMR), Tc::SR_CPCS);
  // A disable write clears the mask bits that are set in it, so all ones empties the mask.
  tc.bus_write(Tc::IDR, 0xFFFFFFFF);
  EXPECT_EQ(tc.bus_read(Tc::IMR), 0u);
  tc.bus_write(Tc::CCR, start);
  // Longer than the quarter-second period: the compare happens while masked and its flag stays
  // pending.
  env.run_for(0.3);
  EXPECT_FALSE(env.irq(17));
  tc.bus_write(Tc::IER, Tc::SR_CPCS);
  EXPECT_TRUE(env.irq(17)) << "pending status interrupts once unmasked";
}

TEST_F(TcTest, FollowsMasterClockChanges) {
  tc.bus_write(Tc::CMR, 4);
  tc.bus_write(Tc::CCR, start);
  env.run_for(100.5 * tick_s());
  env.mck /= 2;
  // Read before time moves on: the 100 ticks counted at the old rate must stand. The next 100 are
  // measured with the halved clock, each taking twice as long.
  EXPECT_EQ(tc.bus_read(Tc::CV), 100u);
  env.run_for(100 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 200u);
}

TEST_F(TcTest, OtherChannelsAndBlockRegistersOnlyStore) {
  // Registers of the second channel sit one stride above those of the first. They hold their
  // values, but a start command there sets nothing counting.
  constexpr std::uint32_t ch1 = Tc::channel_stride;
  tc.bus_write(ch1 + Tc::CMR, 4);
  tc.bus_write(ch1 + Tc::RC, 7);
  tc.bus_write(ch1 + Tc::CCR, start);
  tc.bus_write(Tc::BMR, 0x15);
  tc.bus_write(Tc::BCR, 1);
  env.run_for(1.0);
  EXPECT_EQ(tc.bus_read(ch1 + Tc::RC), 7u);
  EXPECT_EQ(tc.bus_read(ch1 + Tc::CV), 0u);
  EXPECT_EQ(tc.bus_read(Tc::BMR), 0x15u);
  EXPECT_EQ(tc.bus_read(Tc::CV), 0u);
  EXPECT_TRUE(env.faults.empty());
  // Each of these three accesses is one fault: reading the command register, writing the counter
  // value and touching offset 0x08.
  tc.bus_read(Tc::CCR);
  tc.bus_write(Tc::CV, 1);
  tc.bus_read(0x08);
  EXPECT_EQ(env.faults.size(), 3u);
}

// vcom's receive time-out: waveform mode up to RC with the clock stopped and disabled at
// the compare (0xC0C4); CLKEN with a software trigger starts the next period.
TEST_F(TcTest, WaveformCompareStopsAndDisablesTheClock) {
  // The value is selection 4 together with WAVE, CPCTRG, CPCSTOP and CPCDIS.
  tc.bus_write(Tc::CMR, 0xC0C4);
  tc.bus_write(Tc::RC, 255);
  tc.bus_write(Tc::IER, Tc::SR_CPCS);
  // The second pass shows that a start command alone brings back a clock the compare has stopped
  // and disabled.
  for (int period = 0; period < 2; ++period) {
    SCOPED_TRACE(period);
    tc.bus_write(Tc::CCR, start);
    env.run_for(254.5 * tick_s());
    EXPECT_FALSE(env.irq(17));
    env.run_for(tick_s());
    EXPECT_TRUE(env.irq(17));
    EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS) << "the clock is disabled";
    // Had the clock gone on, 1000 ticks would hold three more compares at 256 ticks each. The
    // counter stays at 255 even though CPCTRG is set.
    env.run_for(1000 * tick_s());
    EXPECT_EQ(tc.bus_read(Tc::CV), 255u) << "and stopped at RC";
    EXPECT_EQ(tc.bus_read(Tc::SR), 0u) << "one compare";
  }
}

// CPCSTOP alone stops the count until a trigger; CPCDIS alone disables the clock until CLKEN.
TEST_F(TcTest, WaveformStopAndDisableAlone) {
  tc.bus_write(Tc::RC, 10);
  tc.bus_write(Tc::CMR, 4 | Tc::CMR_WAVE | Tc::CMR_CPCTRG | Tc::CMR_CPCSTOP);
  tc.bus_write(Tc::CCR, start);
  env.run_for(10.5 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS | Tc::SR_CLKSTA) << "stopped, still enabled";
  tc.bus_write(Tc::CCR, Tc::CCR_CLKEN);
  env.run_for(20 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 10u) << "CLKEN does not restart a stopped count";
  // The trigger restarts the count from 0, so 5.5 ticks later it reads 5.
  tc.bus_write(Tc::CCR, Tc::CCR_SWTRG);
  env.run_for(5.5 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::CV), 5u);

  // The clock is stopped before the mode is written, as in the clock selection test.
  tc.bus_write(Tc::CCR, Tc::CCR_CLKDIS);
  tc.bus_write(Tc::CMR, 4 | Tc::CMR_WAVE | Tc::CMR_CPCTRG | Tc::CMR_CPCDIS);
  tc.bus_write(Tc::CCR, start);
  env.run_for(10.5 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CPCS) << "disabled";
  tc.bus_write(Tc::CCR, Tc::CCR_CLKEN);
  env.run_for(3 * tick_s());
  EXPECT_EQ(tc.bus_read(Tc::SR), Tc::SR_CLKSTA);
  // A count resumed from the compare value would read 10 or more, so a small value shows that the
  // compare had also reset the counter.
  EXPECT_LT(tc.bus_read(Tc::CV), 3u) << "counting again from the trigger at the compare";
}

}  // namespace
}  // namespace qn48sim
