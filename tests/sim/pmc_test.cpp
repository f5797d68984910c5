/*
 * Checks a clock controller: how register values turn into frequencies, how long the status bits
 * take to appear, and which clocks are gated. The start-up tests write a register, advance
 * simulated time until its status bit shows, then read the clocks. Their order matters, as a PLL
 * gives no clock before it locks and the processor must be off PLL A before that PLL is stopped.
 */
#include "chip/pmc.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class PmcTest : public ::testing::Test {
 protected:
  // Polls PMC_SR as the start-up code does; returns the simulated seconds it took.
  double wait_for(std::uint32_t bit) {
    Time start = env.now();
    for (int polls = 0; !(pmc.bus_read(Pmc::SR) & bit); ++polls) {
      // Gives up after about 0.1 s of simulated time, so a bit that stays clear fails the test
      // instead of hanging it.
      if (polls > 100000) {
        ADD_FAILURE() << "status bit " << bit << " never set";
        break;
      }
      // Polling in steps of 1 us can make the result that much too long, hence the 2e-6 tolerances
      // below.
      env.run_for(1e-6);
    }
    return to_seconds(env.now() - start);
  }

  void low_level_init() {
    pmc.bus_write(Pmc::MOR, 0x4001);
    wait_for(Pmc::SR_MOSCS);
    pmc.bus_write(Pmc::PLLAR, 0x202A3F01);
    wait_for(Pmc::SR_LOCKA);
    pmc.bus_write(Pmc::PLLBR, 0x10193F05);
    wait_for(Pmc::SR_LOCKB);
    wait_for(Pmc::SR_MCKRDY);
    // Sets the divisors with the source bits still 0; the second write changes only the source, to
    // PLL A.
    pmc.bus_write(Pmc::MCKR, 0x1300);
    wait_for(Pmc::SR_MCKRDY);
    pmc.bus_write(Pmc::MCKR, 0x1302);
    wait_for(Pmc::SR_MCKRDY);
  }

  testing::FakeEnv env;
  Pmc pmc{env, qn48vx220_dev::pmc};
};

TEST(PmcClockRule, FirmwareSettings) {
  struct Case {
    std::uint32_t pllar, mckr;
    double pck_mhz, mck_mhz;
  };
  // In the first case MUL 0x2A gives 43 * 18.432 MHz = 792.576 MHz; 0x1302 halves that to 396.288
  // MHz and divides by 3 for the master clock. With 0x010A the divisors are 4 and then 2. The
  // second case has another lock count, 0x01 for 0x3F, which leaves the frequency alone.
  for (Case c : {Case{0x202A3F01, 0x1302, 396.288, 132.096}, Case{0x202A0101, 0x1302, 396.288, 132.096},
                 Case{0x202A3F01, 0x010A, 198.144, 99.072}, Case{0x207C3F03, 0x010E, 96, 48},
                 Case{0x207C3F03, 0x0012, 48, 48}}) {
    double plla = Pmc::pll_hz(c.pllar, Pmc::main_oscillator_hz);
    EXPECT_NEAR(Pmc::processor_hz(c.mckr, plla), c.pck_mhz * 1e6, 1) << std::hex << c.mckr;
    EXPECT_NEAR(Pmc::master_hz(c.mckr, plla), c.mck_mhz * 1e6, 1) << std::hex << c.mckr;
  }
  EXPECT_EQ(Pmc::pll_hz(0x20003F01, Pmc::main_oscillator_hz), 0) << "MUL 0: PLL off";
  EXPECT_EQ(Pmc::pll_hz(0x202A3F00, Pmc::main_oscillator_hz), 0) << "DIV 0: PLL off";
}

TEST_F(PmcTest, PowerOnRunsFromTheSlowClock) {
  EXPECT_EQ(pmc.pck_hz(), 32768.0);
  EXPECT_EQ(pmc.status(), Pmc::SR_MCKRDY);
  EXPECT_EQ(pmc.pllb_hz(), 0);
}

