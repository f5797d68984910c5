// The uIP engine natively, with a scripted application in place of hello-world:
// checksums, IP and ICMP input, the TCP state machine and timers, malformed packets.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "uip_host.h"

namespace {
// The value of uip_flags at each application call, in order. It is global, so tests that compare
// it clear it first.
std::vector<unsigned char> app_flags;
// The script for the application's next calls; empty means the application does nothing.
std::function<void()> app;
}  // namespace

extern "C" void hello_world_init(void) { uip_listen(htons(1000)); }
// The flags are logged before the script runs, because a script answers by overwriting uip_flags.
extern "C" void hello_world_appcall(void) {
  app_flags.push_back(uip_flags);
  if (app) app();
}

namespace uiptest {
namespace {

// RFC 1071 reference: the one's complement sum of big-endian words, folded.
std::uint16_t reference_sum(const Bytes& b, std::uint32_t sum = 0) {
  // An odd last byte counts as the high half of a word padded with zero, so {0x61} adds 0x6100.
  for (std::size_t i = 0; i < b.size(); i += 2) sum += b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// The results are the plain sum, not its complement. 0x8000 + 0x8000 carries out of 16 bits and
// folds back to 1, and an empty range returns the start value.
TEST(UipChecksum, ChksumOfBytes) {
  struct Case {
    Bytes bytes;
    std::uint16_t start, sum;
  } cases[] = {
      {{'a', 'b', 'c'}, 0, 0xC462}, {{'a'}, 0, 0x6100},       {{}, 0x1234, 0x1234},
      {{0xFF, 0xFF}, 0x0001, 0x0001}, {{0x80, 0x00, 0x80, 0x00}, 0, 0x0001}, {{0x12, 0x34, 0x56}, 0xFFFF, 0x6834},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chksum(c.start, c.bytes.data(), static_cast<unsigned short>(c.bytes.size())), c.sum);
  }
  // A fixed seed keeps a failure repeatable. The lengths run from 0 to 100, both odd and even.
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    Bytes b(rng() % 101);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    std::uint16_t s = chksum(0, b.data(), static_cast<unsigned short>(b.size()));
    std::uint16_t r = reference_sum(b);
    // Both are one's complement sums: 0 and 0xFFFF are the same number.
    EXPECT_TRUE(s == r || (s % 0xFFFF) == (r % 0xFFFF)) << n;
  }
}

// Summing a correct header or segment together with its stored checksum gives 0xFFFF. The sizes
// include no payload, odd lengths and a full 1012 bytes.
TEST(UipChecksum, RealSegmentsVerifyAndAreComputedAsTheReference) {
  reset_engine();
  std::mt19937 rng(11);
  for (std::size_t size : {0u, 1u, 7u, 100u, 1012u}) {
    net::Tcp t;
    t.src_port = 4000;
    t.dst_port = 1000;
    t.seq = rng();
    t.flags = net::Tcp::ack_flag;
    t.window = 512;
    t.payload.resize(size);
    for (auto& x : t.payload) x = static_cast<std::uint8_t>(rng());
    Bytes frame = tcp_frame(t);
    std::memcpy(uip_buf, frame.data(), frame.size());
    EXPECT_EQ(uip_ipchksum(), 0xFFFF) << size;
    EXPECT_EQ(uip_tcpchksum(), 0xFFFF) << size;
    // Offset 50 is 14 + 20 + 16, the TCP checksum field itself, so the damage works for an empty
    // payload too. The exact comparison below then runs on a sum other than 0xFFFF.
    uip_buf[50] ^= 0x10;
    EXPECT_NE(uip_tcpchksum(), 0xFFFF) << size;
    // The function's result, byte-swapped, is the reference sum of pseudo header and segment.
    Bytes pseudo(uip_buf + 26, uip_buf + 34);
    // The pseudo header: both addresses copied from the frame, a zero, protocol 6, and the segment
    // length of 20 header bytes plus the payload.
    pseudo.insert(pseudo.end(), {0, 6, static_cast<std::uint8_t>((20 + size) >> 8), static_cast<std::uint8_t>(20 + size)});
    std::uint16_t seg = reference_sum(Bytes(uip_buf + 34, uip_buf + 34 + 20 + size), reference_sum(pseudo));
    EXPECT_EQ(htons(uip_tcpchksum()), seg) << size;
  }
}

// The operand is four bytes with the highest first, and the sum is left in uip_acc32. The fixed
// cases carry through one, two or all bytes: 0xFFFFFFFF + 1 must wrap to 0.
TEST(UipChecksum, Add32) {
  struct Case {
    std::uint32_t a;
    std::uint16_t b;
  } cases[] = {{0x00FFFFFF, 1}, {0xFFFFFFFF, 1}, {0x0000FF00, 0x0100}, {0x12345678, 0xFFFF}, {0xFFFF0000, 0xFFFF}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) all.push_back({static_cast<std::uint32_t>(rng()), static_cast<std::uint16_t>(rng())});
  for (const Case& c : all) {
    unsigned char op[4] = {static_cast<unsigned char>(c.a >> 24), static_cast<unsigned char>(c.a >> 16),
                           static_cast<unsigned char>(c.a >> 8), static_cast<unsigned char>(c.a)};
    uip_add32(op, c.b);
    EXPECT_EQ(be32(uip_acc32), static_cast<std::uint32_t>(c.a + c.b)) << std::hex << c.a << " + " << c.b;
  }
}

// A valid request from the peer to the board. Callers spoil or replace a single field afterwards,
// so a drop can have only that cause.
net::Ipv4 echo_packet(const Bytes& data = Bytes(16, 0x5A), std::uint16_t id = 7, std::uint16_t seq = 1) {
  net::Icmp icmp;
  icmp.id = id;
  icmp.seq = seq;
  icmp.data = data;
  net::Ipv4 ip;
  ip.src = peer_ip;
  ip.dst = board_ip;
  ip.id = 0x1234;
  ip.payload = icmp.build();
  return ip;
}

// Turning type 8 into 0 takes 0x0800 off the sum, so the checksum has to rise by 0x0800. From
// 0xF7FF that reaches 0xFFFF, and from 0xF800 it carries out of 16 bits; the named rows sit on
// both sides of that edge.
TEST(UipIcmp, EchoRepliesVerifyWhateverTheRequestsChecksum) {
  struct Case {
    const char* what;
    std::uint16_t id, seq;
    Bytes data;
  } cases[] = {
      {"0xF7FE", 0, 1, {}},
      {"0xF7FF, all zero", 0, 0, {}},
      {"0xF7FF, -0 remainder", 0xFFFF, 0, {}},
      {"0xF800", 0xFFFE, 0, {}},
      {"0x0000", 0xF7FF, 0, {}},
      {"random", 0x4242, 0x99, {1, 2, 3, 4, 5}},
      {"random, 1000 bytes", 0x1357, 0x2468, Bytes(1000, 0xC3)},
  };
  for (const Case& c : cases) {
    reset_engine();
    net::Ipv4 ip = echo_packet(c.data, c.id, c.seq);
    Bytes reply = input(ip_frame(ip));
    ASSERT_FALSE(reply.empty()) << c.what;
    auto r = net::Ipv4::parse(reply);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->src, board_ip);
    EXPECT_EQ(r->dst, peer_ip);
    EXPECT_EQ(r->id, 0x1234);
    EXPECT_TRUE(r->checksum_ok);
    EXPECT_EQ(r->payload[0], 0) << c.what;
    // Summing the whole reply, checksum included, must give 0xFFFF, independently of how the
    // engine arrived at the value.
    EXPECT_EQ(reference_sum(r->payload), 0xFFFF) << c.what << " reply checksum "
                                                 << (r->payload[2] << 8 | r->payload[3]);
    EXPECT_EQ(uip_stat.icmp.sent, 1);
    EXPECT_EQ(uip_stat.ip.sent, 1);
  }
  std::mt19937 rng(5);
  for (int n = 0; n < 300; ++n) {
    reset_engine();
    Bytes data(rng() % 64);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    Bytes reply = input(ip_frame(echo_packet(data, static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()))));
    auto r = net::Ipv4::parse(reply);
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(reference_sum(r->payload), 0xFFFF) << n;
  }
  // The rows' request checksums are the ones they are named after.
  EXPECT_EQ(net::Icmp::parse(echo_packet({}, 0, 0).payload)->checksum, 0xF7FF);
  // Identifier 0xFFFF is the other one's complement zero: 0x0800 + 0xFFFF folds back to 0x0800, so
  // the checksum equals that of identifier 0.
  EXPECT_EQ(net::Icmp::parse(echo_packet({}, 0xFFFF, 0).payload)->checksum, 0xF7FF);
  EXPECT_EQ(net::Icmp::parse(echo_packet({}, 0, 1).payload)->checksum, 0xF7FE);
  EXPECT_EQ(net::Icmp::parse(echo_packet({}, 0xFFFE, 0).payload)->checksum, 0xF800);
  EXPECT_EQ(net::Icmp::parse(echo_packet({}, 0xF7FF, 0).payload)->checksum, 0x0000);
}

