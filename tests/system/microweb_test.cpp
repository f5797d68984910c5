// microweb in the simulator with a scripted peer on the cable: the banner, ARP and ping
// through uIP, and the port 1000 dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
    // The exchange gives the board the peer's address. Its reply also enters the transmit
    // counters, which the statistics test allows for.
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
  // Memory is read by aligned words with the lowest byte first. Offset 25 from an aligned address
  // reads the word at 24 and shifts it right by 8.
  std::uint8_t byte(std::uint32_t at) { return static_cast<std::uint8_t>(s.word(at & ~3u) >> 8 * (at & 3)); }
  // States of the 40 connection slots (uip_conn records of 116 bytes, the state at 25).
  std::vector<int> states() {
    std::vector<int> out;
    const std::uint32_t table = s.symbol("uip_conns");
    // Slot 2, for example, has its state at 116 * 2 + 25 = 257 bytes from the start of the table.
    for (std::uint32_t i = 0; i < 40; ++i) out.push_back(byte(table + 116 * i + 25));
    return out;
  }
  bool all_free() {
    // State 0 marks a free slot; a connection in TIME-WAIT still counts as taken.
    for (int st : states())
      if (st != 0) return false;
    return true;
  }
  // The whole dialogue, closed by both sides, with `name` sent when the greeting came.
  void dialogue(TcpClient& c, const std::string& name) {
    // The board sends its FIN first and the client answers with its own, which leaves the board's
    // slot in TIME-WAIT. A failed ASSERT_ leaves only this helper, so callers check the stream
    // afterwards.
    c.connect();
    ASSERT_TRUE(run(c, [&] { return c.stream().size() >= greeting.size(); }));
    c.send(name);
    ASSERT_TRUE(run(c, [&] { return c.fin_received(); }));
    c.fin();
  }
  const std::string greeting = "Hello. What is your name?\n";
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
  // 0x8000 selects waveform mode, 0x4000 counting up to RC, and the low 4 the clock divided by
  // 1024.
  EXPECT_EQ(s.sim.peek(tc0 + 0x04), 0xC004u) << "MCK / 1024, waveform mode up to RC";
}

TEST_F(Microweb, AnswersArpAndPing) {
  auto replies = s.exchange(net::arp_request(peer_mac, peer_ip, board_ip));
  ASSERT_EQ(replies.size(), 1u);
  auto arp = arp_of(replies[0]);
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->sha, board_mac);
  EXPECT_EQ(arp->tpa, peer_ip);
  // 1024 is the largest echo answered: with 14 bytes of Ethernet, 20 of IP and 8 of ICMP header
  // the frame is 1066 bytes, the size the board reports as allocated.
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
  // One more byte makes the frame 1067, so it gets no reply, only the console line. The mark taken
  // before it keeps earlier output out of the comparison.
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
  // The stream keeps everything since the connection opened, so the answer is checked together
  // with the greeting before it.
  EXPECT_EQ(c.stream(), "Hello. What is your name?\nHello Bob\n");
  EXPECT_EQ(c.error(), "");
}

TEST_F(Microweb, NameSentEarlyIsKept) {
  // In the handshake's ACK; right behind it, before the greeting is acknowledged (as nc
  // does); and a long name before the greeting is acknowledged.
  struct Case {
    const char* what;
    std::string name, answer;
    bool in_handshake;
  } cases[] = {
      {"in the handshake's ACK", "Bob\n", "Hello Bob\n", true},
      {"before the greeting's acknowledgement", "Bob\n", "Hello Bob\n", false},
      {"15 letters before the acknowledgement", "ABCDEFGHIJKLMNO\n", "Hello ABCDEFGHIJ", false},
  };
  std::uint16_t port = 4100;
  for (const Case& k : cases) {
    // The board closes first and keeps each finished connection in TIME-WAIT, so every case needs
    // a new port.
    TcpClient c = client(port++);
    if (k.in_handshake) {
      c.connect(k.name);
    } else {
      // This has to come before connect(), or the greeting could be acknowledged before the name
      // is sent.
      c.auto_ack(false);
      c.connect();
      ASSERT_TRUE(run(c, [&] { return c.established(); }));
      c.send(k.name);
      ASSERT_TRUE(run(c, [&] { return c.stream().size() >= greeting.size(); })) << k.what;
      c.auto_ack(true);
      // The explicit ACK covers the greeting, which arrived while automatic ones were off.
      c.ack();
    }
    ASSERT_TRUE(run(c, [&] { return c.fin_received(); })) << k.what << ": " << c.stream();
    EXPECT_EQ(c.stream(), greeting + k.answer) << k.what;
    EXPECT_EQ(c.error(), "") << k.what;
    c.fin();
  }
}

