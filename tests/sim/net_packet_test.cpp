// The scripted peer's frame builders and parsers: checksums, every field settable, and
// parsers that report what was wrong.
#include <gtest/gtest.h>

#include "host/net_packet.h"

namespace qn48sim::net {
namespace {

const Mac host{0x02, 0, 0, 0, 0, 1};
const Mac board{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
const Ip4 host_ip{10, 159, 245, 1};
const Ip4 board_ip{10, 159, 245, 156};

// The words add up to 0x2DDF0; folding the carry gives 0xDDF2, and its complement is 0x220D.
TEST(NetChecksum, Rfc1071ExampleAndOddLengths) {
  const Bytes example{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(checksum(example), 0x220D);
  // An odd last byte counts as the high half of a word with a zero low half. The cast is needed
  // because ~ works on an int.
  EXPECT_EQ(checksum(Bytes{0xAB}), static_cast<std::uint16_t>(~0xAB00));
  EXPECT_EQ(checksum(Bytes{}), 0xFFFF);
  // Carries fold back in more than once.
  EXPECT_EQ(checksum(Bytes(40, 0xFF)), 0x0000);
}

TEST(NetEthernet, PadsToTheMinimumAndParsesBack) {
  Bytes frame = Ethernet{board, host, type_arp, Bytes{1, 2, 3}}.build();
  // 14 header bytes and 3 of payload are filled up to 60. The parser cannot tell padding from
  // data, so it returns 60 - 14 = 46 payload bytes.
  ASSERT_EQ(frame.size(), 60u);
  auto e = Ethernet::parse(frame);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dst, board);
  EXPECT_EQ(e->src, host);
  EXPECT_EQ(e->type, type_arp);
  EXPECT_EQ(e->payload.size(), 46u);
  Ethernet unpadded{board, host, type_ipv6, Bytes{9}};
  // Zero turns padding off, leaving 14 + 1 bytes.
  unpadded.pad_to = 0;
  EXPECT_EQ(unpadded.build().size(), 15u);
  // One byte less than the header is refused.
  EXPECT_FALSE(Ethernet::parse(Bytes(13, 0)));
}

TEST(NetArp, RequestFieldsRoundTrip) {
  auto e = Ethernet::parse(arp_request(host, host_ip, board_ip));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dst, broadcast);
  auto a = Arp::parse(e->payload);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hrd, 1);
  EXPECT_EQ(a->pro, type_ipv4);
  EXPECT_EQ(a->op, Arp::request);
  EXPECT_EQ(a->sha, host);
  EXPECT_EQ(a->spa, host_ip);
  // The target's hardware address is what the request asks for, so it is sent as zeros.
  EXPECT_EQ(a->tha, Mac{});
  EXPECT_EQ(a->tpa, board_ip);
  // An ARP body for Ethernet and IPv4 is 8 + 2 * 6 + 2 * 4 = 28 bytes, so 27 is one too few.
  EXPECT_FALSE(Arp::parse(Bytes(27, 0)));
}

// Header length, total length and checksum are worked out by build() when left unset, and written
// as given when set, even if they are wrong.
TEST(NetIpv4, ComputedAndGivenFields) {
  Ipv4 ip;
  ip.src = host_ip;
  ip.dst = board_ip;
  ip.id = 0x1234;
  ip.flags = Ipv4::flag_mf;
  // In units of 8 bytes, so 185 stands for byte 1480.
  ip.fragment_offset = 185;
  ip.options = {1, 1, 1, 0};  // NOP NOP NOP EOL
  ip.payload = {1, 2, 3};
  Bytes b = ip.build();
  // 20 header bytes, 4 of options and 3 of payload. The header is six 32-bit words, hence 0x46 in
  // the first byte.
  ASSERT_EQ(b.size(), 27u);
  EXPECT_EQ(b[0], 0x46);
  auto back = Ipv4::parse(b);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->checksum_ok);
  EXPECT_EQ(*back->total_length, 27);
  EXPECT_EQ(back->flags, Ipv4::flag_mf);
  EXPECT_EQ(back->fragment_offset, 185);
  EXPECT_EQ(back->options, ip.options);
  EXPECT_EQ(back->payload, ip.payload);

