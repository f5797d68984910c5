// pingecho in its three layouts with a scripted peer on the cable: the banner, ARP and
// echo replies, what it must not answer, floods that overrun the ring, the statistics key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "eth_session.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace eth;
using net::Bytes;

// Boots the pingecho image on a simulated board and plays the network peer against it. Each test
// starts from a fresh boot: SetUp loads the file named by the layout parameter, and a fatal
// failure there keeps the test body from running. The tests then pass frames built on the host to
// the session, and compare the replies it collects, the console text and the driver's counters and
// ring indexes with expected values. Where only new output matters, the console's length is noted
// before the stimulus and the text is read from there.
class Pingecho : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.load(std::string("pingecho-") + GetParam() + ".elf")) << s.sim.error();
    ASSERT_TRUE(s.boot());
  }
  // The data depends on the sequence number, so a reply holding another request's bytes does not
  // compare equal. With seq 56 it starts 56, 63, 70; the cast wraps the values at 256.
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
  // The head is one past the descriptor used last. Adding 7 modulo 8 steps back by one without
  // going below zero: head 0 gives 7. The mask leaves the low 12 bits, which hold the length.
  EXPECT_EQ(s.tx_descriptor((s.tx_head() + 7) % 8, 1) & 0xFFF, 60u);  // the padded request's length
  auto arp = arp_of(replies[0]);
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->op, net::Arp::reply);
  EXPECT_EQ(arp->sha, board_mac);
  EXPECT_EQ(arp->spa, board_ip);
  EXPECT_EQ(arp->tha, peer_mac);
  EXPECT_EQ(arp->tpa, peer_ip);
  EXPECT_EQ(net::Ethernet::parse(replies[0])->dst, peer_mac);

  // Frames are 42, 51, 98 and 1514 bytes before padding: two below the 60-byte minimum, one of
  // them with an odd length for the checksum, then an ordinary ping and the largest that fits an
  // untagged Ethernet frame.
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
    // Swapping source and destination leaves the one's complement sum as it was, and TTL and id
    // are kept, so the header checksum must equal the request's.
    EXPECT_EQ(*echo->ip.checksum, *sent->ip.checksum);
    EXPECT_EQ(replies[0].size(), std::max<std::size_t>(60, 14 + 28 + size));
    // ip_len + 14 bytes handed to EMAC_Send; the MAC pads to 60 on the wire.
    EXPECT_EQ(s.tx_descriptor((s.tx_head() + 7) % 8, 1) & 0xFFF, 14 + 28 + size) << size;
  }
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
}

TEST_P(Pingecho, StatisticsKeyPrintsAndRestartsTheCounters) {
  for (std::uint16_t i = 0; i < 3; ++i) ASSERT_EQ(s.exchange(ping(i, 56)).size(), 1u);
  // Taken before the key is typed, so that the block starts exactly at the statistics heading.
  const std::size_t from = s.sim.console().size();
  s.sim.type("x");
  ASSERT_TRUE(s.run_until_console(" .rx_bnas = 0\n\r"));
  // Every counter exact but rx_packets, which the interrupt routine also counts, once per
  // run that finds a reception indicated: 3 frames polled, at most 3 completions.
  const std::string block = s.since(from);
  const std::size_t at = block.find(" .rx_packets = ");
  ASSERT_NE(at, std::string::npos) << block;
  // 15 is the length of " .rx_packets = ". The conversion stops at the line end after the digits.
  const int rx_packets = std::atoi(block.c_str() + at + 15);
  EXPECT_GE(rx_packets, 3);
  EXPECT_LE(rx_packets, 6);
  // The parsed number is put back into the expected text, so one comparison still fixes the other
  // nine counters, their order and the absence of further lines.
  EXPECT_EQ(block, "=== EMAC Statistics ===\n\r .tx_packets = 3\n\r .tx_comp = 3\n\r .tx_errors = 0\n\r"
                   " .collisions = 0\n\r .tx_exausts = 0\n\r .tx_underruns = 0\n\r .rx_packets = " +
                       std::to_string(rx_packets) + "\n\r .rx_eof = 0\n\r .rx_ovrs = 0\n\r .rx_bnas = 0\n\r");
  // Read from the driver's memory after the printout, to show that the key cleared the counters
  // and did not just print them.
  EmacCounters c = s.counters();
  EXPECT_EQ(c.tx_packets, 0u);
  EXPECT_EQ(c.rx_packets, 0u);
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
}

// Console lines other than the driver's per-frame "packet" lines.
std::string messages(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\r", at);
    end = end == std::string::npos ? text.size() : end + 2;
    std::string line = text.substr(at, end - at);
    if (line.rfind("packet ", 0) != 0) out += line;
    at = end;
  }
  return out;
}

// The frame is a function so that it is built when its row is run; the text names the row in a
// failure.
struct Unanswered {
  const char* what;
  std::function<Bytes()> frame;
};

Bytes ip_frame(const net::Ipv4& ip, net::Mac dst = board_mac) {
  return net::Ethernet{dst, peer_mac, net::type_ipv4, ip.build()}.build();
}

