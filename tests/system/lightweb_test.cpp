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

// GoogleTest builds a new fixture for each test, so each test boots its own board and page counts
// start again from 0.
class Lightweb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.start()); }
  // A client on `port` that connects, sends `request` and is served to the end.
  HttpClient served(std::uint16_t port, const std::string& request, bool with_fin = false) {
    // A new client walks the peer's frames from the first one and keeps those for its port, so
    // each client in a test takes a port of its own. It holds a reference to the session and must
    // not outlive it.
    HttpClient c(s, port);
    // ASSERT_ macros need a function that returns void, so failures here are only recorded and the
    // client is returned anyway.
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
  // 1472 is the largest echo that fits one Ethernet frame: 1500 bytes less 20 of IP header and 8
  // of ICMP header.
  for (std::size_t size : {0u, 56u, 1472u}) {
    Bytes data(size);
    // The pattern repeats only after 256 bytes, so shifted or swapped data shows up; byte 20, for
    // example, is 260 cut to 4.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    // The size doubles as the sequence number, so a late reply to an earlier size cannot pass for
    // this one.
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
    // The checks below read segs[0], so a short list has to end the test here.
    ASSERT_GE(segs.size(), 3u);
    // SYN-ACK: MSS 128, window 1024.
    EXPECT_EQ(segs[0].tcp.flags, Tcp::syn | Tcp::ack_flag);
    EXPECT_EQ(segs[0].tcp.window, 1024);
    // Option kind 2, length 4, then the value high byte first: 0x0080 is 128.
    EXPECT_EQ(segs[0].tcp.options, (Bytes{2, 4, 0, 128}));
    std::vector<std::size_t> sizes;
    for (const BoardSegment& b : segs) {
      EXPECT_TRUE(b.tcp.checksum_ok);
      EXPECT_TRUE(b.ip.checksum_ok);
      EXPECT_EQ(b.ip.ttl, 64);
      if (!b.tcp.payload.empty()) sizes.push_back(b.tcp.payload.size());
    }
    // The page's 149 bytes at 128 a segment leave 21. Sizes are listed as they arrive, so a
    // segment sent twice would add an entry and fail this too.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 21}));
    const BoardSegment* last = nullptr;
    for (const BoardSegment& b : segs)
      if (!b.tcp.payload.empty()) last = &b;
    // The FIN has to ride on the last data segment; one in an empty segment of its own would not
    // pass.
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
    // serve() also ends on a reset, so this check proves that the connection closed with a FIN,
    // for refused requests as well.
    EXPECT_FALSE(c.reset()) << k.request;
    if (k.page) {
      // The count moves only on rows that get the page, so a refused request that raised the
      // board's counter would spoil the next page and the final reqcount, which is 4 here.
      EXPECT_EQ(c.data(), page_with(count++)) << k.request;
    } else {
      EXPECT_EQ(c.data(), "") << k.request;
    }
  }
  EXPECT_EQ(s.word(s.symbol("reqcount")), count);
}

TEST_F(Lightweb, RequestWithFinGetsThePageAndAFin) {
  // The FIN shares the request's segment: 7 bytes of data and 1 for the FIN move the client's
  // sequence number by 8. Having closed already, the client answers the board's FIN with a bare
  // ACK.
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
    // The assignment is also the return value, so the first 128-byte segment is refused and the
    // resent copy gets through.
    if (!dropped && t.payload.size() == 128) return dropped = true;
    return false;
  };
  // collect() only stores segments, and accepting them is left to serve(). The board's data
  // therefore stays unacknowledged while the second client is served.
  ASSERT_TRUE(first.wait([&] { return first.collect().size() >= 3; }));
  HttpClient second = served(43001, "GET /\r\n");
  EXPECT_EQ(second.data(), page_with(1));
  // With the first 128 bytes refused, the 21 bytes and FIN behind them are out of order and
  // accept() ignores both. Only a resend can finish the page, hence the longer limit. It must
  // still show count 0, although the second page has since used 1.
  ASSERT_TRUE(first.serve(8.0, drop_first_data));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(first.data(), page_with(0));
  EXPECT_FALSE(first.reset());
}

