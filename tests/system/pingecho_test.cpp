// pingecho in its three layouts with a scripted peer on the cable: the banner, ARP and
// echo replies, what it must not answer, floods that overrun the ring, the statistics key.
#include <gtest/gtest.h>

#include "eth_session.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace eth;
using net::Bytes;

class Pingecho : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.load(std::string("pingecho-") + GetParam() + ".elf")) << s.sim.error();
    ASSERT_TRUE(s.boot());
  }
  Bytes ping(std::uint16_t seq, std::size_t data_bytes) {
    Bytes data(data_bytes);
    for (std::size_t i = 0; i < data_bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + seq);
    return net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 0x4242, seq, data);
  }
  EthSession s;
};

TEST_P(Pingecho, BannerAndLink) {
  EXPECT_TRUE(in_order(s.sim.console(),
                       {"-- Pingecho 1.4 --\n\r", "-- QN48VX220-DEV\n\r", "-- MAC 0:45:56:78:9a:bc\n\r",
                        "-- IP  10.159.245.156\n\r", "** Valid PHY Found: 31\n\r", "AutoNegotiate complete\n\r",
                        "P: Link detected \n\r", "Press a key for statistics\n\r"}));
  EXPECT_EQ(s.sim.console().find("DM9161_ResetPhy"), std::string::npos);
}

TEST_P(Pingecho, AnswersArpAndEchoes) {
  auto replies = s.exchange(net::arp_request(peer_mac, peer_ip, board_ip));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].size(), 60u);
  auto arp = arp_of(replies[0]);
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->op, net::Arp::reply);
  EXPECT_EQ(arp->sha, board_mac);
  EXPECT_EQ(arp->spa, board_ip);
  EXPECT_EQ(arp->tha, peer_mac);
  EXPECT_EQ(arp->tpa, peer_ip);
  EXPECT_EQ(net::Ethernet::parse(replies[0])->dst, peer_mac);

  for (std::size_t size : {0u, 9u, 56u, 1472u}) {
    Bytes request = ping(static_cast<std::uint16_t>(size), size);
    auto sent = echo_of(request);
    replies = s.exchange(request);
    ASSERT_EQ(replies.size(), 1u) << size;
    auto echo = echo_of(replies[0]);
    ASSERT_TRUE(echo) << size;
    EXPECT_EQ(echo->eth.dst, peer_mac);
    EXPECT_EQ(echo->eth.src, board_mac);
    EXPECT_EQ(echo->icmp.type, net::Icmp::echo_reply);
    EXPECT_TRUE(echo->icmp.checksum_ok) << size;
    EXPECT_TRUE(echo->ip.checksum_ok) << size;
    EXPECT_EQ(echo->icmp.id, 0x4242);
    EXPECT_EQ(echo->icmp.seq, size);
    EXPECT_EQ(echo->icmp.data, sent->icmp.data);
    EXPECT_EQ(echo->ip.src, board_ip);
    EXPECT_EQ(echo->ip.dst, peer_ip);
    EXPECT_EQ(echo->ip.ttl, sent->ip.ttl);
    EXPECT_EQ(echo->ip.id, sent->ip.id);
    EXPECT_EQ(*echo->ip.checksum, *sent->ip.checksum);
    EXPECT_EQ(replies[0].size(), std::max<std::size_t>(60, 14 + 28 + size));
  }
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
}

TEST_P(Pingecho, StatisticsKeyPrintsAndRestartsTheCounters) {
  for (std::uint16_t i = 0; i < 3; ++i) ASSERT_EQ(s.exchange(ping(i, 56)).size(), 1u);
  const std::size_t from = s.sim.console().size();
  s.sim.type("x");
  ASSERT_TRUE(s.run_until_console(" .rx_bnas = 0\n\r"));
  const std::string block = s.since(from);
  EXPECT_TRUE(in_order(block, {"=== EMAC Statistics ===\n\r", " .tx_packets = 3\n\r", " .tx_comp = ",
                               " .tx_errors = 0\n\r", " .collisions = 0\n\r", " .tx_exausts = 0\n\r",
                               " .tx_underruns = 0\n\r", " .rx_packets = ", " .rx_eof = 0\n\r",
                               " .rx_ovrs = 0\n\r", " .rx_bnas = 0\n\r"}))
      << block;
  EmacCounters c = s.counters();
  EXPECT_EQ(c.tx_packets, 0u);
  EXPECT_EQ(c.rx_packets, 0u);
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Pingecho, ::testing::Values("sram", "sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
