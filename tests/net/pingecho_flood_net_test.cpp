// A flood of pings from Linux's ping through pingecho's rings. It runs alone: ping -f
// sends at least 100 requests a second, which the board keeps up with only while the
// host has room for the simulator.
#include <gtest/gtest.h>

#include "pingecho_net.h"

namespace qn48sim {
namespace {

// A flood of 10000 pings wraps both rings many times without loss; afterwards the MAC
// owns every receive descriptor, nothing waits to be sent, and the board still answers.
TEST_P(PingechoNet, FloodWithoutLoss) {
  std::string out = run(std::string("ping -n -f -c 10000 -W 1 ") + board_address, 120);
  EXPECT_NE(out.find("10000 packets transmitted, 10000 received"), std::string::npos) << out;
  s.sim.run_for(0.01);
  EXPECT_EQ(s.rx_free(), EthSession::rx_ring);
  EXPECT_EQ(s.tx_head(), s.tx_tail());
  out = run(ping("-s 56"));
  EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PingechoNet, ::testing::Values("sram", "sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