// `frame` and `counter` are functions so that each run builds a new packet and reads the counter
// as it stands at that moment.
struct Dropped {
  const char* what;
  std::function<Bytes()> frame;
  const char* message;  // "" for none
  std::function<unsigned short()> counter;
};

// A well-formed datagram, so the protocol number is the only reason to drop it.
Bytes udp_frame() {
  net::Udp u;
  u.src_port = 4000;
  u.dst_port = 7;
  net::Ipv4 ip;
  ip.protocol = net::proto_udp;
  ip.src = peer_ip;
  ip.dst = board_ip;
  ip.payload = u.build(peer_ip, board_ip);
  return ip_frame(ip);
}

// The default options announce an MSS of 1460. Passing {} leaves the header at 20 bytes.
net::Tcp syn(std::uint16_t port = 1000, Bytes options = {2, 4, 0x05, 0xB4}) {
  net::Tcp t;
  t.src_port = 4000;
  t.dst_port = port;
  t.seq = 0x10000000;
  t.flags = net::Tcp::syn;
  t.window = 8192;
  t.options = std::move(options);
  return t;
}

// A frame whose IP header is rewritten after building, the header checksum made right.
Bytes patched(Bytes frame, std::size_t at, Bytes bytes, bool fix_ip = true) {
  // `at` counts from the start of the Ethernet frame: 14 is the version and header length byte, 16
  // the total length.
  std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  if (fix_ip) {
    // The checksum field, 10 bytes into the IP header, must be zero while the new sum is taken.
    // Without the repair, a changed field could also be dropped for its checksum.
    frame[24] = frame[25] = 0;
    std::uint16_t c = net::checksum(frame.data() + 14, 20);
    frame[24] = static_cast<std::uint8_t>(c >> 8);
    frame[25] = static_cast<std::uint8_t>(c);
  }
  return frame;
}