TEST_F(Lightweb, OutOfOrderSegmentsAreDroppedAndThePageStillServed) {
  HttpClient c(s, 44000);
  ASSERT_TRUE(c.connect());
  // Full-frame segments ahead of the next expected byte, before the request.
  const std::string filler(1024, 'x');
  // Measured against the 1024-byte window, 1000 bytes starting 1 ahead end inside it, 600 ahead
  // they run over its end (600 to 1599), and 2000 ahead they lie wholly beyond it.
  for (std::uint32_t ahead : {1u, 600u, 2000u}) {
    // The segment is built by hand because send() would advance the client's sequence number, and
    // the real request must still start at the byte the board expects.
    net::Tcp t;
    t.src_port = c.port();
    t.dst_port = 80;
    t.seq = c.seq() + ahead;
    t.ack = c.ack();
    t.flags = Tcp::ack_flag | Tcp::psh;
    t.window = 8192;
    t.payload.assign(filler.begin(), filler.begin() + 1000);
    s.exchange(tcp_frame(t), 1, 0.02);
  }
  c.request("GET /\r\n");
  ASSERT_TRUE(c.serve());
  EXPECT_EQ(c.data(), page_with(0));
  // The largest echo needs the most buffer space, so buffers still held for the dropped segments
  // would show here.
  EXPECT_EQ(s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 1, 1, Bytes(1472, 3))).size(), 1u);
  EXPECT_EQ(served(44001, "GET /\r\n").data(), page_with(1));
}

TEST_F(Lightweb, SecondSegmentAfterTheCloseDrawsAReset) {
  HttpClient c(s, 44500);
  ASSERT_TRUE(c.connect());
  c.request("GET / HTTP/1.1\r\n");
  // Waiting with collect() alone leaves the page and its FIN unacknowledged when the second part
  // of the request goes out.
  ASSERT_TRUE(c.wait([&] { return c.collect().size() >= 3; }));
  c.request("Host: 10.159.245.156\r\n\r\n");
  ASSERT_TRUE(c.wait([&] {
    // reset() looks only at segments already collected, so new frames have to be fetched first.
    c.collect();
    return c.reset();
  }));
  EXPECT_EQ(c.collect().back().tcp.flags, Tcp::rst | Tcp::ack_flag);
  // The first page counts although its client never took it, so this one shows 1.
  EXPECT_EQ(served(44501, "GET /\r\n").data(), page_with(1));
}