TEST_F(PmcTest, LowLevelInitWaitsReallyPollAndGiveTheBoardClocks) {
  pmc.bus_write(Pmc::MOR, 0x4001);
  EXPECT_FALSE(pmc.bus_read(Pmc::SR) & Pmc::SR_MOSCS);
  EXPECT_NEAR(wait_for(Pmc::SR_MOSCS), 0x40 * 8 / 32768.0, 2e-6);
  // The main clock counted over 16 slow cycles: 18432000 * 16 / 32768 = 9000.
  EXPECT_EQ(pmc.bus_read(Pmc::MCFR), (1u << 16) | 9000);
  pmc.bus_write(Pmc::PLLAR, 0x202A3F01);
  EXPECT_NEAR(wait_for(Pmc::SR_LOCKA), 0x3F / 32768.0, 2e-6);
  pmc.bus_write(Pmc::PLLBR, 0x10193F05);
  EXPECT_EQ(pmc.pllb_hz(), 0) << "PLL B gives no clock before it locks";
  EXPECT_GT(wait_for(Pmc::SR_LOCKB), 0);
  pmc.bus_write(Pmc::MCKR, 0x1300);
  EXPECT_GT(wait_for(Pmc::SR_MCKRDY), 0);
  unsigned wakes = env.wakes;
  pmc.bus_write(Pmc::MCKR, 0x1302);
  EXPECT_GT(env.wakes, wakes);
  wait_for(Pmc::SR_MCKRDY);
  EXPECT_NEAR(pmc.pck_hz(), 396288000, 1);
  EXPECT_NEAR(pmc.mck_hz(), 132096000, 1);
  // PLL B gives 26 * 18.432 MHz / 5 = 95.8464 MHz, and USB gets half of it.
  EXPECT_NEAR(pmc.usb_clock_hz(), 47923200, 1);
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(PmcTest, CpubenchSwitchesThroughTheMainOscillator) {
  low_level_init();
  struct Case {
    std::uint32_t pllr, mckr;
    double pck, mck;
  };
  for (Case c : {Case{0x202A3F01, 0x010A, 198.144e6, 99.072e6}, Case{0x207C3F03, 0x010E, 96e6, 48e6},
                 Case{0x207C3F03, 0x0012, 48e6, 48e6}, Case{0x202A0101, 0x1302, 396.288e6, 132.096e6}}) {
    // PLL A is about to lose its lock, so the processor moves to the main oscillator first, with
    // its divisors unchanged.
    std::uint32_t on_main = (pmc.bus_read(Pmc::MCKR) & ~3u) | 1;
    pmc.bus_write(Pmc::MCKR, on_main);
    wait_for(Pmc::SR_MCKRDY);
    EXPECT_NEAR(pmc.pck_hz(), Pmc::processor_hz(on_main, Pmc::main_oscillator_hz), 1);
    pmc.bus_write(Pmc::PLLAR, c.pllr);
    EXPECT_GT(wait_for(Pmc::SR_LOCKA), 0);
    // The new divisors go in while the main oscillator is still the source; the next write changes
    // the source alone.
    pmc.bus_write(Pmc::MCKR, (c.mckr & ~3u) | 1);
    wait_for(Pmc::SR_MCKRDY);
    pmc.bus_write(Pmc::MCKR, c.mckr);
    wait_for(Pmc::SR_MCKRDY);
    EXPECT_NEAR(pmc.pck_hz(), c.pck, 1) << std::hex << c.mckr;
    EXPECT_NEAR(pmc.mck_hz(), c.mck, 1) << std::hex << c.mckr;
  }
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(PmcTest, RewritingTheRunningOscillatorKeepsItStable) {
  pmc.preset_loader_clocks();
  pmc.bus_write(Pmc::MOR, 0x4001);
  EXPECT_TRUE(pmc.bus_read(Pmc::SR) & Pmc::SR_MOSCS);
  pmc.bus_write(Pmc::PLLAR, 0x202A3F01);
  EXPECT_FALSE(pmc.bus_read(Pmc::SR) & Pmc::SR_LOCKA) << "a PLL write restarts its lock";
  // The clocks derived from PLL A carry on while it locks again.
  EXPECT_NEAR(pmc.mck_hz(), 132096000, 1);
}

TEST_F(PmcTest, StoppingTheProcessorClockIsReported) {
  pmc.preset_loader_clocks();
  pmc.bus_write(Pmc::PLLAR, 0x20003F01);  // PLL A off while it clocks the processor
  EXPECT_EQ(env.faults.size(), 1u);
  // The write is reported, yet the processor clock keeps its frequency.
  EXPECT_NEAR(pmc.pck_hz(), 396288000, 1);
}

TEST_F(PmcTest, PeripheralAndSystemClockGates) {
  pmc.bus_write(Pmc::PCER, (1u << 2) | (1u << 17));
  pmc.bus_write(Pmc::PCDR, 1u << 17);
  EXPECT_EQ(pmc.bus_read(Pmc::PCSR), 1u << 2);
  EXPECT_TRUE(pmc.peripheral_enabled(2));
  EXPECT_FALSE(pmc.peripheral_enabled(17));
  pmc.bus_write(Pmc::SCER, Pmc::SC_UDP);
  EXPECT_TRUE(pmc.system_clock_enabled(7));
  // SC_PCK was not enabled here: the processor clock is on from reset.
  EXPECT_EQ(pmc.bus_read(Pmc::SCSR), Pmc::SC_PCK | Pmc::SC_UDP);
  pmc.bus_read(Pmc::PCER);
  EXPECT_EQ(env.faults.size(), 1u) << "enable registers are write-only";
}

TEST_F(PmcTest, StatusInterruptOnSystemSource) {
  pmc.bus_write(Pmc::IER, Pmc::SR_MOSCS);
  // The enable alone raises nothing, as the oscillator has not been started and its status bit is
  // clear.
  EXPECT_FALSE(env.irq(1));
  pmc.bus_write(Pmc::MOR, 0x0101);
  wait_for(Pmc::SR_MOSCS);
  EXPECT_TRUE(env.irq(1));
  pmc.bus_write(Pmc::IDR, Pmc::SR_MOSCS);
  EXPECT_FALSE(env.irq(1));
}

}  // namespace
}  // namespace qn48sim
