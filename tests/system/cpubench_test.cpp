// cpubench: banner and menu, the four clock settings with the console following them,
// Dhrystone measurements that follow the processor clock and the instruction cache, the
// cache switch and an unlisted key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chip/pmc.h"
#include "core/simulation.h"
#include "program_run.h"
#include "cpubench_dialogue.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using cpubench::menu;
using cpubench::Setting;
using cpubench::settings;

constexpr std::uint32_t DBGU_BRGR = qn48vx220_dev::dbgu.base + Dbgu::BRGR,
                    CKGR_PLLAR = qn48vx220_dev::pmc.base + Pmc::PLLAR, PMC_MCKR = qn48vx220_dev::pmc.base + Pmc::MCKR;

class Cpubench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.load(testing::image("cpubench", "sram"))) << sim.error();
    RunResult r = sim.run_until_console(menu, 2);
    ASSERT_EQ(r.outcome, Outcome::Condition) << r.message << "\n" << sim.console();
  }

  std::string press(char key, const std::string& until, double seconds = 1) {
    std::size_t from = sim.console().size();
    RunResult r = cpubench::press(sim, key, until, seconds);
    EXPECT_EQ(r.outcome, Outcome::Condition) << r.message;
    return sim.console().substr(from);
  }

  // The cache switch: its message comes before the control-register write.
  std::string toggle_cache() {
    bool before = icache_on();
    std::string out = press('i', ".\n\r");
    RunResult r = sim.run_until([&] { return icache_on() != before; }, 0.01);
    EXPECT_EQ(r.outcome, Outcome::Condition) << r.message;
    return out;
  }

  // One measurement: exactly four result lines, each a multiple of 25.
  double measure() {
    std::string out = press('m', "Finished\n\r", cpubench::measurement_seconds);
    auto counts = cpubench::measurement(out);
    if (!counts) {
      ADD_FAILURE() << "measurement output: " << ::testing::PrintToString(out);
      return 0;
    }
    for (unsigned c : *counts) EXPECT_TRUE(c > 0 && c % 25 == 0) << c;
    return cpubench::mean(*counts);
  }

  bool icache_on() { return sim.machine().sctlr() & arm::sctlr_icache; }
  std::uint32_t reg(std::uint32_t address) { return sim.peek(address).value_or(0xDEADBEEF); }

  Simulation sim;
};

TEST_F(Cpubench, BannerAndMenu) { EXPECT_EQ(sim.console(), "-- Cpubench 1.4 --\n\r" + menu); }

TEST_F(Cpubench, ClockSettingsSwitchTheClocksAndTheConsoleDivisor) {
  // From the start-up clocks, and once more from another setting.
  for (const Setting& s : {settings[0], settings[1], settings[2], settings[3], settings[0]}) {
    std::string expected = std::string("Setting clock configuration #") + s.key + " ... done.\n\r";
    EXPECT_EQ(press(s.key, "done.\n\r"), expected);
    EXPECT_EQ(reg(DBGU_BRGR), s.brgr) << s.key;
    EXPECT_EQ(reg(CKGR_PLLAR), s.pllar) << s.key;
    EXPECT_EQ(reg(PMC_MCKR), s.mckr) << s.key;
    EXPECT_DOUBLE_EQ(sim.machine().pck_hz(), s.pck_hz) << s.key;
    // The console divisor follows the new clock: the menu prints without a baud fault.
    EXPECT_EQ(press('h', menu), menu);
  }
}

// The key typed behind a clock setting reaches the receiver before the console set-up
// after the switch resets it, and is typed again.
TEST_F(Cpubench, AKeyTypedAheadOfAClockSwitchIsNotLost) {
  std::size_t from = sim.console().size();
  sim.type("1h");
  RunResult r = sim.run_until_console("done.\n\r" + menu, 1);
  EXPECT_EQ(r.outcome, Outcome::Condition) << r.message;
  EXPECT_EQ(sim.console().substr(from), "Setting clock configuration #1 ... done.\n\r" + menu);
}

TEST_F(Cpubench, AClockSwitchWithoutConsoleSetUpIsReported) {
  Pmc& pmc = sim.machine().get<Pmc>("pmc");
  pmc.bus_write(Pmc::MCKR, 0x1301);
  sim.run_for(0.001);
  pmc.bus_write(Pmc::PLLAR, 0x207C3F03);
  sim.run_for(0.01);
  pmc.bus_write(Pmc::MCKR, 0x010D);
  sim.run_for(0.001);
  pmc.bus_write(Pmc::MCKR, 0x010E);
  sim.run_for(0.001);
  sim.type("h");
  RunResult r = sim.run_for(1);
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_NE(r.message.find("42254 baud (DBGU_BRGR 71"), std::string::npos) << r.message;
}

TEST_F(Cpubench, UnlistedKeyChangesNothing) {
  EXPECT_EQ(press('4', "'\n\r"), "No menu entry for '4'\n\r");
  EXPECT_EQ(reg(DBGU_BRGR), 71u);
  EXPECT_EQ(reg(PMC_MCKR), 0x1302u);
}

TEST_F(Cpubench, InstructionCacheToggleRestoresTheState) {
  const std::string enabled = "Instruction cache enabled.\n\r", disabled = "Instruction cache disabled.\n\r";
  bool initially = icache_on();
  EXPECT_EQ(toggle_cache(), initially ? disabled : enabled);
  EXPECT_NE(icache_on(), initially);
  EXPECT_EQ(toggle_cache(), initially ? enabled : disabled);
  EXPECT_EQ(icache_on(), initially);
}

// One measurement per setting (the dearest part of the suite), then the last setting
// again with the cache switched. Loads and stores wait for SRAM at the master clock, so
// the counts follow the processor clock only between settings with the same divider
// (1 and 2: MCK = PCK / 2); a larger divider costs more processor cycles per run (0: 3,
// 3: 1). With the instruction cache off every fetch waits as well.
TEST_F(Cpubench, DhrystonesFollowTheClockSettingsAndTheCache) {
  std::vector<double> rates;
  for (const Setting& s : settings) {
    press(s.key, "done.\n\r");
    rates.push_back(measure());
  }
  ASSERT_EQ(rates.size(), 4u);
  auto per_mhz = [&](std::size_t i) { return rates[i] / settings[i].pck_hz * 1e6; };
  EXPECT_NEAR(per_mhz(1) / per_mhz(2), 1.0, 0.01);
  EXPECT_LT(per_mhz(0), 0.95 * per_mhz(1));
  EXPECT_GT(per_mhz(3), 1.05 * per_mhz(2));
  bool was_on = icache_on();
  toggle_cache();
  double switched = measure();
  double on = was_on ? rates[3] : switched, off = was_on ? switched : rates[3];
  EXPECT_GT(on / off, 1.2);
}

}  // namespace
}  // namespace qn48sim
