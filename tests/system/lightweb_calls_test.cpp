// lightweb's network interface, tick, timers and page by symbol in the running image:
// lwIP's ARP table and packet-buffer pool read from memory, chains built in memory and
// handed to low_level_output, the tick and the timers moved across the 32-bit wrap.
#include <gtest/gtest.h>

#include "lightweb_session.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

using namespace eth;
using net::Bytes;

constexpr std::uint32_t scratch = 0x21000000;  // SDRAM above the image
constexpr std::uint32_t pbuf_raw = 0, pbuf_pool = 0x182;
constexpr std::uint32_t err_buf = 0xFFFFFFFE;  // -2
constexpr unsigned pool_buffers = 6;

class LightwebCalls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.start()); }
  std::uint32_t call(const char* f, const std::vector<std::uint32_t>& args = {}) {
    RunResult r;
    auto v = s.sim.call(f, args, 1.0, &r);
    EXPECT_TRUE(v) << f << ": " << r.message;
    return v.value_or(0xDEADBEEF);
  }
  // Free buffers of the pool: its free list walked in memory.
  unsigned pool_free() {
    unsigned n = 0;
    for (std::uint32_t m = s.word(s.symbol("memp_tab_PBUF_POOL")); m != 0 && n < 100; m = s.word(m)) n++;
    return n;
  }
  Bytes ping(std::uint16_t seq, std::size_t size = 56) {
    return net::echo_request(peer_mac, board_mac, peer_ip, board_ip, 3, seq, Bytes(size, 0x5A));
  }
  // A pbuf record at `at`: next, payload, tot_len, len, type, flags, ref, interface.
  void put_pbuf(std::uint32_t at, std::uint32_t next, std::uint32_t payload, std::uint16_t tot, std::uint16_t len) {
    s.sim.write_word(at, next);
    s.sim.write_word(at + 4, payload);
    s.sim.write_word(at + 8, static_cast<std::uint32_t>(len) << 16 | tot);
    s.sim.write_word(at + 12, 0x00010080);  // PBUF_RAM's type bits, ref 1
  }
  void put_bytes(std::uint32_t at, const Bytes& b) {
    for (std::size_t i = 0; i < b.size(); i += 4) {
      std::uint32_t w = 0;
      for (std::size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= static_cast<std::uint32_t>(b[i + k]) << (8 * k);
      s.sim.write_word(at + static_cast<std::uint32_t>(i), w);
    }
  }
  // Runs until the core is in main's loop itself, between its steps (not inside the
  // stack, the timers or the poll), where a call or a write races with nothing.
  bool at_main_loop() {
    const Symbol* f = s.sim.image().symbols.find("main");
    if (!f) return false;
    return s.run_until([&] {
      std::uint32_t pc = s.sim.machine().pc();
      return pc >= f->value && pc < f->value + f->size;
    });
  }
  LightwebSession s;
};

TEST_F(LightwebCalls, ArpRequestIsLearnedAndAnsweredThroughTheLinkOutput) {
  // start() sent one request: the peer is in the table, stable (state 2), by its MAC.
  const std::uint32_t entry = s.symbol("arp_table");
  EXPECT_EQ(s.word(entry + 4), 0x01F59F0Au);  // 10.159.245.1 in network order
  EXPECT_EQ(s.word(entry + 12), 0x00000002u);
  EXPECT_EQ(s.word(entry + 16) & 0xFFFF, 0x0100u);
  EXPECT_EQ(s.word(entry + 20) & 0xFF, 2u);
  auto replies = s.exchange(net::arp_request(peer_mac, peer_ip, board_ip));
  ASSERT_EQ(replies.size(), 1u);
  // lwIP's 42-byte reply went through low_level_output unpadded; the MAC pads it.
  EXPECT_EQ(s.tx_descriptor((s.tx_head() + 7) % 8, 1) & 0xFFF, 42u);
  EXPECT_EQ(replies[0].size(), 60u);
  ASSERT_TRUE(at_main_loop());  // the request's buffer is freed after the reply has left
  EXPECT_EQ(pool_free(), pool_buffers);
}