// Built once, on the first call. The row whose total length exceeds the frame claims 149 bytes
// where 20 + 8 + 100 = 128 exist; it names the receive counter, which is expected to be 1 for
// every row, so its message is what tells it apart.
const std::vector<Dropped>& dropped() {
  static const std::vector<Dropped> rows = {
      {"header byte 0x46", [] { return patched(ip_frame(echo_packet()), 14, {0x46}); },
       "ip: invalid version or header length.", [] { return uip_stat.ip.vhlerr; }},
      {"header byte 0x55", [] { return patched(ip_frame(echo_packet()), 14, {0x55}); },
       "ip: invalid version or header length.", [] { return uip_stat.ip.vhlerr; }},
      {"total length beyond the frame", [] { return patched(ip_frame(echo_packet(Bytes(100, 1))), 16, {0, 149}); },
       "ip: packet shorter than reported in IP header.", [] { return uip_stat.ip.recv; }},
      {"total length 19", [] { return patched(ip_frame(echo_packet()), 16, {0, 19}); }, "ip: total length too short.",
       [] { return uip_stat.ip.hblenerr; }},
      {"total length 0", [] { return patched(ip_frame(echo_packet()), 16, {0, 0}); }, "ip: total length too short.",
       [] { return uip_stat.ip.hblenerr; }},
      {"ICMP total length 27", [] { return patched(ip_frame(echo_packet()), 16, {0, 27}); },
       "ip: total length too short.", [] { return uip_stat.ip.hblenerr; }},
      {"TCP total length 39", [] { return patched(tcp_frame(syn(1000, {})), 16, {0, 39}); },
       "ip: total length too short.", [] { return uip_stat.ip.hblenerr; }},
      {"TCP total length 20", [] { return patched(tcp_frame(syn(1000, {})), 16, {0, 20}); },
       "ip: total length too short.", [] { return uip_stat.ip.hblenerr; }},
      {"more fragments",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.flags = net::Ipv4::flag_mf;
         return ip_frame(ip);
       },
       "ip: fragment dropped.", [] { return uip_stat.ip.fragerr; }},
      {"fragment offset",
       [] {
         net::Ipv4 ip = echo_packet();
         // Offsets count in units of 8 bytes, so this is byte 1480. With the more-fragments flag
         // clear it looks like a last fragment, and the offset alone must be enough to drop it.
         ip.fragment_offset = 185;
         return ip_frame(ip);
       },
       "ip: fragment dropped.", [] { return uip_stat.ip.fragerr; }},
      {"subnet broadcast",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.dst = {10, 159, 245, 255};
         return ip_frame(ip);
       },
       "", [] { return uip_stat.ip.drop; }},
      {"another host",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.dst = {10, 159, 245, 157};
         return ip_frame(ip);
       },
       "", [] { return uip_stat.ip.drop; }},
      {"bad header checksum",
       [] {
         net::Ipv4 ip = echo_packet();
         ip.checksum = 0x1234;
         return ip_frame(ip);
       },
       "ip: bad checksum.", [] { return uip_stat.ip.chkerr; }},
      {"UDP", udp_frame, "ip: neither tcp nor icmp.", [] { return uip_stat.ip.protoerr; }},
      {"ICMP timestamp",
       [] {
         net::Ipv4 ip = echo_packet();
         net::Icmp t;
         // The message is valid and has a correct checksum, so only its type can be the reason for
         // the drop.
         t.type = net::Icmp::timestamp;
         t.data.assign(12, 0);
         ip.payload = t.build();
         return ip_frame(ip);
       },
       "icmp: not icmp echo.", [] { return uip_stat.icmp.typeerr; }},
      {"bad TCP checksum",
       [] {
         net::Tcp t = syn();
         t.checksum = 0x1234;
         return tcp_frame(t);
       },
       "tcp: bad checksum.", [] { return uip_stat.tcp.chkerr; }},
      {"TCP data offset 4",
       [] {
         net::Tcp t = syn(1000, {});
         // Four words are 16 bytes, less than the 20 of a TCP header.
         t.data_offset = 4;
         return tcp_frame(t);
       },
       "tcp: bad header length.", [] { return uip_stat.tcp.drop; }},
      {"TCP data offset 0",
       [] {
         net::Tcp t = syn(1000, {});
         t.data_offset = 0;
         return tcp_frame(t);
       },
       "tcp: bad header length.", [] { return uip_stat.tcp.drop; }},
      {"TCP data offset beyond the packet",
       [] {
         net::Tcp t = syn(1000, {2, 4, 1, 0});
         // Fifteen words claim 60 bytes, but the segment has only 24.
         t.data_offset = 15;
         return tcp_frame(t);
       },
       "tcp: bad header length.", [] { return uip_stat.tcp.drop; }},
  };
  return rows;
}

TEST(UipInput, MalformedPacketsAreDroppedAndCounted) {
  for (const Dropped& row : dropped()) {
    // Each packet is tried with two filler values, and the outcome must not depend on them.
    for (std::uint8_t filler : {0x00, 0xFF}) {
      reset_engine();
      const unsigned short before = row.counter();
      EXPECT_TRUE(input(row.frame(), filler).empty()) << row.what;
      EXPECT_EQ(row.counter(), before + 1) << row.what;
      if (*row.message) {
        // The whole log is compared, so a second message from a later stage fails the row as well.
        EXPECT_EQ(log, std::vector<std::string>{row.message}) << row.what;
      } else {
        EXPECT_TRUE(log.empty()) << row.what;
      }
      EXPECT_EQ(uip_stat.ip.recv, 1) << row.what;
      EXPECT_EQ(uip_flags, 0) << row.what;
    }
  }
  // Still answering.
  reset_engine();
  // After the last malformed packet and a reset, an ordinary echo request must still get its
  // reply.
  EXPECT_FALSE(input(ip_frame(echo_packet())).empty());
}

// `mss` is the value the connection must end up with, not the one in the option.
struct SynOptions {
  const char* what;
  Bytes options;
  std::uint16_t mss;
};

// An offer above 1012 is cut to 1012; a missing, zero or malformed one gives 536. Option parsing
// has to stop on a length of 0, which would not move it forward, and on options that run past the
// header.
TEST(UipTcp, SynAcceptedWithItsMss) {
  const SynOptions rows[] = {
      {"MSS 1460", {2, 4, 0x05, 0xB4}, 1012},
      {"MSS 536", {2, 4, 0x02, 0x18}, 536},
      {"MSS 100 behind NOPs and another option", {1, 1, 4, 2, 2, 4, 0, 100, 0, 0, 0, 0}, 100},
      {"no option", {}, 536},
      {"MSS 0", {2, 4, 0, 0}, 536},
      {"MSS with length 3", {2, 3, 0x01, 0x00}, 536},
      {"option length 0", {8, 0, 2, 4, 0, 100, 0, 0}, 536},
      {"option length 1 then end", {8, 1, 0, 0}, 536},
      {"option running past the options", {1, 1, 8, 40}, 536},
      {"MSS cut by the header's end", {1, 1, 1, 1, 1, 1, 2, 4}, 536},
      {"end of options first", {0, 0, 0, 0, 2, 4, 0, 100}, 536},
  };
  for (const SynOptions& row : rows) {
    for (std::uint8_t filler : {0x00, 0x64}) {
      reset_engine();
      // If the engine kept the slot's old values, the comparison would see 77.
      uip_conns[0].mss = uip_conns[0].initialmss = 77;  // a slot used before
      Bytes reply = input(tcp_frame(syn(1000, row.options)), filler);
      auto t = tcp_of(reply);
      ASSERT_TRUE(t) << row.what;
      EXPECT_TRUE(t->checksum_ok) << row.what;
      // 20 bytes of IP, 20 of TCP and 4 of options; what input() returns has no Ethernet header.
      EXPECT_EQ(reply.size(), 44u) << row.what;
      EXPECT_EQ(t->flags, net::Tcp::syn | net::Tcp::ack_flag) << row.what;
      // 3 * 256 + 244 = 1012, the board's own MSS and also the window it announces.
      EXPECT_EQ(t->options, (Bytes{2, 4, 3, 244})) << row.what;
      EXPECT_EQ(t->window, 1012) << row.what;
      EXPECT_EQ(t->ack, 0x10000001u) << row.what;
      EXPECT_EQ(t->src_port, 1000);
      EXPECT_EQ(t->dst_port, 4000);
      EXPECT_EQ(uip_conns[0].mss, row.mss) << row.what;
      EXPECT_EQ(uip_conns[0].initialmss, row.mss) << row.what;
      EXPECT_EQ(uip_conns[0].tcpstateflags, UIP_SYN_RCVD);
      // snd_nxt still holds the SYN-ACK's own number while that segment is unacknowledged.
      EXPECT_EQ(be32(uip_conns[0].snd_nxt), t->seq);
    }
  }
}