TEST_F(Microweb, FifteenLettersAreCutToTen) {
  TcpClient c = client();
  dialogue(c, "ABCDEFGHIJKLMNO\n");
  // The answer ends without a newline: 16 bytes were sent, ten are echoed and the newline was the
  // last. "Bob\n" is short enough to keep its own.
  EXPECT_EQ(c.stream(), greeting + "Hello ABCDEFGHIJ");
}

TEST_F(Microweb, SmallMssAndWindowsGiveTheExactStream) {
  // MSS 10, then windows below it that change while the answer goes out.
  TcpClientConfig config;
  config.mss = 10;
  // The window is below the MSS and so sets the segment size at first: 7 bytes of the 26-byte
  // greeting at a time.
  config.window = 7;
  TcpClient c(*s.peer, config);
  c.connect();
  // 14 bytes are two full windows of 7, so the next change falls in the middle of the greeting.
  ASSERT_TRUE(run(c, [&] { return c.stream().size() >= 14; }));
  c.set_window(3);
  ASSERT_TRUE(run(c, [&] { return c.stream().size() >= greeting.size(); }));
  // The answer "Hello Bob\n" is 10 bytes long, one more than this window, so it cannot go out in
  // one piece.
  c.set_window(9);
  c.send("Bob\n");
  ASSERT_TRUE(run(c, [&] { return c.fin_received(); }));
  EXPECT_EQ(c.stream(), greeting + "Hello Bob\n");
  EXPECT_EQ(c.error(), "");
  for (const auto& seg : c.data_segments()) EXPECT_LE(seg.tcp.payload.size(), 10u);
}

TEST_F(Microweb, LostGreetingIsSentAgainAfterFourTicks) {
  TcpClient c = client();
  // This is set before connect() because the greeting follows straight after the handshake.
  c.lose_next(1);
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.stream() == greeting; }, 4.0));
  auto data = c.data_segments();
  // The lost copy is listed too, so the greeting appears twice, with the same bytes and the same
  // sequence number.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].tcp.payload, data[1].tcp.payload);
  EXPECT_EQ(data[0].tcp.seq, data[1].tcp.seq);
  // rto + 1 = 4 ticks of 500 ms (of the 0.8 % slow clock), the first one partial.
  const double gap = to_seconds(data[1].time - data[0].time);
  // Three whole ticks and part of a fourth lie between 1.5 and 2.0 s; the slow clock stretches the
  // upper end to about 2.02 s.
  EXPECT_GT(gap, 1.5);
  EXPECT_LT(gap, 2.1);
}

TEST_F(Microweb, NameWithFinGetsOnlyTheBoardsFin) {
  TcpClient c = client();
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.stream().size() >= greeting.size(); }));
  // The second argument puts the FIN in the same segment as the name.
  c.send("Bob\n", true);
  ASSERT_TRUE(run(c, [&] { return c.fin_received(); }));
  EXPECT_EQ(c.stream(), greeting) << "no CLOSE-WAIT: the answer is never sent";
  // The condition never holds, so this simply runs for 0.05 s, time for the client's last ACK to
  // reach the board.
  s.sim.run_until([] { return false; }, 0.05);
  EXPECT_TRUE(all_free()) << "LAST-ACK ended by the FIN's acknowledgement";
}

TEST_F(Microweb, FinInASegmentOfItsOwn) {
  // The name and then the FIN before the greeting is acknowledged (as nc -N sends them);
  // the FIN is repeated until the board takes it.
  TcpClient c = client();
  // The greeting must stay unacknowledged while both the name and the FIN arrive.
  c.auto_ack(false);
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.established(); }));
  c.send("Bob\n");
  c.fin();
  ASSERT_TRUE(run(c, [&] { return c.stream().size() >= greeting.size(); }));
  c.auto_ack(true);
  c.ack();
  // At most 20 waits of 0.3 s, 6 s in all. The second check keeps the client from repeating its
  // FIN once the board's has come.
  for (int i = 0; i < 20 && !c.fin_received(); ++i) {
    s.sim.run_until([&] { return c.fin_received(); }, 0.3);
    if (!c.fin_received()) c.repeat_fin();
  }
  ASSERT_TRUE(c.fin_received());
  // The board answers the repeated FIN at once from ESTABLISHED: what it had not yet sent
  // of the answer is lost with it.
  EXPECT_EQ(c.stream().substr(0, greeting.size() + 6), greeting + "Hello ");
  EXPECT_EQ(c.error(), "");
}