// A well-formed packet for the board. The rows below change one property of it each, so that this
// property alone explains the missing answer.
net::Ipv4 echo_packet(std::size_t data_bytes = 16) {
  net::Icmp icmp;
  icmp.id = 7;
  icmp.seq = 1;
  icmp.data.assign(data_bytes, 0x5A);
  net::Ipv4 ip;
  ip.src = peer_ip;
  ip.dst = board_ip;
  ip.flags = net::Ipv4::flag_df;
  ip.payload = icmp.build();
  return ip;
}

const std::vector<Unanswered>& unanswered() {
  static const std::vector<Unanswered> rows = {
      {"ARP request for another address", [] { return net::arp_request(peer_mac, peer_ip, {10, 159, 245, 157}); }},
      {"ARP reply",
       [] {
         net::Arp a;
         a.op = net::Arp::reply;
         a.sha = peer_mac;
         a.spa = peer_ip;
         a.tha = board_mac;
         a.tpa = board_ip;
         return net::Ethernet{board_mac, peer_mac, net::type_arp, a.build()}.build();
       }},
      {"UDP",
       [] {
         net::Udp u;
         u.src_port = 4000;
         u.dst_port = 7;
         u.payload = {1, 2, 3};
         net::Ipv4 ip;
         ip.protocol = net::proto_udp;
         ip.src = peer_ip;
         ip.dst = board_ip;
         ip.payload = u.build(peer_ip, board_ip);
         return ip_frame(ip);
       }},
      {"ICMP timestamp",
       [] {
         net::Icmp t;
         t.type = net::Icmp::timestamp;
         t.data.assign(12, 0);
         net::Ipv4 ip = echo_packet();
         ip.payload = t.build();
         return ip_frame(ip);
       }},
      {"ip_len 27",
       [] {
         net::Ipv4 ip = echo_packet(0);
         // One less than the 28 bytes of a 20-byte IP header and an 8-byte ICMP header.
         ip.total_length = 27;
         return ip_frame(ip);
       }},
      {"ip_len + 14 beyond the frame",
       [] {
         net::Ipv4 ip = echo_packet(100);
         // The frame has 142 bytes and the length claims 143. With 100 data bytes it is above the
         // 60-byte minimum, so padding cannot supply the missing byte; with the default 16 it
         // could.
         ip.total_length = 20 + 8 + 100 + 1;
         return ip_frame(ip);
       }},
      {"broadcast ping",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.dst = {10, 159, 245, 255};
         return ip_frame(ip, net::broadcast);
       }},
      {"ping of another address",
       [] {
         net::Ipv4 ip = echo_packet();
         // Only the IP address differs. The Ethernet destination is still the board's, so the
         // frame gets past the MAC and the software has to reject it.
         ip.dst = {10, 159, 245, 157};
         return ip_frame(ip);
       }},
      {"more fragments",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.flags = net::Ipv4::flag_mf;
         return ip_frame(ip);
       }},
      {"fragment offset",
       [] {
         net::Ipv4 ip = echo_packet();
         // The header counts offsets in units of 8 bytes: 185 is 1480, where the second fragment
         // starts at an MTU of 1500.
         ip.fragment_offset = 185;
         return ip_frame(ip);
       }},
      {"header with options",
       [] {
         net::Ipv4 ip = echo_packet();
         // Three no-operation bytes and an end-of-list byte make the header 24 bytes long, still a
         // multiple of 4.
         ip.options = {1, 1, 1, 0};
         return ip_frame(ip);
       }},
      {"bad header checksum",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.checksum = 0x1234;
         return ip_frame(ip);
       }},
      {"bad ICMP checksum",
       [] {
         net::Ipv4 ip = echo_packet();
         net::Icmp icmp = *net::Icmp::parse(ip.payload);
         // Flipping one bit of the correct checksum makes it wrong whatever the packet holds.
         icmp.checksum = static_cast<std::uint16_t>(*icmp.checksum ^ 0x0100);
         ip.payload = icmp.build();
         return ip_frame(ip);
       }},
  };
  return rows;
}

TEST_P(Pingecho, LeavesUnansweredAndSilent) {
  for (const Unanswered& row : unanswered()) {
    const std::size_t from = s.sim.console().size();
    EXPECT_TRUE(s.exchange(row.frame(), 1, 0.01).empty()) << row.what;
    EXPECT_EQ(messages(s.since(from)), "") << row.what;
    // The driver's "packet" line proves that the frame arrived; without this check a frame lost on
    // the way would pass as properly ignored.
    EXPECT_NE(s.since(from).find("packet "), std::string::npos) << row.what << ": not received";
  }
  // Still answering.
  EXPECT_EQ(s.exchange(ping(1, 8)).size(), 1u);
}

TEST_P(Pingecho, ReportsOtherFrameTypes) {
  const std::size_t from = s.sim.console().size();
  EXPECT_TRUE(s.exchange(net::Ethernet{board_mac, peer_mac, net::type_ipv6, Bytes(40, 0)}.build(), 1, 0.01).empty());
  EXPECT_EQ(messages(s.since(from)), "=== Defalt pkt_format= 0x86DD===\n\r");
}

