#include "chip/sdramc.h"

#include <functional>

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

constexpr std::uint32_t data_lines = qn48vx220_dev::sdramc.data_lines;

class SdramcTest : public ::testing::Test {
 protected:
  SdramcTest() { route_data_lines(true); }
  void route_data_lines(bool on) {
    for (unsigned line = 0; line < 32; ++line)
      if (data_lines >> line & 1) env.pins[2].functions[line] = on ? 0 : -1;
    sdramc.routing_changed();
  }
  bool command(std::uint32_t mode, std::uint32_t offset = 0) {
    sdramc.bus_write(Sdramc::MR, mode);
    return sdramc.memory_access(offset, true, 0);
  }
  // The board's start-up, stopping before the command at `stop` (none: all 12).
  void start_up(unsigned stop = 99) {
    sdramc.bus_write(Sdramc::CR, 0x96338379);
    std::uint32_t modes[] = {1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 0};
    for (unsigned i = 0; i < 12 && i < stop; ++i) {
      if (i == 1) env.run_for(Sdramc::power_up_pause_s);
      if (i == 11) sdramc.bus_write(Sdramc::TR, 924);
      EXPECT_TRUE(command(modes[i], 4 * i)) << "command " << i;
    }
  }
  testing::FakeEnv env;
  bool cs1 = true;
  unsigned loader_runs = 0;
  Sdramc sdramc{env, qn48vx220_dev::sdramc, {[this] { return cs1; }, [this] { ++loader_runs; }}};
};

TEST_F(SdramcTest, TheBoardSequenceStartsTheMemory) {
  start_up(11);
  EXPECT_FALSE(env.sdram_ready);
  EXPECT_FALSE(sdramc.running());
  sdramc.bus_write(Sdramc::TR, 924);
  EXPECT_TRUE(command(0));
  EXPECT_TRUE(env.sdram_ready);
  EXPECT_TRUE(sdramc.running());
  env.run_for(1.0);
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(SdramcTest, EarlyOrOutOfOrderAccessesAreRejected) {
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* report;
  };
  Case cases[] = {
      {"read before start-up", [this] { EXPECT_FALSE(sdramc.memory_access(0, false, 0)); }, "before the controller's"},
      {"write before start-up", [this] { EXPECT_FALSE(sdramc.memory_access(0, true, 1)); }, "before the controller's"},
      {"command before configuration", [this] { sdramc.bus_write(Sdramc::MR, 1); }, "before SDRAMC_CR"},
      {"precharge first", [this] {
         sdramc.bus_write(Sdramc::CR, 0x96338379);
         sdramc.bus_write(Sdramc::MR, 2);
       }, "out of sequence"},
      {"two writes for one command", [this] {
         start_up(1);
         EXPECT_FALSE(sdramc.memory_access(4, true, 0));
       }, "before the controller's"},
      {"precharge without the pause", [this] {
         start_up(1);
         env.run_for(Sdramc::power_up_pause_s * 0.99);
         EXPECT_FALSE(command(2));
       }, "precharge 198.0 us after the first NOP (the memory's power-up pause is 200 us)"},
      {"seven refreshes", [this] {
         start_up(9);
         sdramc.bus_write(Sdramc::MR, 3);
       }, "out of sequence"},
      {"read during start-up", [this] {
         start_up(2);
         sdramc.bus_write(Sdramc::MR, 4);
         EXPECT_FALSE(sdramc.memory_access(0, false, 0));
       }, "before the controller's"},
      {"normal mode without refresh", [this] {
         start_up(11);
         EXPECT_FALSE(command(0));
       }, "SDRAMC_TR 0"},
      {"refresh too slow", [this] {
         start_up(11);
         sdramc.bus_write(Sdramc::TR, 1200);
         EXPECT_FALSE(command(0));
       }, "SDRAMC_TR 1200"},
      {"16-bit bus configured", [this] {
         start_up(11);
         sdramc.bus_write(Sdramc::CR, 0x963383F9);
         sdramc.bus_write(Sdramc::TR, 924);
         EXPECT_FALSE(command(0));
       }, "not matching the board's"},
      {"a command without chip select 1", [this] {
         cs1 = false;
         sdramc.bus_write(Sdramc::CR, 0x96338379);
         EXPECT_FALSE(command(1));
       }, "write 0x00000000 to SDRAM at 0x20000000: chip select 1 is not assigned to the SDRAM controller "
          "(EBI_CSA bit 1 clear)"},
      {"a command without the data lines", [this] {
         route_data_lines(false);
         env.pins[2].functions[20] = 0;
         sdramc.bus_write(Sdramc::CR, 0x96338379);
         EXPECT_FALSE(command(1));
       }, "its data lines are not routed (PIO C bits 16-19, 21-31 not on peripheral A)"},
  };
  for (Case& c : cases) {
    env.faults.clear();
    cs1 = true;
    route_data_lines(true);
    sdramc.reset();
    c.act();
    ASSERT_EQ(env.faults.size(), 1u) << c.what;
    EXPECT_NE(env.faults[0].find(c.report), std::string::npos) << c.what << ": " << env.faults[0];
    EXPECT_FALSE(sdramc.running()) << c.what;
  }
}

