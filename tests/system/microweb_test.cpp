// microweb in the simulator with a scripted peer on the cable: the banner, ARP and ping
// through uIP, and the port 1000 dialogue.
#include <gtest/gtest.h>

#include "eth_session.h"
#include "host/tcp_client.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace eth;
using net::Bytes;

class Microweb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.load("microweb-sdram.elf")) << s.sim.error();
    ASSERT_TRUE(s.boot("P: APP Init ... hello-world\n\r"));
    ASSERT_EQ(s.exchange(net::arp_request(peer_mac, peer_ip, board_ip)).size(), 1u);
  }
  TcpClient client(std::uint16_t port = 4000) {
    TcpClientConfig c;
    c.port = port;
    return TcpClient(*s.peer, c);
  }
  // Runs until `done` or `seconds`, serving the client's frames as they come.
  ::testing::AssertionResult run(TcpClient& c, const std::function<bool()>& done, double seconds = 3.0) {
    (void)c;
    return s.run_until(done, seconds);
  }
  EthSession s;
};

TEST_F(Microweb, BannerLinkClockAndApplication) {
  EXPECT_TRUE(in_order(s.sim.console(),
                       {"-- Microweb 1.4 --\n\r", " -Board: QN48VX220-DEV\n\r", " - MAC 0:45:56:78:9a:bc\n\r",
                        " - Host IP  10.159.245.156\n\r", " - Router IP  10.159.245.157\n\r",
                        " - Net Mask  255.255.254.0\n\r", "P: Link detected\n\r", "P: clock time initialize - TC0\n\r",
                        "P: APP Init ... hello-world\n\r"}));
  EXPECT_EQ(s.sim.console().find("Valid PHY"), std::string::npos) << "no diagnostic lines";
  const std::uint32_t tc0 = 0xFFFA0000;
  EXPECT_EQ(s.sim.peek(tc0 + 0x1C), 129u);
  EXPECT_EQ(s.sim.peek(tc0 + 0x04), 0xC004u) << "MCK / 1024, waveform mode up to RC";
}

TEST_F(Microweb, AnswersArpAndPing) {
  auto replies = s.exchange(net::arp_request(peer_mac, peer_ip, board_ip));
  ASSERT_EQ(replies.size(), 1u);
  auto arp = arp_of(replies[0]);
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->sha, board_mac);
  EXPECT_EQ(arp->tpa, peer_ip);
  for (std::size_t size : {0u, 56u, 1024u}) {
    Bytes data(size, 0x33);
    replies = s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 9, 1, data));
    ASSERT_EQ(replies.size(), 1u) << size;
    auto echo = echo_of(replies[0]);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->icmp.type, 0);
    EXPECT_TRUE(echo->icmp.checksum_ok);
    EXPECT_TRUE(echo->ip.checksum_ok);
    EXPECT_EQ(echo->icmp.data, data);
  }
  const std::size_t from = s.sim.console().size();
  EXPECT_TRUE(s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 9, 2, Bytes(1025, 1)), 1, 0.05)
                  .empty());
  EXPECT_EQ(s.since(from), "size req 1067 size allocated 1066\n\r");
}

TEST_F(Microweb, GreetsReadsTheNameAndCloses) {
  TcpClient c = client();
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.stream() == "Hello. What is your name?\n"; }));
  c.send("Bob\n");
  ASSERT_TRUE(run(c, [&] { return c.fin_received(); }));
  EXPECT_EQ(c.stream(), "Hello. What is your name?\nHello Bob\n");
  EXPECT_EQ(c.error(), "");
}

}  // namespace
}  // namespace qn48sim