// Malformed and hostile frames: none may stop the board, and it serves the page after.
TEST_F(Lightweb, MalformedFramesLeaveTheBoardServing) {
  auto ip_frame = [](net::Ipv4 ip) {
    ip.src = peer_ip;
    ip.dst = board_ip;
    return net::Ethernet{board_mac, peer_mac, net::type_ipv4, ip.build()}.build();
  };
  // The packet is returned before framing so that a row can still spoil its IP header. The fixed
  // port lets one reset at the end cover the connection these rows may open.
  auto tcp_packet = [](net::Tcp t) {
    t.src_port = 46000;
    t.dst_port = 80;
    net::Ipv4 ip;
    ip.protocol = net::proto_tcp;
    ip.src = peer_ip;
    ip.dst = board_ip;
    ip.payload = t.build(peer_ip, board_ip);
    return ip;
  };
  net::Tcp syn;
  syn.flags = Tcp::syn;
  syn.seq = 5;
  syn.window = 1000;
  std::vector<std::pair<const char*, Bytes>> rows;
  net::Ipv4 echo = *net::Ipv4::parse(net::Ethernet::parse(
                                         net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 9, 9, Bytes(64, 1)))
                                         ->payload);
  // 0 and 19 are below the 20-byte IP header, 20 leaves no ICMP header, 27 is one byte short of it
  // (20 + 8), and 200 exceeds the real 92 (20 + 8 + 64).
  for (std::uint16_t length : {0, 19, 20, 27, 200}) {
    net::Ipv4 ip = echo;
    ip.total_length = length;
    ip.checksum.reset();
    rows.push_back({"echo with a bad total length", ip_frame(ip)});
  }
  // The packet is really 40 bytes long: 20 leaves out the TCP header and 39 cuts its last byte.
  for (std::uint16_t length : {20, 39}) {
    net::Ipv4 ip = tcp_packet(syn);
    ip.total_length = length;
    rows.push_back({"TCP with a bad total length", ip_frame(ip)});
  }
  {
    net::Ipv4 ip = echo;
    ip.ihl = 4;
    rows.push_back({"header length 16", ip_frame(ip)});
    ip.ihl = 15;
    rows.push_back({"header length 60 past the packet", ip_frame(ip)});
    ip = echo;
    ip.version = 5;
    rows.push_back({"version 5", ip_frame(ip)});
    ip = echo;
    ip.checksum = 0x1234;
    rows.push_back({"bad header checksum", ip_frame(ip)});
    ip = echo;
    ip.flags = net::Ipv4::flag_mf;
    rows.push_back({"first fragment", ip_frame(ip)});
    ip.flags = 0;
    // The first fragment carries 72 bytes, less than this offset in any unit, so the gap between
    // the two is never filled.
    ip.fragment_offset = 100;
    rows.push_back({"last fragment", ip_frame(ip)});
  }
  // The offset counts 4-byte words and 5 is the least allowed; 15 claims a 60-byte header where 20
  // bytes are present.
  for (std::uint8_t offset : {0, 4, 15}) {
    net::Tcp t = syn;
    t.data_offset = offset;
    rows.push_back({"TCP data offset", ip_frame(tcp_packet(t))});
  }
  // The MSS option appears with lengths 0, 1, 8 and 3, where 4 is right, and then with the value
  // 0. The last two end on a kind byte without a length and claim 255 bytes out of 4. A parser
  // stepping by a length of 0 would never move on.
  for (Bytes options : {Bytes{2, 0, 0, 0}, Bytes{2, 1, 0, 0}, Bytes{2, 8, 0, 0}, Bytes{2, 3, 0, 0},
                        Bytes{2, 4, 0, 0}, Bytes{1, 1, 1, 2}, Bytes{8, 0xFF, 0, 0}}) {
    net::Tcp t = syn;
    t.options = options;
    rows.push_back({"TCP options", ip_frame(tcp_packet(t))});
  }
  {
    net::Tcp t = syn;
    t.checksum = 0x4321;
    rows.push_back({"bad TCP checksum", ip_frame(tcp_packet(t))});
    t = syn;
    t.flags = Tcp::syn | Tcp::urg;
    t.urgent = 5000;
    rows.push_back({"urgent pointer past the data", ip_frame(tcp_packet(t))});
  }
  rows.push_back({"runt", Bytes{0x00, 0x45, 0x56}});
  rows.push_back({"ARP truncated", net::Ethernet{net::broadcast, peer_mac, net::type_arp, Bytes(8, 0), 0}.build()});
  for (const auto& [what, frame] : rows) {
    SCOPED_TRACE(what);
    s.peer->send(frame);
    RunResult r = s.sim.run_for(0.02);
    // TimeUp means that the board ran the whole interval; any other outcome ends the test at the
    // frame named by the trace.
    ASSERT_EQ(r.outcome, Outcome::TimeUp) << r.message;
  }
  // Any half-open connection a SYN above made is reset by the peer, as a host would.
  net::Tcp rst;
  rst.src_port = 46000;
  rst.dst_port = 80;
  // The SYNs used sequence number 5 and a SYN takes one number, so 6 is the next one the board
  // expects.
  rst.seq = 6;
  rst.flags = Tcp::rst;
  s.peer->send(ip_frame(tcp_packet(rst)));
  s.sim.run_for(0.02);
  EXPECT_EQ(served(46001, "GET /\r\n").data(), page_with(0));
  EXPECT_EQ(s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 1, 1, Bytes(56, 3))).size(), 1u);
}

// A full-size echo reply waiting for the peer's address holds all six pool buffers; the
// ARP reply it waits for still gets in, and the echo reply leaves at once.
TEST(LightwebArp, FullSizeReplyWaitingForResolutionIsSentOnTheArpReply) {
  LightwebSession s;
  // Without the introduction the board has not been told the peer's hardware address and must ask
  // for it before it can reply.
  ASSERT_TRUE(s.start(false));
  auto arp_request_from_board = [&] {
    for (const auto& r : s.peer->received()) {
      auto arp = arp_of(r.bytes);
      if (arp && arp->op == net::Arp::request && arp->tpa == peer_ip && arp->spa == board_ip) return true;
    }
    return false;
  };
  Bytes data(1472, 0x11);
  s.peer->send(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 5, 1, data));
  ASSERT_TRUE(s.run_until(arp_request_from_board, 0.1));
  // The one frame is the board's ARP request; an echo reply sent too early would be a second.
  EXPECT_EQ(s.peer->received().size(), 1u) << "the reply waits";
  net::Arp reply;
  reply.op = net::Arp::reply;
  reply.sha = peer_mac;
  reply.spa = peer_ip;
  reply.tha = board_mac;
  reply.tpa = board_ip;
  auto frames = s.exchange(net::Ethernet{board_mac, peer_mac, net::type_arp, reply.build()}.build(), 1, 0.1);
  ASSERT_EQ(frames.size(), 1u);
  auto echo = echo_of(frames[0]);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->icmp.seq, 1);
  EXPECT_EQ(echo->icmp.data, data);
  EXPECT_EQ(echo->eth.dst, peer_mac);
}

}  // namespace
}  // namespace qn48sim