TEST_F(Microweb, ResetMidDialogueFreesTheSlot) {
  TcpClient c = client();
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.stream() == greeting; }));
  const std::size_t from = s.sim.console().size();
  c.rst();
  // Waiting for the log line makes sure that the reset has been handled before the slots are read.
  ASSERT_TRUE(s.run_until_console("-uIP- tcp: got reset, aborting connection.\n\r"));
  EXPECT_EQ(s.since(from), "-uIP- tcp: got reset, aborting connection.\n\r");
  EXPECT_TRUE(all_free());
  TcpClient again = client(4001);
  dialogue(again, "Al\n");
  EXPECT_EQ(again.stream(), greeting + "Hello Al\n");
}

TEST_F(Microweb, ZeroWindowHoldsTheSegmentUntilItOpens) {
  TcpClient c = client();
  // With the window set before connect(), the board learns of it in the handshake and has no room
  // for even the first byte.
  c.set_window(0);
  c.connect();
  // Three segments mean the greeting and at least two resends. Each carries the whole text, and
  // the client takes none of it while its window is closed.
  ASSERT_TRUE(run(c, [&] { return c.data_segments().size() >= 3; }, 10.0));
  EXPECT_EQ(c.stream(), "");
  for (const auto& seg : c.data_segments()) EXPECT_EQ(std::string(seg.tcp.payload.begin(), seg.tcp.payload.end()), greeting);
  c.set_window(8192);
  // The new window reaches the board only in a segment, so an ACK is sent to announce it. The long
  // limit leaves room for a wait until the next resend.
  c.ack();
  ASSERT_TRUE(run(c, [&] { return c.stream() == greeting; }, 15.0));
  c.send("Bob\n");
  ASSERT_TRUE(run(c, [&] { return c.fin_received(); }));
  EXPECT_EQ(c.stream(), greeting + "Hello Bob\n");
  EXPECT_EQ(c.error(), "");
}

TEST_F(Microweb, AnotherPortIsRefused) {
  TcpClientConfig config;
  config.board_port = 80;
  TcpClient c(*s.peer, config);
  c.connect();
  ASSERT_TRUE(run(c, [&] { return c.rst_received(); }, 0.2));
  // A SYN takes one sequence number, so the refusal acknowledges the client's first number plus
  // one.
  EXPECT_EQ(c.segments().back().tcp.ack, config.iss + 1);
}

TEST_F(Microweb, TimeWaitLastsSixtySeconds) {
  TcpClient c = client();
  dialogue(c, "Bob\n");
  // The client's FIN was only just sent; the board must receive it before the slot shows
  // TIME-WAIT.
  s.sim.run_until([] { return false; }, 0.05);
  std::vector<int> st = states();
  ASSERT_EQ(std::count(st.begin(), st.end(), 7), 1) << "TIME-WAIT";
  const double start = s.sim.seconds();
  ASSERT_TRUE(s.run_until([&] { return all_free(); }, 62.0));
  const double waited = s.sim.seconds() - start;
  // 60 s on a clock 0.8 % slow is about 60.5 s. Up to one tick and the 0.05 s already run come off
  // that, which keeps the wait inside both limits.
  EXPECT_GT(waited, 59.0);
  EXPECT_LT(waited, 61.0);
}

TEST_F(Microweb, StatisticsKeyPrintsAndClearsTheCounters) {
  for (std::uint16_t i = 0; i < 3; ++i)
    ASSERT_EQ(s.exchange(net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 1, i, Bytes(8, 0))).size(), 1u);
  const std::size_t from = s.sim.console().size();
  s.sim.type("x");
  ASSERT_TRUE(s.run_until_console(" .rx_bnas = 0\n\r"));
  const std::string block = s.since(from);
  // The ARP reply of the set-up and three echo replies.
  const std::string head = "=== EMAC Statistics ===\n\r .tx_packets = 4\n\r .tx_comp = 4\n\r .tx_errors = 0\n\r";
  EXPECT_EQ(block.substr(0, head.size()), head);
  EXPECT_NE(block.find(" .rx_ovrs = 0\n\r"), std::string::npos) << block;
  // Printing also clears: the counters are read from the board after the block has appeared.
  EXPECT_EQ(s.counters().tx_packets, 0u);
  EXPECT_GT(s.stack_room(), s.stack_used());
}