// Once running, the memory answers as memory only while it stays routed.
TEST_F(SdramcTest, RoutingTakenAwayWhileRunning) {
  start_up();
  ASSERT_TRUE(env.sdram_ready);
  cs1 = false;
  sdramc.routing_changed();
  EXPECT_FALSE(env.sdram_ready);
  EXPECT_FALSE(sdramc.memory_access(0x40, false, 0));
  cs1 = true;
  sdramc.routing_changed();
  EXPECT_TRUE(env.sdram_ready);
  env.pins[2].functions[31] = 1;  // peripheral B
  sdramc.routing_changed();
  EXPECT_FALSE(env.sdram_ready);
  EXPECT_FALSE(sdramc.memory_access(0x40, true, 7));
  ASSERT_EQ(env.faults.size(), 2u);
  EXPECT_NE(env.faults[0].find("read of SDRAM at 0x20000040: chip select 1"), std::string::npos) << env.faults[0];
  EXPECT_NE(env.faults[1].find("PIO C bit 31 not on peripheral A"), std::string::npos) << env.faults[1];
}

TEST_F(SdramcTest, LoaderPresetAndRestart) {
  cs1 = false;
  sdramc.preset_started();
  EXPECT_EQ(loader_runs, 1u);
  EXPECT_FALSE(env.sdram_ready) << "not routed: this loader stand-in assigns no chip select";
  cs1 = true;
  sdramc.routing_changed();
  EXPECT_TRUE(env.sdram_ready);
  EXPECT_TRUE(sdramc.memory_access(0x100, false, 0));
  sdramc.bus_write(Sdramc::MR, 0);
  EXPECT_TRUE(sdramc.running());
  // A second start-up from running needs no power-up pause.
  sdramc.bus_write(Sdramc::CR, 0x96338379);
  for (std::uint32_t mode : {1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3}) EXPECT_TRUE(command(mode));
  EXPECT_TRUE(command(0));
  EXPECT_TRUE(sdramc.running());
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

// The refresh count is in master-clock cycles: a slower clock with the old count loses
// the contents once a row has gone 64 ms without a refresh; the count written for the
// slower clock before the change keeps them.
TEST_F(SdramcTest, RefreshCountFollowsTheMasterClock) {
  struct Case {
    const char* what;
    double mck;             // after the change
    std::uint32_t tr;       // written before it
    double lost_after;      // seconds; 0: never
  };
  const Case cases[] = {
      {"faster clock", 2 * 132096000.0, 924, 0},
      {"main oscillator, count rescaled first", 6144000.0, 42, 0},
      // 924 cycles at 6.144 MHz: 150.4 us; the 7 us period left a slack of 958 refreshes.
      {"main oscillator, old count", 6144000.0, 924, 7.02e-3},
      {"slow clock, old count", 32768.0 / 3, 924, 6.70e-3},
  };
  for (const Case& c : cases) {
    env.faults.clear();
    env.mck = 132096000.0;
    sdramc.reset();
    start_up();
    env.run_for(0.5);
    sdramc.bus_write(Sdramc::TR, c.tr);
    env.mck = c.mck;
    if (c.lost_after) {
      env.run_for(c.lost_after * 0.99);
      EXPECT_TRUE(env.faults.empty()) << c.what;
      env.run_for(c.lost_after * 0.02);
      ASSERT_EQ(env.faults.size(), 1u) << c.what;
      EXPECT_NE(env.faults[0].find("SDRAMC: SDRAM rows went unrefreshed for 64 ms and lost their contents "
                                   "(SDRAMC_TR 924 at a master clock of"),
                std::string::npos)
          << env.faults[0];
    } else {
      env.run_for(1.0);
      EXPECT_TRUE(env.faults.empty()) << c.what << ": " << env.faults.front();
    }
  }
}

// A short stretch at a slow clock is made up for by the faster refresh before and after.
TEST_F(SdramcTest, ShortSlowStretchKeepsTheContents) {
  start_up();
  env.run_for(0.5);
  env.mck = 6144000.0;
  env.run_for(4e-3);
  env.mck = 132096000.0;
  env.run_for(1e-3);
  env.mck = 6144000.0;  // the slack is not whole again yet
  env.run_for(3.5e-3);
  ASSERT_EQ(env.faults.size(), 1u);
  env.faults.clear();
  env.mck = 132096000.0;
  sdramc.reset();
  start_up();
  env.run_for(0.5);
  env.mck = 6144000.0;
  env.run_for(4e-3);
  env.mck = 132096000.0;
  env.run_for(0.1);
  env.mck = 6144000.0;
  env.run_for(4e-3);
  env.mck = 132096000.0;
  env.run_for(1.0);
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

// The window of refreshes, against a hand count.
TEST(RefreshWindow, FirstWindowShortOfTheRows) {
  RefreshWindow w(0.064, 8192);
  w.start(1.0, 8192 / 0.064);
  EXPECT_FALSE(w.loss_time()) << "exactly enough";
  w.change(1.0, 2 * 8192 / 0.064);
  EXPECT_FALSE(w.loss_time());
  w.change(2.0, 0);
  // The last 64 ms before 2.0 held 16384 refreshes: the window falls short when its
  // start passes the first half of them.
  ASSERT_TRUE(w.loss_time());
  EXPECT_NEAR(*w.loss_time(), 2.032, 1e-9);
  w.change(2.016, 8192 / 0.064 / 2);
  // From 2.016 half the rate; the window [t - 0.064, t) counts 8192 * (2 - ...) ...
  // at t: 2.016..t at half rate, none in [2, 2.016), and double before 2.
  // count(t) = 64000 (t - 2.016) + 256000 (2 - (t - 0.064)) = 8192 -> t = 2.0373333
  ASSERT_TRUE(w.loss_time());
  EXPECT_NEAR(*w.loss_time(), 2.0373333333, 1e-6);
}

}  // namespace
}  // namespace qn48sim