// A SYN to a port nobody listens on is answered with a reset whose sequence number is the incoming
// acknowledgement and which acknowledges the SYN as one byte.
TEST(UipTcp, SegmentsOfNoConnection) {
  reset_engine();
  net::Tcp s = syn(2000);
  s.ack = 0x55667788;
  auto t = tcp_of(input(tcp_frame(s)));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->flags, net::Tcp::rst | net::Tcp::ack_flag);
  EXPECT_EQ(t->seq, 0x55667788u);
  EXPECT_EQ(t->ack, 0x10000001u);
  EXPECT_EQ(t->src_port, 2000);
  EXPECT_EQ(t->dst_port, 4000);
  EXPECT_EQ(uip_stat.tcp.synrst, 1);
  EXPECT_EQ(uip_stat.tcp.rst, 1);

  net::Tcp r = syn(1000, {});
  // A reset must not be answered with a reset, or two hosts could keep sending them to each other.
  r.flags = net::Tcp::rst | net::Tcp::ack_flag;
  EXPECT_TRUE(input(tcp_frame(r)).empty());
  EXPECT_EQ(uip_stat.tcp.rst, 1);
  r.flags = net::Tcp::ack_flag;
  // The segment has no data, yet the reset acknowledges seq + 1, and 0xFFFFFFFF + 1 has to wrap to
  // 0.
  r.seq = 0xFFFFFFFF;
  t = tcp_of(input(tcp_frame(r)));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ack, 0u) << "the acknowledgement carries into every byte";
  EXPECT_EQ(uip_stat.tcp.rst, 2);
}

// A connection on port 1000 from `port`, established: the peer's next sequence number.
struct Peer {
  std::uint16_t port = 4000;
  std::uint32_t seq = 0x10000000;  // next to send
  std::uint32_t ack = 0;           // next expected from the board
  std::uint16_t window = 8192;

  // Builds without sending or moving any number, for tests that alter the segment before they pass
  // it to input().
  net::Tcp segment(std::uint8_t flags, Bytes data = {}) const {
    net::Tcp t;
    t.src_port = port;
    t.dst_port = 1000;
    t.seq = seq;
    t.ack = ack;
    t.flags = flags;
    t.window = window;
    t.payload = std::move(data);
    return t;
  }
  // Sends and moves `seq` on, whether or not the board accepted the segment. `ack` is left alone,
  // so a test decides itself what to acknowledge.
  Bytes send(std::uint8_t flags, Bytes data = {}) {
    Bytes out = input(tcp_frame(segment(flags, data)));
    // SYN and FIN each take one sequence number, like a byte of data.
    seq += static_cast<std::uint32_t>(data.size()) + ((flags & (net::Tcp::syn | net::Tcp::fin)) ? 1 : 0);
    return out;
  }
  // SYN, the SYN-ACK, and its acknowledgement.
  Bytes open(Bytes options = {2, 4, 0x05, 0xB4}) {
    net::Tcp s = segment(net::Tcp::syn);
    s.options = options;
    auto synack = tcp_of(input(tcp_frame(s)));
    seq++;
    // Without a SYN-ACK the handshake ends here and `ack` keeps its old value.
    if (!synack) return {};
    ack = synack->seq + 1;
    return send(net::Tcp::ack_flag);
  }
};

// Closed slots are skipped because they can still hold the port of an old connection. The result
// points into the engine's table, so a test can keep it and watch the slot become UIP_CLOSED.
struct uip_conn* slot_of(const Peer& p) {
  for (struct uip_conn& c : uip_conns)
    if (c.tcpstateflags != UIP_CLOSED && c.rport == htons(p.port)) return &c;
  return nullptr;
}

// Each test starts from a fresh engine, an empty call log and no script.
class UipConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine();
    app_flags.clear();
    app = nullptr;
  }
  // A script may capture a test's locals by reference, so it must not outlive the test.
  void TearDown() override { app = nullptr; }
  Peer peer;
};

TEST_F(UipConnection, OpenedThenClosedByThePeer) {
  peer.open();
  ASSERT_EQ(app_flags, std::vector<unsigned char>{UIP_CONNECTED});
  struct uip_conn* c = slot_of(peer);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tcpstateflags, UIP_ESTABLISHED);
  // The application is told of the close, and the board acknowledges and sends its own FIN in one
  // segment, so the connection goes straight to LAST-ACK.
  auto finack = tcp_of(peer.send(net::Tcp::fin | net::Tcp::ack_flag));
  ASSERT_TRUE(finack);
  EXPECT_EQ(finack->flags, net::Tcp::fin | net::Tcp::ack_flag);
  EXPECT_EQ(finack->ack, peer.seq);
  EXPECT_EQ(c->tcpstateflags, UIP_LAST_ACK);
  EXPECT_EQ(app_flags.back(), UIP_CLOSE);
  // The board's FIN takes one sequence number; acknowledging it frees the slot and brings the
  // second UIP_CLOSE call.
  peer.ack++;
  EXPECT_TRUE(peer.send(net::Tcp::ack_flag).empty());
  EXPECT_EQ(c->tcpstateflags, UIP_CLOSED);
  EXPECT_EQ(app_flags, (std::vector<unsigned char>{UIP_CONNECTED, UIP_CLOSE, UIP_CLOSE}));
}

// One row of the state machine: a connection brought to `from`, a segment, what follows.
struct Transition {
  const char* what;
  std::function<void(Peer&)> setup;
  std::uint8_t flags;
  // When set, the slot's outstanding length is added to the peer's acknowledgement number just
  // before sending.
  bool acks;  // the segment acknowledges what is outstanding
  unsigned char to;
  std::uint8_t sent;  // TCP flags of the reply, 0 for none
  std::vector<unsigned char> app;  // application calls by the segment
  // Installed after the setup, so it affects only the segment under test.
  std::function<void()> answer = nullptr;  // what the application does on the call
};

