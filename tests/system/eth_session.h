// An Ethernet program in the simulator with a scripted peer on the board's cable: the
// board's addresses, run helpers, the peer's frames decoded, the MAC driver's rings and
// counters read by symbol, and the stacks' low-water mark.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board/dm9161.h"
#include "chip/emac.h"
#include "core/memory.h"
#include "core/simulation.h"
#include "host/eth_peer.h"
#include "host/eth_wire.h"
#include "host/net_packet.h"

namespace qn48sim {

namespace eth {
inline const net::Mac board_mac{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
inline const net::Ip4 board_ip{10, 159, 245, 156};
inline const net::Mac peer_mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const net::Ip4 peer_ip{10, 159, 245, 1};
}  // namespace eth

// The MAC driver's counters, in EmacStats order.
struct EmacCounters {
  std::uint32_t tx_packets, tx_comp, tx_errors, collisions, tx_exausts, tx_underruns, rx_packets, rx_eof,
      rx_ovrs, rx_bnas;
};

class EthSession {
 public:
  static constexpr std::uint32_t rx_ring = 16, tx_ring = 8;

  // Loads `image` with the PHY configured as given (before the run starts).
  bool load(const std::string& image, const Dm9161Config& phy_config = fast_phy()) {
    if (!sim.load(std::string(QN48_IMAGE_DIR) + "/" + image)) return false;
    phy = sim.machine().find<Dm9161>("phy");
    emac = sim.machine().find<Emac>("emac");
    wire = sim.machine().find<EthWire>("eth_wire");
    peer = sim.machine().find<EthPeer>("eth_peer");
    if (!phy || !emac || !wire || !peer) return false;
    phy->configure(phy_config);
    return true;
  }
  // A negotiation of 0.1 s keeps the tests short.
  static Dm9161Config fast_phy() {
    Dm9161Config c;
    c.aneg_delay = 0.1;
    return c;
  }

  ::testing::AssertionResult run_until(const std::function<bool()>& done, double seconds = 2.0) {
    RunResult r = sim.run_until(done, seconds);
    if (r.outcome == Outcome::Condition) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "outcome " << static_cast<int>(r.outcome) << " " << r.message
                                         << "\nconsole tail:\n" << tail();
  }
  ::testing::AssertionResult run_until_console(const std::string& text, double seconds = 3.0) {
    return run_until(sim.console_shows(text), seconds);
  }
  // The board up and waiting for frames: its console has shown `ready` (pingecho's last
  // start-up line by default).
  ::testing::AssertionResult boot(const std::string& ready = "Press a key for statistics\n\r") {
    return run_until_console(ready, 4.0);
  }
  // Sends `frame` and runs until the board has sent `replies` more frames, or `seconds`.
  std::vector<net::Bytes> exchange(const net::Bytes& frame, std::size_t replies = 1, double seconds = 0.05) {
    const std::size_t before = peer->received().size();
    peer->send(frame);
    sim.run_until([&] { return peer->received().size() >= before + replies; }, seconds);
    std::vector<net::Bytes> out;
    for (std::size_t i = before; i < peer->received().size(); ++i) out.push_back(peer->received()[i].bytes);
    return out;
  }

  std::string tail(std::size_t n = 600) const {
    const std::string& c = sim.console();
    return c.size() > n ? c.substr(c.size() - n) : c;
  }
  std::string since(std::size_t from) const { return sim.console().substr(from); }

  std::uint32_t symbol(const char* name) {
    auto a = sim.symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }
  std::uint32_t word(std::uint32_t at) { return sim.read_word(at).value_or(0xDEADBEEF); }
  std::uint16_t half(std::uint32_t at) {
    const std::uint32_t w = word(at & ~3u);
    return static_cast<std::uint16_t>(at & 2 ? w >> 16 : w);
  }

  // Ring state: rxTd {td[16], rxCb, idx}, txTd {td[8], txCb[8], wakeupCb, threshold, head, tail}.
  std::uint16_t rx_idx() { return half(symbol("rxTd") + rx_ring * 8 + 4); }
  std::uint16_t tx_head() { return half(symbol("txTd") + tx_ring * 8 + tx_ring * 4 + 4 + 2); }
  std::uint16_t tx_tail() { return half(symbol("txTd") + tx_ring * 8 + tx_ring * 4 + 4 + 4); }
  std::uint32_t rx_descriptor(unsigned i, unsigned w) { return word(symbol("rxTd") + 8 * i + 4 * w); }
  std::uint32_t tx_descriptor(unsigned i, unsigned w) { return word(symbol("txTd") + 8 * i + 4 * w); }
  // Receive descriptors the MAC may fill.
  unsigned rx_free() {
    unsigned n = 0;
    for (unsigned i = 0; i < rx_ring; ++i) n += (rx_descriptor(i, 0) & 1) == 0;
    return n;
  }
  EmacCounters counters() {
    EmacCounters c{};
    auto* p = reinterpret_cast<std::uint32_t*>(&c);
    const std::uint32_t at = symbol("EmacStatistics");
    for (unsigned i = 0; i < 10; ++i) p[i] = word(at + 4 * i);
    return c;
  }

  // Bytes of the stack area ever written: from the top `_sstack` down to the lowest word
  // that no longer holds the power-on pattern; and the room between it and what lies
  // below: the zero area, or at the top of SRAM bank 0 the code or the relocated sections.
  std::uint32_t stack_used() {
    const std::uint32_t top = symbol("_sstack"), bottom = stack_bottom();
    std::uint32_t low = top;
    for (std::uint32_t a = top - 4; a >= bottom && a < top; a -= 4)
      if (word(a) != Memory::power_on_pattern) low = a;
    return top - low;
  }
  std::uint32_t stack_room() { return symbol("_sstack") - stack_bottom(); }
  std::uint32_t stack_bottom() {
    const std::uint32_t top = symbol("_sstack");
    std::uint32_t bottom = 0;
    for (const char* end : {"_ezero", "_efixed0", "_epostrelocate", "_eprerelocate"}) {
      const std::optional<std::uint32_t> at = sim.symbol(end);
      if (at && *at < top && *at > bottom) bottom = *at;
    }
    return bottom;
  }

  Simulation sim;
  Dm9161* phy = nullptr;
  Emac* emac = nullptr;
  EthWire* wire = nullptr;
  EthPeer* peer = nullptr;
};

// The board's reply frames of one kind.
inline std::optional<net::Arp> arp_of(const net::Bytes& frame) {
  auto e = net::Ethernet::parse(frame);
  if (!e || e->type != net::type_arp) return std::nullopt;
  return net::Arp::parse(e->payload);
}

struct EchoReply {
  net::Ethernet eth;
  net::Ipv4 ip;
  net::Icmp icmp;
};
inline std::optional<EchoReply> echo_of(const net::Bytes& frame) {
  auto e = net::Ethernet::parse(frame);
  if (!e || e->type != net::type_ipv4) return std::nullopt;
  auto ip = net::Ipv4::parse(e->payload);
  if (!ip || ip->protocol != net::proto_icmp) return std::nullopt;
  auto icmp = net::Icmp::parse(ip->payload);
  if (!icmp) return std::nullopt;
  return EchoReply{*e, *ip, *icmp};
}

}  // namespace qn48sim