// uip_stat's counters by their offset in the record.
enum Counter : std::uint32_t {
  ip_drop = 0, ip_vhlerr = 6, ip_hblenerr = 8, ip_fragerr = 12, ip_chkerr = 14, ip_protoerr = 16,
  icmp_typeerr = 24, tcp_drop = 26, tcp_chkerr = 32
};

// The frame is a function, so it is built when its row runs. The message leaves out the "-uIP- "
// prefix, and each counter listed must rise by exactly one.
struct Malformed {
  const char* what;
  std::function<Bytes()> frame;
  const char* message;  // the uIP log line, "" for none
  std::vector<Counter> counted;
  bool synack = false;  // answered soundly with a SYN-ACK of MSS 536
};

Bytes ip_frame(const net::Ipv4& ip) { return net::Ethernet{board_mac, peer_mac, net::type_ipv4, ip.build()}.build(); }

// The packet is 44 bytes long: 20 of IP header, 8 of ICMP header and 16 of data. The rows choose
// their false lengths against these sizes.
net::Ipv4 echo_packet() {
  net::Icmp icmp;
  icmp.id = 7;
  icmp.data.assign(16, 0x5A);
  net::Ipv4 ip;
  ip.src = peer_ip;
  ip.dst = board_ip;
  ip.payload = icmp.build();
  return ip;
}

Bytes syn_frame(std::uint16_t port, const std::function<void(net::Tcp&, net::Ipv4&)>& change) {
  net::Tcp t;
  t.src_port = port;
  t.dst_port = 1000;
  t.seq = 1;
  t.flags = net::Tcp::syn;
  t.window = 4096;
  net::Ipv4 ip;
  ip.protocol = net::proto_tcp;
  ip.src = peer_ip;
  ip.dst = board_ip;
  // The change runs before the TCP part is built, so a row can alter either header, but a payload
  // it gave the IP packet would be overwritten.
  change(t, ip);
  ip.payload = t.build(peer_ip, board_ip);
  return ip_frame(ip);
}