// Closes on every call until the script is replaced, which is why the setups clear it straight
// after use.
void app_closes() {
  app = [] { uip_flags = UIP_CLOSE; };
}

TEST_F(UipConnection, TransitionTable) {
  using T = net::Tcp;
  // Each setup leaves the peer's acknowledgement number at the board's first byte in flight.
  const auto syn_received = [](Peer& p) {
    // The handshake is done by hand because Peer::open would go on to acknowledge the SYN-ACK.
    auto synack = tcp_of(input(tcp_frame(p.segment(T::syn))));
    p.seq++;
    p.ack = synack->seq;
  };
  const auto established = [](Peer& p) { p.open(); };
  // The application can only close from within a call, so one byte of data is sent to cause one.
  // The FIN that results stays unacknowledged.
  const auto fin_wait_1 = [](Peer& p) {
    p.open();
    app_closes();
    p.send(T::ack_flag, {'x'});
    app = nullptr;
  };
  // Captures fin_wait_1 by reference, so the rows holding these setups must not outlive this
  // function.
  const auto fin_wait_2 = [&](Peer& p) {
    fin_wait_1(p);
    p.ack++;
    p.send(T::ack_flag);
  };
  const auto last_ack = [](Peer& p) { p.open(); p.send(T::fin | T::ack_flag); };
  const auto closing = [&](Peer& p) {
    fin_wait_1(p);
    p.send(T::fin | T::ack_flag);
  };
  const auto time_wait = [&](Peer& p) {
    fin_wait_2(p);
    p.send(T::fin | T::ack_flag);
  };
  // Stepping back by one gives the FIN its old number, as in a retransmission after a lost
  // acknowledgement.
  const auto fin_repeated = [&](Peer& p) {
    time_wait(p);
    p.seq--;
  };
  // In ESTABLISHED one reply carries both the acknowledgement and what the application chose: FIN,
  // reset or data. In FIN-WAIT-1 data is acknowledged, but the application is no longer called for
  // it.
  const Transition rows[] = {
      {"SYN-RECEIVED, ACK", syn_received, T::ack_flag, true, UIP_ESTABLISHED, 0, {UIP_CONNECTED}},
      {"SYN-RECEIVED, ACK with data", syn_received, T::ack_flag, true, UIP_ESTABLISHED, T::ack_flag,
       {UIP_CONNECTED | UIP_NEWDATA}},
      {"SYN-RECEIVED, other ACK", syn_received, T::ack_flag, false, UIP_SYN_RCVD, 0, {}},
      {"ESTABLISHED, FIN", established, T::fin | T::ack_flag, false, UIP_LAST_ACK, T::fin | T::ack_flag, {UIP_CLOSE}},
      {"ESTABLISHED, RST", established, T::rst, false, UIP_CLOSED, 0, {UIP_ABORT}},
      {"ESTABLISHED, data", established, T::ack_flag | T::psh, false, UIP_ESTABLISHED, T::ack_flag, {UIP_NEWDATA}},
      {"ESTABLISHED, data, the application closes", established, T::ack_flag | T::psh, false, UIP_FIN_WAIT_1,
       T::fin | T::ack_flag, {UIP_NEWDATA}, [] { uip_flags = UIP_CLOSE; }},
      {"ESTABLISHED, data, the application aborts", established, T::ack_flag | T::psh, false, UIP_CLOSED,
       T::rst | T::ack_flag, {UIP_NEWDATA}, [] { uip_flags = UIP_ABORT; }},
      {"ESTABLISHED, data, the application answers", established, T::ack_flag | T::psh, false, UIP_ESTABLISHED,
       T::ack_flag | T::psh, {UIP_NEWDATA}, [] { uip_send("ok", 2); }},
      {"FIN-WAIT-1, FIN with ACK", fin_wait_1, T::fin | T::ack_flag, true, UIP_TIME_WAIT, T::ack_flag, {UIP_CLOSE}},
      {"FIN-WAIT-1, FIN", fin_wait_1, T::fin | T::ack_flag, false, UIP_CLOSING, T::ack_flag, {UIP_CLOSE}},
      {"FIN-WAIT-1, ACK", fin_wait_1, T::ack_flag, true, UIP_FIN_WAIT_2, 0, {}},
      {"FIN-WAIT-1, data", fin_wait_1, T::ack_flag, false, UIP_FIN_WAIT_1, T::ack_flag, {}},
      {"FIN-WAIT-2, FIN", fin_wait_2, T::fin | T::ack_flag, false, UIP_TIME_WAIT, T::ack_flag, {UIP_CLOSE}},
      {"CLOSING, ACK", closing, T::ack_flag, true, UIP_TIME_WAIT, 0, {}},
      {"LAST-ACK, ACK", last_ack, T::ack_flag, true, UIP_CLOSED, 0, {UIP_CLOSE}},
      {"TIME-WAIT, FIN again", fin_repeated, T::fin | T::ack_flag, false, UIP_TIME_WAIT, T::ack_flag, {}},
      {"TIME-WAIT, RST", time_wait, T::rst, false, UIP_CLOSED, 0, {UIP_ABORT}},
  };
  for (const Transition& row : rows) {
    // All rows run in one test, so the engine and the log have to be reset by hand between them.
    SetUp();
    Peer p;
    row.setup(p);
    struct uip_conn* c = slot_of(p);
    ASSERT_TRUE(c) << row.what;
    app_flags.clear();
    app = row.answer;
    // A SYN or FIN in flight has length 1. Rows with `acks` unset leave it outstanding, which
    // separates CLOSING from TIME-WAIT.
    if (row.acks) p.ack += c->len;
    Bytes data;
    // The row's name decides whether the segment carries data, so renaming a row can change what
    // it tests.
    if (std::string(row.what).find("data") != std::string::npos) data = {'d', 'a'};
    Bytes reply = p.send(row.flags, data);
    EXPECT_EQ(c->tcpstateflags, row.to) << row.what;
    auto t = tcp_of(reply);
    EXPECT_EQ(t ? t->flags : 0, row.sent) << row.what;
    if (t) {
      // send() has already moved p.seq past the data and the FIN, so this proves that the board
      // acknowledged all of it.
      EXPECT_EQ(t->ack, p.seq) << row.what;
    }
    EXPECT_EQ(app_flags, row.app) << row.what;
    app = nullptr;
  }
}

