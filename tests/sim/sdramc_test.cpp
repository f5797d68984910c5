#include "chip/sdramc.h"

#include <functional>

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class SdramcTest : public ::testing::Test {
 protected:
  bool command(std::uint32_t mode, std::uint32_t offset = 0) {
    sdramc.bus_write(Sdramc::MR, mode);
    return sdramc.memory_access(offset, true, 0);
  }
  // The board's start-up, stopping before the command at `stop` (none: all 12).
  void start_up(unsigned stop = 99) {
    sdramc.bus_write(Sdramc::CR, 0x96338379);
    std::uint32_t modes[] = {1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 0};
    for (unsigned i = 0; i < 12 && i < stop; ++i) {
      if (i == 11) sdramc.bus_write(Sdramc::TR, 924);
      EXPECT_TRUE(command(modes[i], 4 * i)) << "command " << i;
    }
  }
  testing::FakeEnv env;
  Sdramc sdramc{env, qn48vx220_dev::sdramc};
};

TEST_F(SdramcTest, TheBoardSequenceStartsTheMemory) {
  start_up(11);
  EXPECT_FALSE(env.sdram_ready);
  EXPECT_FALSE(sdramc.running());
  sdramc.bus_write(Sdramc::TR, 924);
  EXPECT_TRUE(command(0));
  EXPECT_TRUE(env.sdram_ready);
  EXPECT_TRUE(sdramc.running());
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(SdramcTest, EarlyOrOutOfOrderAccessesAreRejected) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  Case cases[] = {
      {"read before start-up", [this] { EXPECT_FALSE(sdramc.memory_access(0, false, 0)); }},
      {"write before start-up", [this] { EXPECT_FALSE(sdramc.memory_access(0, true, 1)); }},
      {"command before configuration", [this] { sdramc.bus_write(Sdramc::MR, 1); }},
      {"precharge first", [this] {
         sdramc.bus_write(Sdramc::CR, 0x96338379);
         sdramc.bus_write(Sdramc::MR, 2);
       }},
      {"two writes for one command", [this] {
         start_up(1);
         EXPECT_FALSE(sdramc.memory_access(4, true, 0));
       }},
      {"seven refreshes", [this] {
         start_up(9);
         sdramc.bus_write(Sdramc::MR, 3);
       }},
      {"read during start-up", [this] {
         start_up(2);
         sdramc.bus_write(Sdramc::MR, 4);
         EXPECT_FALSE(sdramc.memory_access(0, false, 0));
       }},
      {"normal mode without refresh", [this] {
         start_up(11);
         EXPECT_FALSE(command(0));
       }},
      {"refresh too slow", [this] {
         start_up(11);
         sdramc.bus_write(Sdramc::TR, 1200);
         EXPECT_FALSE(command(0));
       }},
      {"16-bit bus configured", [this] {
         start_up(11);
         sdramc.bus_write(Sdramc::CR, 0x963383F9);
         sdramc.bus_write(Sdramc::TR, 924);
         EXPECT_FALSE(command(0));
       }},
  };
  for (Case& c : cases) {
    env.faults.clear();
    sdramc.reset();
    c.act();
    EXPECT_EQ(env.faults.size(), 1u) << c.what;
    EXPECT_FALSE(sdramc.running()) << c.what;
  }
}

TEST_F(SdramcTest, LoaderPresetAndRestart) {
  sdramc.preset_started();
  EXPECT_TRUE(env.sdram_ready);
  EXPECT_TRUE(sdramc.memory_access(0x100, false, 0));
  sdramc.bus_write(Sdramc::MR, 0);
  EXPECT_TRUE(sdramc.running());
  start_up();  // a second start-up from running
  EXPECT_TRUE(sdramc.running());
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

}  // namespace
}  // namespace qn48sim