// Lengths 19, 27 and 39 are each one byte short: of the IP header (20), of IP with ICMP (28) and
// of IP with TCP (40). 200 is more than the frame holds. The 0x46 row is a well-formed header of
// 24 bytes, which uIP refuses all the same.
const std::vector<Malformed>& malformed() {
  using T = net::Tcp;
  using I = net::Ipv4;
  // Bad TCP options do not refuse the connection: those rows expect a SYN-ACK, no log line and no
  // counter. Lengths 0 and 1 would stall or misplace a parser that steps by them, and 200 points
  // far past the four bytes given.
  static const std::vector<Malformed> rows = {
      {"IP total length 19", [] { I ip = echo_packet(); ip.total_length = 19; return ip_frame(ip); },
       "ip: total length too short.", {ip_drop, ip_hblenerr}},
      {"ICMP total length 27", [] { I ip = echo_packet(); ip.total_length = 27; return ip_frame(ip); },
       "ip: total length too short.", {ip_drop, ip_hblenerr}},
      {"TCP total length 39", [] { return syn_frame(5001, [](T&, I& ip) { ip.total_length = 39; }); },
       "ip: total length too short.", {ip_drop, ip_hblenerr}},
      {"total length beyond the frame", [] { I ip = echo_packet(); ip.total_length = 200; return ip_frame(ip); },
       "ip: packet shorter than reported in IP header.", {}},
      {"header byte 0x46", [] { I ip = echo_packet(); ip.options = {1, 1, 1, 0}; return ip_frame(ip); },
       "ip: invalid version or header length.", {ip_drop, ip_vhlerr}},
      {"fragment", [] { I ip = echo_packet(); ip.flags = I::flag_mf; return ip_frame(ip); }, "ip: fragment dropped.",
       {ip_drop, ip_fragerr}},
      {"bad IP checksum", [] { I ip = echo_packet(); ip.checksum = 1; return ip_frame(ip); }, "ip: bad checksum.",
       {ip_drop, ip_chkerr}},
      {"UDP", [] { I ip = echo_packet(); ip.protocol = net::proto_udp; return ip_frame(ip); },
       "ip: neither tcp nor icmp.", {ip_drop, ip_protoerr}},
      {"ICMP echo reply", [] { I ip = echo_packet(); ip.payload[0] = 0; return ip_frame(ip); }, "icmp: not icmp echo.",
       {icmp_typeerr}},
      {"bad TCP checksum", [] { return syn_frame(5002, [](T& t, I&) { t.checksum = 1; }); }, "tcp: bad checksum.",
       {tcp_drop, tcp_chkerr}},
      {"TCP data offset 4", [] { return syn_frame(5003, [](T& t, I&) { t.data_offset = 4; }); },
       "tcp: bad header length.", {tcp_drop}},
      {"TCP data offset beyond the packet", [] { return syn_frame(5004, [](T& t, I&) { t.data_offset = 15; }); },
       "tcp: bad header length.", {tcp_drop}},
      {"option length 0", [] { return syn_frame(5005, [](T& t, I&) { t.options = {8, 0, 2, 4, 0, 9, 0, 0}; }); }, "",
       {}, true},
      {"option length 1", [] { return syn_frame(5006, [](T& t, I&) { t.options = {8, 1, 2, 4, 0, 9, 0, 0}; }); }, "",
       {}, true},
      {"option running past the options", [] { return syn_frame(5007, [](T& t, I&) { t.options = {1, 1, 8, 200}; }); },
       "", {}, true},
      {"MSS option of length 3", [] { return syn_frame(5008, [](T& t, I&) { t.options = {2, 3, 0, 9}; }); }, "", {},
       true},
      {"MSS 0", [] { return syn_frame(5009, [](T& t, I&) { t.options = {2, 4, 0, 0}; }); }, "", {}, true},
  };
  return rows;
}

TEST_F(Microweb, MalformedFramesAreDroppedOrAnsweredSoundly) {
  const std::uint32_t stat = s.symbol("uip_stat");
  auto counter = [&](Counter c) { return s.half(stat + c); };
  for (const Malformed& row : malformed()) {
    std::vector<std::uint16_t> before;
    // The counters run on from row to row, so each row is measured against its own starting
    // values.
    for (Counter c : row.counted) before.push_back(counter(c));
    const std::size_t from = s.sim.console().size();
    auto replies = s.exchange(row.frame(), 1, 0.02);
    // An empty message means that the console must stay silent, not merely that no text is
    // checked.
    const std::string expected = *row.message ? std::string("-uIP- ") + row.message + "\n\r" : "";
    EXPECT_EQ(s.since(from), expected) << row.what;
    if (row.synack) {
      ASSERT_EQ(replies.size(), 1u) << row.what;
      auto ip = net::Ipv4::parse(net::Ethernet::parse(replies[0])->payload);
      auto t = net::Tcp::parse(ip->payload, ip->src, ip->dst);
      ASSERT_TRUE(t) << row.what;
      EXPECT_TRUE(t->checksum_ok) << row.what;
      EXPECT_EQ(t->flags, net::Tcp::syn | net::Tcp::ack_flag) << row.what;
      TcpClientConfig config;
      // The SYN-ACK's destination is the port the row used, so the reset is sent for that same
      // connection.
      config.port = t->dst_port;
      TcpClient reset(*s.peer, config);
      reset.rst();  // frees the slot again
      // The board must take the reset before the next row starts, and a line it logs for it then
      // falls before that row's console mark.
      s.sim.run_until([] { return false; }, 0.01);
    } else {
      // A dropped frame gets no answer at all, not even a reset.
      EXPECT_TRUE(replies.empty()) << row.what;
    }
    for (std::size_t i = 0; i < row.counted.size(); ++i)
      EXPECT_EQ(counter(row.counted[i]), before[i] + 1) << row.what << " counter at " << row.counted[i];
  }
  // After all the rows an ordinary dialogue must still work from start to end.
  TcpClient c = client();
  dialogue(c, "Bob\n");
  EXPECT_EQ(c.stream(), greeting + "Hello Bob\n");
}

}  // namespace
}  // namespace qn48sim
