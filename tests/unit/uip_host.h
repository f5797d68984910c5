// The uIP modules natively: host stand-ins for the program's uip_log and clock_time, and
// a harness that feeds frames built with the simulator's packet builders into uip_buf.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/net_packet.h"
#include "timer.h"
#include "uip.h"
#include "uip_arp.h"

namespace uiptest {

using qn48sim::net::Bytes;
namespace net = qn48sim::net;

// What uip_log printed, and the clock that clock_time reads.
extern std::vector<std::string> log;
extern clock_time_t now;

inline const net::Mac board_mac{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
inline const net::Ip4 board_ip{10, 159, 245, 156};
inline const net::Mac peer_mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const net::Ip4 peer_ip{10, 159, 245, 1};

inline uip_ipaddr_t ipaddr(const net::Ip4& a) {
  return {{static_cast<unsigned short>(a[0] | a[1] << 8), static_cast<unsigned short>(a[2] | a[3] << 8)}};
}

// The engine as microweb sets it up: every connection slot cleared, counters zero.
inline void reset_engine() {
  std::memset(uip_conns, 0, sizeof uip_conns);
  std::memset(&uip_stat, 0, sizeof uip_stat);
  uip_init();
  uip_hostaddr = ipaddr(board_ip);
  uip_draddr = ipaddr({10, 159, 245, 157});
  uip_netmask = ipaddr({255, 255, 254, 0});
  std::memcpy(uip_ethaddr.addr, board_mac.data(), 6);
  hello_world_init();
  log.clear();
}

inline Bytes ip_frame(const net::Ipv4& ip) {
  return net::Ethernet{board_mac, peer_mac, net::type_ipv4, ip.build()}.build();
}

// A TCP segment from the peer to the board in a frame.
inline Bytes tcp_frame(const net::Tcp& t, const net::Ip4& src = peer_ip) {
  net::Ipv4 ip;
  ip.protocol = net::proto_tcp;
  ip.src = src;
  ip.dst = board_ip;
  ip.payload = t.build(src, board_ip);
  return ip_frame(ip);
}

// The packet uip_process left in uip_buf (from the IP header), or nothing.
inline Bytes output() {
  if (uip_len == 0) return {};
  return Bytes(uip_buf + UIP_LLH_LEN, uip_buf + UIP_LLH_LEN + uip_len);
}

// `frame` received into uip_buf, whose bytes behind it hold `filler`.
inline Bytes input(const Bytes& frame, std::uint8_t filler = 0xA5) {
  std::memset(uip_buf, filler, sizeof uip_buf);
  std::memcpy(uip_buf, frame.data(), frame.size());
  uip_len = static_cast<unsigned short>(frame.size());
  uip_process(UIP_DATA);
  return output();
}

// One periodic tick of every connection: what each sent.
inline std::vector<Bytes> tick() {
  std::vector<Bytes> sent;
  for (struct uip_conn& c : uip_conns) {
    uip_conn = &c;
    uip_process(UIP_TIMER);
    if (uip_len > 0) sent.push_back(output());
  }
  return sent;
}

inline std::optional<net::Tcp> tcp_of(const Bytes& packet) {
  auto ip = net::Ipv4::parse(packet);
  if (!ip || ip->protocol != net::proto_tcp || !ip->checksum_ok) return std::nullopt;
  return net::Tcp::parse(ip->payload, ip->src, ip->dst);
}

inline std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace uiptest
