/*
 * Checks a reset controller's commands, its write key and the timing of the NRST line. The fixture
 * records the time and level of NRST changes and env counts system resets, so a test can tell an
 * external reset, which only moves the line, from a processor or peripheral reset, which only
 * resets the system.
 */
#include "chip/rstc.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class RstcTest : public ::testing::Test {
 protected:
  RstcTest() {
    rstc.watch_nrst([this](bool level) { edges.push_back({env.now(), level}); });
  }
  struct Edge { Time time; bool level; };
  testing::FakeEnv env;
  Rstc rstc{env, qn48vx220_dev::rstc};
  std::vector<Edge> edges;
};

TEST_F(RstcTest, WritesCountOnlyWithTheKey) {
  EXPECT_EQ(rstc.bus_read(Rstc::RSR), Rstc::RSR_NRSTL);
  rstc.bus_write(Rstc::RMR, 0x5A000300);
  EXPECT_EQ(rstc.bus_read(Rstc::RMR), 0u);
  rstc.bus_write(Rstc::RMR, Rstc::key | 0x300);
  EXPECT_EQ(rstc.bus_read(Rstc::RMR), 0x300u) << "the key does not read back";
  // Neither of these two values carries the key in its top byte, so neither moves NRST or resets
  // the system.
  rstc.bus_write(Rstc::RCR, 0x00000008);
  rstc.bus_write(Rstc::RCR, 0xA4000005);
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(env.resets, 0u);
}

TEST_F(RstcTest, ExternalResetHoldsNrstLowForTwoToTheLengthPlusOneSlowCycles) {
  for (std::uint32_t length : {0u, 3u, 15u}) {
    SCOPED_TRACE(length);
    edges.clear();
    rstc.bus_write(Rstc::RMR, Rstc::key | length << 8);
    Time start = env.now();
    rstc.bus_write(Rstc::RCR, Rstc::key | Rstc::RCR_EXTRST);
    EXPECT_EQ(rstc.bus_read(Rstc::RSR) & Rstc::RSR_NRSTL, 0u);
    rstc.bus_write(Rstc::RCR, Rstc::key | Rstc::RCR_EXTRST);  // no effect while low
    // Long enough for length 15: 2^16 slow cycles at 32768 Hz are 2 s.
    env.run_for(5.0);
    EXPECT_EQ(rstc.bus_read(Rstc::RSR), Rstc::RSR_NRSTL);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].time, start);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[1].time - start, cycles(1u << (length + 1), 32768.0));
    EXPECT_TRUE(edges[1].level);
  }
  EXPECT_EQ(env.resets, 0u);
}

TEST_F(RstcTest, ProcessorAndPeripheralResetsResetTheSystem) {
  rstc.bus_write(Rstc::RCR, Rstc::key | Rstc::RCR_PROCRST);
  rstc.bus_write(Rstc::RCR, Rstc::key | Rstc::RCR_PERRST);
  EXPECT_EQ(env.resets, 2u);
  EXPECT_TRUE(edges.empty());
}

TEST_F(RstcTest, CommandRegisterIsWriteOnly) {
  rstc.bus_read(Rstc::RCR);
  // This write carries the key, so the fault comes from RSR being read-only.
  rstc.bus_write(Rstc::RSR, Rstc::key);
  EXPECT_EQ(env.faults.size(), 2u);
}

}  // namespace
}  // namespace qn48sim