TEST(UipEngine, ListenAndSendLimits) {
  reset_engine();
  // Adds UIP_LISTENPORTS - 1 ports. Together with port 1000 from hello_world_init the table is
  // then full.
  for (unsigned short port = 1; port < UIP_LISTENPORTS; ++port) uip_listen(htons(port));
  unsigned short before[UIP_LISTENPORTS];
  std::memcpy(before, uip_listenports, sizeof before);
  uip_listen(htons(9999));
  EXPECT_EQ(std::memcmp(before, uip_listenports, sizeof before), 0) << "a full table changes nothing";
  // 14 bytes of Ethernet, 20 of IP and 20 of TCP header precede the application's data.
  uip_sappdata = uip_buf + 54;
  uip_slen = 0;
  // Lengths of 0 and below are ignored and leave uip_slen as it was.
  uip_send("abc", 0);
  uip_send("abc", -1);
  EXPECT_EQ(uip_slen, 0);
  uip_send("abc", 3);
  EXPECT_EQ(uip_slen, 3);
  EXPECT_EQ(std::memcmp(uip_buf + 54, "abc", 3), 0);
}

TEST_F(UipConnection, OutOfOrderDataAndPartialAcknowledgements) {
  peer.open();
  struct uip_conn* c = slot_of(peer);
  net::Tcp late = peer.segment(net::Tcp::ack_flag, {'z'});
  // Leaves a gap of five bytes. The data is dropped without a call to the application, and the
  // reply repeats the number the board still expects.
  late.seq += 5;
  app_flags.clear();
  auto t = tcp_of(input(tcp_frame(late)));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->flags, net::Tcp::ack_flag);
  EXPECT_EQ(t->ack, peer.seq);
  EXPECT_TRUE(app_flags.empty());

  app = [] { uip_send("0123456789", 10); };
  peer.send(net::Tcp::ack_flag, {'a'});
  app = nullptr;
  EXPECT_EQ(c->len, 10);
  // Four of the ten bytes. The engine tracks one segment as a whole, so it stays entirely
  // outstanding until its last byte is acknowledged.
  peer.ack += 4;
  app_flags.clear();
  EXPECT_TRUE(peer.send(net::Tcp::ack_flag).empty());
  EXPECT_EQ(c->len, 10) << "a partial acknowledgement changes nothing";
  EXPECT_TRUE(app_flags.empty());
}

TEST_F(UipConnection, RetransmissionScheduleThenTimeOut) {
  peer.open();
  struct uip_conn* c = slot_of(peer);
  app = [] {
    // uIP keeps no copy of sent data: on UIP_REXMIT the application has to produce the same bytes
    // again.
    if (uip_flags & (UIP_NEWDATA | UIP_REXMIT)) uip_send("abc", 3);
  };
  ASSERT_EQ(tcp_of(peer.send(net::Tcp::ack_flag, {'a'}))->payload, (Bytes{'a', 'b', 'c'}));
  ASSERT_EQ(c->rto, 3);
  std::vector<int> rexmits;
  int timed_out = 0, reset_at = 0;
  // The bound lies a little beyond the expected end at 249, so a connection that does not time out
  // fails the test instead of hanging it.
  for (int tick_no = 1; tick_no <= 260 && !timed_out; ++tick_no) {
    app_flags.clear();
    for (const Bytes& sent : tick()) {
      auto t = tcp_of(sent);
      ASSERT_TRUE(t);
      if (t->flags & net::Tcp::rst) reset_at = tick_no;
      else EXPECT_EQ(t->payload, (Bytes{'a', 'b', 'c'}));
    }
    for (unsigned char f : app_flags) {
      if (f == UIP_REXMIT) rexmits.push_back(tick_no);
      if (f == UIP_TIMEDOUT) timed_out = tick_no;
    }
  }
  // The gaps are 4, 4, 7, 13, 25 and then 49 ticks: waits of 3, 3, 6, 12, 24 and 48, each plus
  // one. The wait doubles up to 48 and stays there, and one more wait after the eighth
  // retransmission ends the connection at 249.
  EXPECT_EQ(rexmits, (std::vector<int>{4, 8, 15, 28, 53, 102, 151, 200}));
  EXPECT_EQ(timed_out, 249);
  EXPECT_EQ(reset_at, 249);
  EXPECT_EQ(c->tcpstateflags, UIP_CLOSED);
  EXPECT_EQ(uip_stat.tcp.rexmit, 8);
}

// A half-open connection follows the same schedule but is given up sooner: the time-out at tick
// 102 sends a reset instead of a sixth SYN-ACK. The application hears UIP_TIMEDOUT although it was
// not told of a connection.
TEST_F(UipConnection, SynReceivedGivesUpAfterFiveRetransmissions) {
  input(tcp_frame(peer.segment(net::Tcp::syn)));
  std::vector<int> synacks;
  int reset_at = 0;
  for (int tick_no = 1; tick_no <= 120 && !reset_at; ++tick_no) {
    for (const Bytes& sent : tick()) {
      auto t = tcp_of(sent);
      if (t->flags == (net::Tcp::syn | net::Tcp::ack_flag)) synacks.push_back(tick_no);
      if (t->flags & net::Tcp::rst) reset_at = tick_no;
    }
  }
  EXPECT_EQ(synacks, (std::vector<int>{4, 8, 15, 28, 53}));
  EXPECT_EQ(reset_at, 102);
  EXPECT_EQ(app_flags, std::vector<unsigned char>{UIP_TIMEDOUT});
}

TEST_F(UipConnection, TimeWaitAndFinWait2EndAfter120Ticks) {
  for (bool peer_fin : {true, false}) {
    SetUp();
    Peer p;
    p.open();
    app_closes();
    p.send(net::Tcp::ack_flag, {'x'});
    app = nullptr;
    p.ack++;
    p.send(net::Tcp::ack_flag);
    // With the peer's FIN the connection is in TIME-WAIT, without it in FIN-WAIT-2; both must be
    // released, even if the peer stays silent.
    if (peer_fin) p.send(net::Tcp::fin | net::Tcp::ack_flag);
    struct uip_conn* c = slot_of(p);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tcpstateflags, peer_fin ? UIP_TIME_WAIT : UIP_FIN_WAIT_2);
    // Nothing may be sent while waiting, and the slot must survive tick 119; the next tick closes
    // it.
    for (int i = 0; i < 119; ++i) EXPECT_TRUE(tick().empty());
    EXPECT_NE(c->tcpstateflags, UIP_CLOSED);
    tick();
    EXPECT_EQ(c->tcpstateflags, UIP_CLOSED);
  }
}

