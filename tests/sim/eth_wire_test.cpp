// The cable between the PHY and the outside: frames paced at the link speed, a bounded
// queue, the capture of both directions with simulated time stamps, the scripted peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "board/qn48vx220_dev.h"
#include "fake_env.h"
#include "host/eth_peer.h"
#include "host/eth_wire.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;

struct Cable {
  Cable() {
    phy.attach_receiver([this](const Frame&) { arrivals.push_back(env.now()); });
    env.run_for(1.6);  // negotiated: 100 Mbit/s full duplex
  }
  FakeEnv env;
  Dm9161 phy{env, Dm9161Config{}};
  EthWire wire{env, qn48vx220_dev::eth_wire, phy};
  EthPeer peer{env, qn48vx220_dev::eth_peer, wire};
  std::vector<Time> arrivals;
};

TEST(EthWire, FramesFollowEachOtherAtLinkSpeed) {
  Cable c;
  ASSERT_TRUE(c.phy.passes_data());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.wire.send(Frame(100, 1)));
  c.env.run_for(0.001);
  ASSERT_EQ(c.arrivals.size(), 3u);
  // 100 bytes with preamble, FCS and gap: 124 bytes, 9.92 us at 100 Mbit/s.
  EXPECT_EQ(c.arrivals[1] - c.arrivals[0], from_seconds(124 * 8 / 100e6));
  EXPECT_EQ(c.wire.frame_time(20), from_seconds(84 * 8 / 100e6));  // padded to 60
}

TEST(EthWire, QueueIsBoundedAndDropsAreCounted) {
  Cable c;
  for (std::size_t i = 0; i < EthWire::queue_limit + 1; ++i) EXPECT_TRUE(c.wire.send(Frame(60)));
  EXPECT_FALSE(c.wire.send(Frame(60)));  // the first went straight to the PHY
  EXPECT_EQ(c.wire.ingress_drops(), 1u);
  c.env.run_for(0.01);
  EXPECT_EQ(c.wire.frames_in(), EthWire::queue_limit + 1);
}

TEST(EthWire, NothingCrossesWithoutLink) {
  FakeEnv env;
  Dm9161 phy{env, Dm9161Config{}};
  EthWire wire{env, qn48vx220_dev::eth_wire, phy};
  unsigned got = 0;
  phy.attach_receiver([&](const Frame&) { ++got; });
  wire.send(Frame(60));
  env.run_for(0.001);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(phy.frames_lost(), 1u);
}

TEST(EthWire, CapturesBothDirectionsWithSimulatedTime) {
  Cable c;
  const std::string path = ::testing::TempDir() + "eth_wire_test.pcap";
  ASSERT_TRUE(c.wire.capture(path));
  c.peer.send_at(2.0, Frame(60, 0xAA));
  c.env.run_for(0.5);
  c.phy.transmit(Frame(70, 0xBB));
  ASSERT_EQ(c.peer.received().size(), 1u);
  EXPECT_EQ(c.peer.received()[0].bytes, Frame(70, 0xBB));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24; };
  ASSERT_EQ(b.size(), 24u + 16 + 60 + 16 + 70);
  EXPECT_EQ(u32(0), PcapFile::magic_ns);
  EXPECT_EQ(u32(20), 1u);  // Ethernet
  EXPECT_EQ(u32(24), 2u);  // seconds of the first frame, sent at 2.0 s
  EXPECT_EQ(u32(28), 0u);
  EXPECT_EQ(u32(32), 60u);
  EXPECT_EQ(b[40], 0xAA);
  EXPECT_EQ(u32(100), 2u);
  EXPECT_EQ(u32(104), 100000000u);  // 2.1 s: 0.1 s in nanoseconds
  EXPECT_EQ(u32(108), 70u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qn48sim