  ip.checksum = 0xBEEF;
  // The four option bytes are still sent, but a header of 5 words ends before them, so the parser
  // hands them over as payload: 4 + 3 = 7.
  ip.ihl = 5;
  ip.total_length = 100;
  b = ip.build();
  back = Ipv4::parse(b);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->checksum_ok);
  EXPECT_EQ(*back->checksum, 0xBEEF);
  EXPECT_EQ(*back->total_length, 100);  // as sent; the payload is what there is
  EXPECT_EQ(back->payload.size(), 7u);  // the options, then the three bytes
  // Four words are 16 bytes, less than the smallest IPv4 header, so parsing fails outright instead
  // of returning a result with a bad checksum.
  ip.ihl = 4;
  EXPECT_FALSE(Ipv4::parse(ip.build()));
}

TEST(NetIcmp, EchoRequestThroughEveryLayer) {
  Bytes data{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  auto e = Ethernet::parse(echo_request(host, board, host_ip, board_ip, 0x77, 3, data));
  ASSERT_TRUE(e);
  auto ip = Ipv4::parse(e->payload);
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->checksum_ok);
  EXPECT_EQ(ip->flags, Ipv4::flag_df);
  EXPECT_EQ(*ip->total_length, 20 + 8 + 9);
  auto icmp = Icmp::parse(ip->payload);
  ASSERT_TRUE(icmp);
  EXPECT_TRUE(icmp->checksum_ok);  // odd length: a zero pad byte in the sum
  EXPECT_EQ(icmp->type, Icmp::echo_request);
  EXPECT_EQ(icmp->id, 0x77);
  EXPECT_EQ(icmp->seq, 3);
  EXPECT_EQ(icmp->data, data);
  // A parsed message keeps its checksum as a given value and can be built again, so changing that
  // one field yields a message wrong only there.
  Icmp wrong = *icmp;
  wrong.checksum = static_cast<std::uint16_t>(*icmp->checksum + 1);
  EXPECT_FALSE(Icmp::parse(wrong.build())->checksum_ok);
}

TEST(NetTransport, UdpAndTcpPseudoHeaderChecksums) {
  Udp u;
  u.src_port = 5000;
  u.dst_port = 7;
  u.payload = {1, 2, 3, 4, 5};
  Bytes d = u.build(host_ip, board_ip);
  // The addresses are not in the datagram but are part of the sum, so parse() needs the same pair
  // that build() was given.
  auto back = Udp::parse(d, host_ip, board_ip);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->checksum_ok);
  EXPECT_EQ(*back->length, 13);
  EXPECT_FALSE(Udp::parse(d, host_ip, host_ip)->checksum_ok);  // other pseudo header

  Tcp t;
  t.src_port = 40000;
  t.dst_port = 1000;
  t.seq = 0x01020304;
  t.ack = 0xA0B0C0D0;
  t.flags = Tcp::syn | Tcp::ack_flag;
  t.window = 1024;
  t.options = {2, 4, 0x05, 0xB4};  // MSS 1460
  t.payload = {'h', 'i', '!'};
  Bytes s = t.build(host_ip, board_ip);
  auto seg = Tcp::parse(s, host_ip, board_ip);
  ASSERT_TRUE(seg);
  EXPECT_TRUE(seg->checksum_ok);
  // Five words of fixed header and one of options.
  EXPECT_EQ(*seg->data_offset, 6);
  EXPECT_EQ(seg->seq, t.seq);
  EXPECT_EQ(seg->ack, t.ack);
  EXPECT_EQ(seg->flags, t.flags);
  EXPECT_EQ(seg->options, t.options);
  EXPECT_EQ(seg->payload, t.payload);
  // A given zero is sent as it is; only an unset checksum is computed.
  t.checksum = 0;
  EXPECT_FALSE(Tcp::parse(t.build(host_ip, board_ip), host_ip, board_ip)->checksum_ok);
}

}  // namespace
}  // namespace qn48sim::net
