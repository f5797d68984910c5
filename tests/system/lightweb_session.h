// lightweb in the simulator with scripted TCP clients on the cable: the board booted and
// knowing the peer's address, clients that connect to port 80 from a port of their own,
// send requests and collect, acknowledge or drop the board's segments.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eth_session.h"

namespace qn48sim {

inline constexpr const char* lightweb_image = "lightweb-sdram.elf";
inline constexpr std::size_t page_bytes = 149;
inline constexpr std::size_t count_offset = 119;

// The page with `count` at its place.
inline std::string page_with(unsigned count) {
  std::string page =
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html> <head><title>lwIP test page</title>"
      "</head> <body> Small test page.#               </body> </html>";
  page.push_back('\0');
  const std::string digits = std::to_string(count);
  page.replace(count_offset, digits.size(), digits);
  return page;
}

// The board's frame as a TCP segment to the peer, when it is one.
struct BoardSegment {
  net::Ipv4 ip;
  net::Tcp tcp;
};
inline std::optional<BoardSegment> segment_of(const net::Bytes& frame) {
  auto e = net::Ethernet::parse(frame);
  if (!e || e->type != net::type_ipv4) return std::nullopt;
  auto ip = net::Ipv4::parse(e->payload);
  if (!ip || ip->protocol != net::proto_tcp) return std::nullopt;
  auto tcp = net::Tcp::parse(ip->payload, ip->src, ip->dst);
  if (!tcp) return std::nullopt;
  return BoardSegment{*ip, *tcp};
}

inline net::Bytes tcp_frame(const net::Tcp& tcp) {
  net::Ipv4 ip;
  ip.protocol = net::proto_tcp;
  ip.src = eth::peer_ip;
  ip.dst = eth::board_ip;
  ip.payload = tcp.build(eth::peer_ip, eth::board_ip);
  return net::Ethernet{eth::board_mac, eth::peer_mac, net::type_ipv4, ip.build()}.build();
}

// One TCP client of port 80. Segments from the board are collected in arrival order.
class HttpClient {
 public:
  HttpClient(EthSession& s, std::uint16_t port, std::uint32_t iss = 1000) : s_(s), port_(port), seq_(iss) {}

  // SYN (MSS 1460), the board's SYN-ACK, ACK; false when no SYN-ACK came.
  bool connect(std::uint16_t window = 8192) {
    window_ = window;
    net::Tcp syn = header(net::Tcp::syn);
    syn.options = {2, 4, 0x05, 0xB4};
    s_.peer->send(tcp_frame(syn));
    seq_++;
    if (!wait([&] { return !collect().empty(); })) return false;
    const net::Tcp& synack = segments_.front().tcp;
    if (synack.flags != (net::Tcp::syn | net::Tcp::ack_flag)) return false;
    ack_ = synack.seq + 1;
    processed_ = 1;
    send(net::Tcp::ack_flag);
    return true;
  }
  void send(std::uint8_t flags, const std::string& data = "") {
    net::Tcp t = header(flags);
    t.payload.assign(data.begin(), data.end());
    s_.peer->send(tcp_frame(t));
    seq_ += static_cast<std::uint32_t>(data.size()) + ((flags & net::Tcp::fin) ? 1 : 0);
  }
  // The request with ACK and PSH, and FIN too when asked.
  void request(const std::string& data, bool with_fin = false) {
    send(net::Tcp::ack_flag | net::Tcp::psh | (with_fin ? net::Tcp::fin : 0), data);
    closed_ = with_fin;
  }
  // Runs until the client has taken the board's FIN in order, or the board sent a
  // reset, acknowledging data and FIN as they come (all but the segments `drop`
  // refuses); false when neither came.
  bool serve(double seconds = 2.0, const std::function<bool(const net::Tcp&)>& drop = nullptr) {
    return wait(
        [&] {
          collect();
          for (; processed_ < segments_.size(); ++processed_) {
            const net::Tcp& t = segments_[processed_].tcp;
            if (drop && drop(t)) continue;
            accept(t);
          }
          return finished();
        },
        seconds);
  }
  bool finished() const { return board_fin_ || reset(); }
  bool reset() const {
    for (const BoardSegment& b : segments_)
      if (b.tcp.flags & net::Tcp::rst) return true;
    return false;
  }
  // The data the client took in order, as a string.
  const std::string& data() const { return data_; }
  // The board's segments to this client so far (the frames are read only once).
  const std::vector<BoardSegment>& collect() {
    const auto& frames = s_.peer->received();
    for (; read_ < frames.size(); ++read_) {
      auto b = segment_of(frames[read_].bytes);
      if (b && b->tcp.dst_port == port_ && b->tcp.src_port == 80) segments_.push_back(*b);
    }
    return segments_;
  }
  bool wait(const std::function<bool()>& done, double seconds = 2.0) {
    return s_.sim.run_until(done, seconds).outcome == Outcome::Condition;
  }
  std::uint16_t port() const { return port_; }
  std::uint32_t seq() const { return seq_; }
  std::uint32_t ack() const { return ack_; }

 private:
  net::Tcp header(std::uint8_t flags) const {
    net::Tcp t;
    t.src_port = port_;
    t.dst_port = 80;
    t.seq = seq_;
    t.ack = (flags & net::Tcp::ack_flag) ? ack_ : 0;
    t.flags = flags;
    t.window = window_;
    return t;
  }
  // Data in order is taken and acknowledged; the board's FIN is answered with the
  // client's own, as a client closes once it has read the page.
  void accept(const net::Tcp& t) {
    bool advanced = false;
    if (t.seq == ack_ && !t.payload.empty()) {
      data_.append(t.payload.begin(), t.payload.end());
      ack_ += static_cast<std::uint32_t>(t.payload.size());
      advanced = true;
    }
    if ((t.flags & net::Tcp::fin) && t.seq + t.payload.size() == ack_) {
      ack_++;
      board_fin_ = true;
      send(net::Tcp::ack_flag | (closed_ ? 0 : net::Tcp::fin));
      closed_ = true;
      return;
    }
    if (advanced) send(net::Tcp::ack_flag);
  }

  EthSession& s_;
  std::uint16_t port_;
  std::uint32_t seq_, ack_ = 0;
  std::uint16_t window_ = 8192;
  bool closed_ = false, board_fin_ = false;
  std::size_t processed_ = 0;
  std::size_t read_ = 0;
  std::vector<BoardSegment> segments_;
  std::string data_;
};

// The board up, its stack started, and unless asked otherwise the peer's address known to
// it (from the peer's ARP request), so that its first segments need no resolution.
class LightwebSession : public EthSession {
 public:
  ::testing::AssertionResult start(bool introduce = true) {
    if (!load(lightweb_image)) return ::testing::AssertionFailure() << sim.error();
    auto booted = boot("P: clock time initialize - TC0\n\r");
    if (!booted) return booted;
    sim.run_for(0.01);
    if (!introduce) return ::testing::AssertionSuccess();
    auto replies = exchange(net::arp_request(eth::peer_mac, eth::peer_ip, eth::board_ip));
    if (replies.size() != 1) return ::testing::AssertionFailure() << "no ARP reply";
    peer->clear();
    return ::testing::AssertionSuccess();
  }
};

}  // namespace qn48sim