TEST_F(UipConnection, FullTableAndTimeWaitTakeOver) {
  // Takes every slot with a connection from a port of its own.
  for (std::uint16_t i = 0; i < UIP_CONNS; ++i) {
    Peer p;
    p.port = static_cast<std::uint16_t>(5000 + i);
    p.open();
  }
  Peer late;
  late.port = 7000;
  // With no slot to take, the SYN is dropped without a reset, which leaves the peer free to try
  // again.
  EXPECT_TRUE(input(tcp_frame(late.segment(net::Tcp::syn))).empty());
  EXPECT_EQ(log, std::vector<std::string>{"tcp: found no unused connections."});
  EXPECT_EQ(uip_stat.tcp.syndrop, 1);
  // Slots 3 and 9 in TIME-WAIT, 9 the longer; then 20 free: a free slot comes first.
  uip_conns[3].tcpstateflags = uip_conns[9].tcpstateflags = UIP_TIME_WAIT;
  // The states and timers are written directly, which avoids running two connections through a
  // whole close.
  uip_conns[3].timer = 10;
  uip_conns[9].timer = 50;
  EXPECT_FALSE(input(tcp_frame(late.segment(net::Tcp::syn))).empty());
  // Among slots in TIME-WAIT the one with the higher timer is given up, so 9 goes before 3.
  EXPECT_EQ(uip_conns[9].rport, htons(7000));
  EXPECT_EQ(uip_conns[9].tcpstateflags, UIP_SYN_RCVD);
  uip_conns[20].tcpstateflags = UIP_CLOSED;
  late.port = 7001;
  EXPECT_FALSE(input(tcp_frame(late.segment(net::Tcp::syn))).empty());
  // Slot 3 is still in TIME-WAIT and comes earlier in the table, yet the closed slot 20 is taken.
  EXPECT_EQ(uip_conns[20].rport, htons(7001));
}

// One tick separates the two SYNs. The unsigned difference stays right even if the number wraps
// between them.
TEST_F(UipConnection, InitialSequenceNumberGrowsBy40PerTick) {
  auto first = tcp_of(input(tcp_frame(peer.segment(net::Tcp::syn))));
  tick();
  Peer other;
  other.port = 4001;
  auto second = tcp_of(input(tcp_frame(other.segment(net::Tcp::syn))));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->seq - first->seq, 40u);
}

TEST_F(UipConnection, UrgentPointerPastTheDataSkipsItAll) {
  peer.open();
  std::vector<Bytes> seen;
  // Copies what the application is shown, since uip_appdata points into a buffer that the next
  // packet overwrites.
  app = [&] {
    if (uip_flags & UIP_NEWDATA) seen.emplace_back(uip_appdata, uip_appdata + uip_len);
  };
  net::Tcp t = peer.segment(net::Tcp::ack_flag | net::Tcp::urg, {'a', 'b', 'c', 'd'});
  // The first two of the four bytes are urgent and skipped, so the application sees only "cd".
  t.urgent = 2;
  input(tcp_frame(t));
  t.seq += 4;
  // Far more than the four bytes present. The skip has to be limited to the data, or the remaining
  // length would go below zero.
  t.urgent = 9000;
  app_flags.clear();
  input(tcp_frame(t));
  net::Tcp next = peer.segment(net::Tcp::ack_flag, {'e'});
  // Accepted only if the board counted all four skipped bytes as received.
  next.seq = t.seq + 4;
  auto reply = tcp_of(input(tcp_frame(next)));
  EXPECT_EQ(seen, (std::vector<Bytes>{{'c', 'd'}, {'e'}})) << "the urgent bytes are skipped and acknowledged";
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ack, next.seq + 1);
}