// After k answered pings and a statistics key, 20 more are all answered: the key leaves
// the transmitter where the ring's head is.
TEST_P(Pingecho, StatisticsKeyAtAnyRingPositionKeepsSending) {
  // Up to one full turn of the eight-descriptor ring is sent before the key, and the 20 pings
  // after it cross the ring's end at least twice.
  for (unsigned k = 0; k <= 8; ++k) {
    for (unsigned i = 0; i < k; ++i) ASSERT_EQ(s.exchange(ping(static_cast<std::uint16_t>(i), 8)).size(), 1u);
    s.sim.type("k");
    ASSERT_TRUE(s.run_until_console(" .rx_bnas = 0\n\r"));
    for (unsigned i = 0; i < 20; ++i)
      ASSERT_EQ(s.exchange(ping(static_cast<std::uint16_t>(100 + i), 8)).size(), 1u) << "k " << k << " ping " << i;
    EXPECT_EQ(s.sim.console().find("E: ICMP Send"), std::string::npos);
  }
}

// Bursts of full-size pings overrun the receive ring: every request is answered, lost in
// the MAC for want of a buffer, or refused by a full transmit ring with its message.
TEST_P(Pingecho, FloodInBurstsAccountsForEveryRequest) {
  // The totals run on from the boot, so the flood is measured as differences from here.
  const std::uint64_t dropped_before = s.emac->frames_dropped();
  const std::size_t from = s.sim.console().size(), replies_before = s.peer->received().size();
  unsigned sent = 0;
  for (unsigned burst = 0; burst < 3; ++burst) {
    for (unsigned i = 0; i < 30; ++i, ++sent) ASSERT_TRUE(s.peer->send(ping(static_cast<std::uint16_t>(sent), 1472)));
    // First the cable has to empty, then the board gets time to answer what it holds. Counting
    // earlier would leave requests that are in none of the three groups.
    ASSERT_TRUE(s.run_until([&] { return s.wire->queued() == 0; }, 1.0));
    s.sim.run_for(0.2);
  }
  const std::string text = s.since(from);
  unsigned refused = 0;
  for (std::size_t at = text.find("E: ICMP Send - 0x1\n\r"); at != std::string::npos;
       at = text.find("E: ICMP Send - 0x1\n\r", at + 1))
    ++refused;
  const std::size_t answered = s.peer->received().size() - replies_before;
  const std::uint64_t dropped = s.emac->frames_dropped() - dropped_before;
  EXPECT_GT(dropped, 0u);
  // 90 requests in all. One that vanished, or was counted twice, breaks the sum; the check above
  // makes sure that the burst really overran the ring.
  EXPECT_EQ(answered + dropped + refused, sent) << answered << " " << dropped << " " << refused;
  EXPECT_GT(s.counters().rx_bnas, 0u);
  EXPECT_EQ(s.exchange(ping(999, 56)).size(), 1u);
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
}

// Many pings wrap both rings many times; afterwards the MAC owns every receive
// descriptor and nothing is queued for sending.
TEST_P(Pingecho, RingsWrapWithoutLoss) {
  // Each ping waits for its reply before the next, so the rings turn without filling up: 200
  // replies are 25 turns of the transmit ring, with 56 to 255 data bytes.
  for (unsigned i = 0; i < 200; ++i) ASSERT_EQ(s.exchange(ping(static_cast<std::uint16_t>(i), 56 + i % 200)).size(), 1u) << i;
  s.sim.run_for(0.01);
  EXPECT_EQ(s.rx_free(), EthSession::rx_ring);
  EXPECT_EQ(s.tx_head(), s.tx_tail());
}

// Keys pressed during a flood of pings: the statistics and the replies never take the
// stacks into the zero area.
TEST_P(Pingecho, KeysDuringAFloodKeepTheStacksOutOfTheZeroArea) {
  // Nothing waits for replies here: 60 pings go out 0.4 ms apart with a key at every sixth, ten in
  // all, so that statistics and echoes overlap. Replies are not counted; only the stack use and a
  // final ping are checked.
  for (unsigned i = 0; i < 60; ++i) {
    s.peer->send(ping(static_cast<std::uint16_t>(i), 56 + 8 * (i % 10)));
    if (i % 6 == 0) s.sim.type("s");
    s.sim.run_for(0.0004);
  }
  s.sim.run_for(0.3);
  EXPECT_GT(s.stack_room(), s.stack_used()) << "stack used " << s.stack_used();
  RecordProperty("stack_bytes_used", static_cast<int>(s.stack_used()));
  EXPECT_EQ(s.exchange(ping(1000, 56)).size(), 1u);
}

// The values complete the image's file name, as in pingecho-sram.elf, and each test above runs
// once for each of them.
INSTANTIATE_TEST_SUITE_P(Layouts, Pingecho, ::testing::Values("sram", "sdram", "norflash"));

}  // namespace
}  // namespace qn48sim
