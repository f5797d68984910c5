// lightweb with scripted clients on the cable: the banner, ARP and ping through lwIP,
// the page with its count, the request table, segments and closes as a client sees them,
// a lost segment resent from the page's own copy, and inputs that must not deafen it.
#include <gtest/gtest.h>

#include "lightweb_session.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace eth;
using net::Bytes;
using net::Tcp;

class Lightweb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.start()); }
  // A client on `port` that connects, sends `request` and is served to the end.
  HttpClient served(std::uint16_t port, const std::string& request, bool with_fin = false) {
    HttpClient c(s, port);
    EXPECT_TRUE(c.connect()) << port;
    c.request(request, with_fin);
    EXPECT_TRUE(c.serve()) << port << "\n" << s.tail();
    return c;
  }
  LightwebSession s;
};

TEST_F(Lightweb, Banner) {
  EXPECT_TRUE(in_order(s.sim.console(),
                       {"-- Lightweb 1.4 --\n\r", "-- Board: QN48VX220-DEV\n\r", " - MAC 0:45:56:78:9a:bc\n\r",
                        " - Host IP  10.159.245.156\n\r", " - Gateway IP  10.159.245.157\n\r",
                        " - Net Mask  255.255.254.0\n\r", "P: Link detected 0x", "P: clock time initialize - TC0\n\r"}));
  // Built without the Ethernet drivers' diagnostic lines.
  EXPECT_EQ(s.sim.console().find("AutoNegotiate"), std::string::npos);
  EXPECT_EQ(s.sim.console().find("PHY Found"), std::string::npos);
}

TEST_F(Lightweb, AnswersArpAndPing) {
  auto replies = s.exchange(net::arp_request(peer_mac, peer_ip, board_ip));
  ASSERT_EQ(replies.size(), 1u);
  auto arp = arp_of(replies[0]);
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->op, net::Arp::reply);
  EXPECT_EQ(arp->sha, board_mac);
  EXPECT_EQ(arp->spa, board_ip);
  EXPECT_EQ(arp->tha, peer_mac);
  for (std::size_t size : {0u, 56u, 1472u}) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    replies = s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 7, static_cast<std::uint16_t>(size), data));
    ASSERT_EQ(replies.size(), 1u) << size;
    auto echo = echo_of(replies[0]);
    ASSERT_TRUE(echo) << size;
    EXPECT_EQ(echo->icmp.type, net::Icmp::echo_reply);
    EXPECT_TRUE(echo->icmp.checksum_ok);
    EXPECT_TRUE(echo->ip.checksum_ok);
    EXPECT_EQ(echo->ip.ttl, 64);
    EXPECT_EQ(echo->icmp.seq, size);
    EXPECT_EQ(echo->icmp.data, data);
    EXPECT_EQ(echo->eth.dst, peer_mac);
  }
}

TEST_F(Lightweb, ServesThePageWithItsCountInTwoSegmentsAndAFin) {
  for (unsigned count = 0; count < 3; ++count) {
    HttpClient c = served(static_cast<std::uint16_t>(40000 + count), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.data(), page_with(count));
    EXPECT_FALSE(c.reset());
    const auto& segs = c.collect();
    ASSERT_GE(segs.size(), 3u);
    // SYN-ACK: MSS 128, window 1024.
    EXPECT_EQ(segs[0].tcp.flags, Tcp::syn | Tcp::ack_flag);
    EXPECT_EQ(segs[0].tcp.window, 1024);
    EXPECT_EQ(segs[0].tcp.options, (Bytes{2, 4, 0, 128}));
    std::vector<std::size_t> sizes;
    for (const BoardSegment& b : segs) {
      EXPECT_TRUE(b.tcp.checksum_ok);
      EXPECT_TRUE(b.ip.checksum_ok);
      EXPECT_EQ(b.ip.ttl, 64);
      if (!b.tcp.payload.empty()) sizes.push_back(b.tcp.payload.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 21}));
    const BoardSegment* last = nullptr;
    for (const BoardSegment& b : segs)
      if (!b.tcp.payload.empty()) last = &b;
    EXPECT_TRUE(last->tcp.flags & Tcp::fin);
  }
}

TEST_F(Lightweb, RequestTable) {
  struct Case {
    const char* request;
    bool page;
  } cases[] = {
      {"GET /\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: 10.159.245.156\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n", true},
      {"GET /index.htm\r\n", true},
      {"GET /index.html HTTP/1.0\r\n\r\n", false},
      {"POST / HTTP/1.0\r\n\r\n", false},
      {"GET /", false},
      {"GET / HTTP/1.0", false},
  };
  unsigned count = 0;
  std::uint16_t port = 41000;
  for (const Case& k : cases) {
    HttpClient c = served(port++, k.request);
    EXPECT_FALSE(c.reset()) << k.request;
    if (k.page) {
      EXPECT_EQ(c.data(), page_with(count++)) << k.request;
    } else {
      EXPECT_EQ(c.data(), "") << k.request;
    }
  }
  EXPECT_EQ(s.word(s.symbol("reqcount")), count);
}

TEST_F(Lightweb, RequestWithFinGetsThePageAndAFin) {
  HttpClient c = served(42000, "GET /\r\n", true);
  EXPECT_EQ(c.data(), page_with(0));
  EXPECT_FALSE(c.reset());
  EXPECT_TRUE(c.finished());
  // The next client is served too.
  EXPECT_EQ(served(42001, "GET /\r\n").data(), page_with(1));
}

TEST_F(Lightweb, LostSegmentIsResentWithItsOwnCountAfterAnotherPage) {
  HttpClient first(s, 43000);
  ASSERT_TRUE(first.connect());
  first.request("GET /\r\n");
  bool dropped = false;
  // Its first data segment is lost once; meanwhile a second client is served.
  auto drop_first_data = [&](const Tcp& t) {
    if (!dropped && t.payload.size() == 128) return dropped = true;
    return false;
  };
  ASSERT_TRUE(first.wait([&] { return first.collect().size() >= 3; }));
  HttpClient second = served(43001, "GET /\r\n");
  EXPECT_EQ(second.data(), page_with(1));
  ASSERT_TRUE(first.serve(8.0, drop_first_data));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(first.data(), page_with(0));
  EXPECT_FALSE(first.reset());
}

}  // namespace
}  // namespace qn48sim