TEST(UipArp, CacheRepliesAndRequests) {
  reset_engine();
  // Expire whatever earlier tests left.
  for (int i = 0; i < 256; ++i) uip_arp_timer();
  // Runs one frame through the ARP input and returns what is left to send, empty when there is no
  // answer. The fill pattern keeps bytes of an earlier frame from helping.
  auto arpin = [](const Bytes& frame) {
    std::memset(uip_buf, 0xA5, sizeof uip_buf);
    std::memcpy(uip_buf, frame.data(), frame.size());
    uip_len = static_cast<unsigned short>(frame.size());
    uip_arp_arpin();
    return Bytes(uip_buf, uip_buf + uip_len);
  };
  Bytes reply = arpin(net::arp_request(peer_mac, peer_ip, board_ip));
  // 14 bytes of Ethernet header and 28 of ARP.
  ASSERT_EQ(reply.size(), 42u);
  auto e = net::Ethernet::parse(reply);
  auto a = net::Arp::parse(e->payload);
  EXPECT_EQ(e->dst, peer_mac);
  EXPECT_EQ(e->src, board_mac);
  EXPECT_EQ(a->op, net::Arp::reply);
  EXPECT_EQ(a->sha, board_mac);
  EXPECT_EQ(a->spa, board_ip);
  EXPECT_EQ(a->tha, peer_mac);
  EXPECT_EQ(a->tpa, peer_ip);
  EXPECT_TRUE(arpin(net::arp_request(peer_mac, peer_ip, {10, 159, 245, 157})).empty());
  Bytes shorter = net::arp_request(peer_mac, peer_ip, board_ip);
  // One byte short of a complete ARP packet, so it must be ignored.
  shorter.resize(41);
  EXPECT_TRUE(arpin(shorter).empty());

  // An IP packet to `dst`: the Ethernet destination, or the target of the ARP request.
  auto out = [](const net::Ip4& dst) -> std::pair<net::Mac, std::optional<net::Ip4>> {
    net::Ipv4 ip = echo_packet();
    ip.src = board_ip;
    ip.dst = dst;
    Bytes packet = ip.build();
    std::memcpy(uip_buf + 14, packet.data(), packet.size());
    // The length passed in excludes the Ethernet header. uip_arp_out either adds the header for a
    // known host or replaces the packet with an ARP request, and the type field tells which.
    uip_len = static_cast<unsigned short>(packet.size());
    uip_arp_out();
    auto e = net::Ethernet::parse(Bytes(uip_buf, uip_buf + uip_len));
    if (e->type == net::type_arp) {
      EXPECT_EQ(uip_len, 42);
      return {e->dst, net::Arp::parse(e->payload)->tpa};
    }
    EXPECT_EQ(uip_len, packet.size() + 14);
    return {e->dst, std::nullopt};
  };
  // No reply was needed to learn the peer: its own request filled the entry.
  EXPECT_EQ(out(peer_ip).first, peer_mac);
  // Outside the subnet, so the request asks for the router's address, not for 8.8.8.8.
  auto routed = out({8, 8, 8, 8});
  EXPECT_EQ(routed.first, net::broadcast);
  EXPECT_EQ(routed.second, (net::Ip4{10, 159, 245, 157}));
  EXPECT_EQ(out({10, 159, 244, 9}).second, (net::Ip4{10, 159, 244, 9})) << "the other half of the /23";
  // A broadcast goes out at once, with no lookup and no request.
  auto bc = out({255, 255, 255, 255});
  EXPECT_EQ(bc.first, net::broadcast);
  EXPECT_FALSE(bc.second);

  // Eight more hosts answer in the same tick: the table is full, and the ninth replaces
  // entry 0 (the peer's), all ages being equal.
  auto learn = [&](std::uint8_t host) {
    net::Arp r;
    r.op = net::Arp::reply;
    r.sha = {2, 0, 0, 0, 1, host};
    r.spa = {10, 159, 245, host};
    r.tha = board_mac;
    r.tpa = board_ip;
    arpin(net::Ethernet{board_mac, r.sha, net::type_arp, r.build()}.build());
  };
  // Seven hosts, 10 to 16, which with the peer fill the eight entries without replacing one.
  for (std::uint8_t h = 10; h < 17; ++h) learn(h);
  EXPECT_EQ(out(peer_ip).first, peer_mac);
  learn(17);
  EXPECT_EQ(out(peer_ip).second, peer_ip) << "entry 0 replaced";
  EXPECT_EQ(out({10, 159, 245, 17}).first, (net::Mac{2, 0, 0, 0, 1, 17}));
  // The oldest replaced: entries 1 and 2 refreshed a tick later than the rest, then the
  // first of the oldest (entry 0) goes, and next the first after it (entry 3).
  uip_arp_timer();
  learn(10);
  learn(11);
  // At this tick entries 1 and 2 (hosts 10 and 11) are one tick old and the others two, so entry
  // 0, now host 17, is the first of the oldest.
  uip_arp_timer();
  learn(18);
  EXPECT_EQ(out({10, 159, 245, 17}).second, (net::Ip4{10, 159, 245, 17}));
  learn(19);
  EXPECT_EQ(out({10, 159, 245, 12}).second, (net::Ip4{10, 159, 245, 12}));
  // Only 17 and 12 were replaced; the refreshed, the untouched and the two new hosts must all
  // still resolve.
  for (std::uint8_t h : {10, 11, 13, 18, 19}) EXPECT_EQ(out({10, 159, 245, h}).first, (net::Mac{2, 0, 0, 0, 1, h}));
}

TEST(UipArp, EntriesExpireAt120TicksAcrossTheClocksWrap) {
  reset_engine();
  net::Arp r;
  r.op = net::Arp::reply;
  r.sha = {2, 0, 0, 0, 2, 1};
  r.spa = {10, 159, 245, 77};
  r.tha = board_mac;
  r.tpa = board_ip;
  const Bytes frame = net::Ethernet{board_mac, r.sha, net::type_arp, r.build()}.build();
  // Whether the address still resolves. A request has length 42, while the echo packet with its
  // header has 14 + 20 + 8 + 16 = 58, so the length alone decides.
  auto cached = [] {
    net::Ipv4 ip = echo_packet();
    ip.src = board_ip;
    ip.dst = {10, 159, 245, 77};
    Bytes packet = ip.build();
    std::memcpy(uip_buf + 14, packet.data(), packet.size());
    uip_len = static_cast<unsigned short>(packet.size());
    uip_arp_out();
    return uip_len != 42;
  };
  // The ARP clock is the module's own: an entry set at each of its 256 values, among them
  // 250 (expiring at 114 after the wrap), lives exactly 120 ticks.
  for (int phase = 0; phase < 256; ++phase) {
    std::memcpy(uip_buf, frame.data(), frame.size());
    uip_len = static_cast<unsigned short>(frame.size());
    uip_arp_arpin();
    for (int i = 0; i < 119; ++i) uip_arp_timer();
    ASSERT_TRUE(cached()) << phase;
    // The 120th tick since the entry was set is the one that removes it.
    uip_arp_timer();
    ASSERT_FALSE(cached()) << phase;
    // 119 + 1 + 137 = 257 ticks move the 8-bit clock on by one, so 256 rounds try every starting
    // value.
    for (int i = 0; i < 137; ++i) uip_arp_timer();  // 257 ticks a round: the next phase
  }
}

TEST(UipTimer, ExpiresAfterItsIntervalAcrossTheClocksWrap) {
  // The third start passes the largest signed value within the interval, and -300 passes zero:
  // -300 + 500 = 200.
  for (clock_time_t start : {0, 1000, 0x7FFFFF00, -300}) {
    now = start;
    struct timer t;
    timer_set(&t, 500);
    EXPECT_EQ(timer_expired(&t), 0) << start;
    // Added as unsigned because signed overflow is undefined in C++.
    now = static_cast<clock_time_t>(static_cast<unsigned>(start) + 499);
    EXPECT_EQ(timer_expired(&t), 0) << start;
    now = static_cast<clock_time_t>(static_cast<unsigned>(start) + 500);
    EXPECT_EQ(timer_expired(&t), 1) << start;
    // Moves the start on by the interval instead of to the present time, so a periodic timer does
    // not drift: the next expiry is at start + 1000.
    timer_reset(&t);
    EXPECT_EQ(timer_expired(&t), 0) << start;
    now = static_cast<clock_time_t>(static_cast<unsigned>(start) + 1700);
    EXPECT_EQ(timer_expired(&t), 1) << start;
    // The start moves from 500 to 1000, and 1000 + 500 already lies before 1700.
    timer_reset(&t);
    EXPECT_EQ(timer_expired(&t), 1) << "a late reset expires again at once";
  }
}

}  // namespace
}  // namespace uiptest