TEST_F(LightwebCalls, FramesOfOtherTypesAreFreed) {
  for (std::uint16_t type : {net::type_ipv6, std::uint16_t{0x88CC}, std::uint16_t{0x0000}}) {
    auto replies = s.exchange(net::Ethernet{board_mac, peer_mac, type, Bytes(200, 1)}.build());
    EXPECT_TRUE(replies.empty()) << type;
  }
  ASSERT_TRUE(at_main_loop());
  EXPECT_EQ(pool_free(), pool_buffers);
  EXPECT_EQ(s.exchange(ping(1)).size(), 1u);
}

TEST_F(LightwebCalls, FramesAreDroppedWhileThePoolIsHeldAndReceivedOnceFreed) {
  ASSERT_TRUE(at_main_loop());
  std::vector<std::uint32_t> held;
  for (unsigned i = 0; i < pool_buffers; ++i) held.push_back(call("pbuf_alloc", {pbuf_raw, 256, pbuf_pool}));
  EXPECT_EQ(call("pbuf_alloc", {pbuf_raw, 256, pbuf_pool}), 0u) << "the pool is empty";
  EXPECT_EQ(pool_free(), 0u);
  const std::uint16_t idx = s.rx_idx();
  for (std::uint16_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(s.exchange(ping(seq)).empty());
  EXPECT_NE(s.rx_idx(), idx) << "the frames were taken from the ring";
  EXPECT_EQ(s.rx_free(), EthSession::rx_ring);
  // ARP still gets in, from the heap: resolution never waits for the pool.
  EXPECT_EQ(s.exchange(net::arp_request(peer_mac, peer_ip, board_ip)).size(), 1u);
  ASSERT_TRUE(at_main_loop());
  for (std::uint32_t p : held) call("pbuf_free", {p});
  EXPECT_EQ(pool_free(), pool_buffers);
  auto replies = s.exchange(ping(4, 1472));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(echo_of(replies[0])->icmp.seq, 4);
}

TEST_F(LightwebCalls, ChainLeavesAsOneFrameInOrder) {
  Bytes frame = net::Ethernet{peer_mac, board_mac, 0x88B5, {}}.build();
  frame.resize(376);
  for (std::size_t i = 14; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  // Payloads at odd addresses: the copy must not depend on alignment.
  const std::uint32_t data = scratch + 0x1001;
  put_bytes(data - 1, Bytes(1, 0));
  Bytes shifted(1, 0);
  shifted.insert(shifted.end(), frame.begin(), frame.end());
  put_bytes(data - 1, shifted);
  put_pbuf(scratch, scratch + 16, data, 376, 100);
  put_pbuf(scratch + 16, scratch + 32, data + 100, 276, 256);
  put_pbuf(scratch + 32, 0, data + 356, 20, 20);
  ASSERT_TRUE(at_main_loop());
  const std::size_t before = s.peer->received().size();
  EXPECT_EQ(call("low_level_output", {0, scratch}), 0u);
  s.sim.run_until([&] { return s.peer->received().size() > before; }, 0.05);
  ASSERT_EQ(s.peer->received().size(), before + 1);
  EXPECT_EQ(s.peer->received().back().bytes, frame);

  // Over 1514 bytes: refused, nothing copied or sent.
  put_pbuf(scratch, scratch + 16, data, 1515, 1000);
  put_pbuf(scratch + 16, 0, data, 515, 515);
  const std::uint16_t head = s.tx_head();
  ASSERT_TRUE(at_main_loop());
  EXPECT_EQ(call("low_level_output", {0, scratch}), err_buf);
  EXPECT_EQ(s.tx_head(), head);
}

TEST_F(LightwebCalls, TickReadTwiceWithinAMillisecondAgrees) {
  ASSERT_TRUE(at_main_loop());
  const std::uint32_t a = call("sys_get_ms");
  const std::uint32_t b = call("sys_get_ms");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, s.word(s.symbol("clockTick")));
  const double t = s.sim.seconds();
  s.sim.run_for(0.1);
  EXPECT_NEAR(static_cast<double>(call("sys_get_ms") - a), (s.sim.seconds() - t) * 1000, 1.5);
}

TEST_F(LightwebCalls, TimersAdvanceByTheTrueElapsedTimeAcrossTheWrap) {
  const std::uint32_t table = s.symbol("timers_table"), tick = s.symbol("clockTick");
  const std::uint32_t start = 0xFFFFFFFA;  // 6 ms before the wrap
  ASSERT_TRUE(at_main_loop());
  s.sim.write_word(tick, start);
  s.sim.write_word(s.symbol("last_time"), start);
  for (unsigned i = 0; i < 3; ++i) s.sim.write_word(table + 12 * i, 0);
  // The fast timer reaches its interval of 250 ms without a call, and is called in the
  // millisecond after, keeping the remainder.
  ASSERT_TRUE(s.run_until([&] { return s.word(table) >= 250; }, 1.0));
  EXPECT_EQ(s.word(table), 250u);
  EXPECT_EQ(s.word(tick) - start, 250u);
  ASSERT_TRUE(s.run_until([&] { return s.word(table) != 250; }, 1.0));
  ASSERT_TRUE(at_main_loop());
  const std::uint32_t elapsed = s.word(tick) - start;
  EXPECT_EQ(elapsed, 251u);
  EXPECT_EQ(s.word(table), elapsed - 250);
  EXPECT_EQ(s.word(table + 12), elapsed) << "the slow timer has seen the same time";
  EXPECT_EQ(s.word(table + 24), elapsed);
}

TEST_F(LightwebCalls, CountOf1234FillsFourDigitsAndLeavesTheBlank) {
  s.sim.write_word(s.symbol("reqcount"), 1234);
  HttpClient c(s, 45000);
  ASSERT_TRUE(c.connect());
  c.request("GET /\r\n");
  ASSERT_TRUE(c.serve());
  ASSERT_EQ(c.data().size(), page_bytes);
  EXPECT_EQ(c.data().substr(117, 8), "# 1234  ");
  EXPECT_EQ(c.data(), page_with(1234));
  EXPECT_EQ(s.word(s.symbol("reqcount")), 1235u);
}

TEST_F(LightwebCalls, TwoKeysPrintTheStatisticsTwiceTheSecondCleared) {
  for (std::uint16_t seq = 1; seq <= 2; ++seq) ASSERT_EQ(s.exchange(ping(seq)).size(), 1u);
  const std::size_t from = s.sim.console().size();
  s.sim.type("ab");
  ASSERT_TRUE(s.run_until([&] {
    const std::string text = s.since(from);
    std::size_t n = 0;
    for (std::size_t at = text.find(" .rx_bnas"); at != std::string::npos; at = text.find(" .rx_bnas", at + 1)) n++;
    return n == 2 && text.size() > 0 && text.back() == '\r';
  }));
  const std::string text = s.since(from);
  const std::size_t second = text.find("=== EMAC Statistics ===", 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_TRUE(in_order(text.substr(0, second), {"=== EMAC Statistics ===\n\r", " .tx_packets = 3\n\r",
                                                " .rx_packets = "}));
  EXPECT_EQ(text.substr(0, second).find(" .rx_packets = 0\n\r"), std::string::npos) << text;
  EXPECT_TRUE(in_order(text.substr(second), {"=== EMAC Statistics ===\n\r", " .tx_packets = 0\n\r",
                                             " .tx_comp = 0\n\r", " .rx_packets = 0\n\r", " .rx_bnas = 0\n\r"}));
}

}  // namespace
}  // namespace qn48sim
