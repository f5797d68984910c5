/*
 * Plays the remote end of one TCP connection, with sequence numbers, flags and acknowledgements
 * under the caller's control. Outgoing calls meet in transmit(), which wraps a segment in IPv4 and
 * Ethernet. Incoming frames pass through frame(), which answers ARP and filters, then segment(),
 * which logs and runs the handshake, then take(), which checks and joins the byte stream. snd_nxt
 * and rcv_nxt tie the two directions together; the first stream error is kept and later ones do
 * not replace it.
 */
#include "host/tcp_client.h"

namespace qn48sim {

TcpClient::TcpClient(EthPeer& peer, const TcpClientConfig& config) : state_(std::make_shared<State>()) {
  state_->peer = &peer;
  state_->config = config;
  state_->snd_nxt = config.iss;
  // The peer's callback may outlast this client, so it holds the state weakly and does nothing
  // once the client is gone.
  std::weak_ptr<State> weak = state_;
  peer.on_frame([weak](const EthPeer::Received& r) {
    if (auto s = weak.lock(); s && s->alive) s->frame(r);
  });
}

TcpClient::~TcpClient() { state_->alive = false; }

void TcpClient::connect(const std::string& with_ack) {
  State& s = *state_;
  s.with_ack = with_ack;
  net::Bytes options;
  // The maximum segment size option: kind 2, length 4, then the value high byte first, so 1460
  // gives 2, 4, 5, 180.
  if (s.config.mss) options = {2, 4, static_cast<std::uint8_t>(*s.config.mss >> 8), static_cast<std::uint8_t>(*s.config.mss)};
  s.syn_sent = true;
  s.snd_nxt = s.config.iss;
  s.transmit(net::Tcp::syn, "", options);
  // The SYN takes up one sequence number, so data starts at iss + 1.
  s.snd_nxt++;
}

void TcpClient::send(const std::string& data, bool fin) {
  State& s = *state_;
  std::uint8_t flags = net::Tcp::ack_flag;
  if (!data.empty()) flags |= net::Tcp::psh;
  if (fin) flags |= net::Tcp::fin;
  s.transmit(flags, data);
  // Advanced after the transmit, which reads it as the segment's start. Five bytes with a FIN move
  // it by 6.
  s.snd_nxt += static_cast<std::uint32_t>(data.size()) + (fin ? 1 : 0);
}

// The FIN sent before has already moved snd_nxt past itself; going back 1 repeats it at its own
// sequence number.
void TcpClient::repeat_fin() { state_->transmit(net::Tcp::fin | net::Tcp::ack_flag, "", {}, 1); }

void TcpClient::rst() { state_->transmit(net::Tcp::rst | net::Tcp::ack_flag); }

void TcpClient::ack() {
  // Brings the acknowledgement up to date even without auto_ack, where other segments repeat the
  // last number acknowledged.
  state_->acked = state_->rcv_nxt;
  state_->transmit(net::Tcp::ack_flag);
}

std::vector<TcpClient::Segment> TcpClient::data_segments() const {
  std::vector<Segment> out;
  for (const Segment& s : state_->segments)
    if (!s.tcp.payload.empty()) out.push_back(s);
  return out;
}

// A segment at snd_nxt - `back`.
void TcpClient::State::transmit(std::uint8_t flags, const std::string& data, const net::Bytes& options,
                                std::uint32_t back) {
  if (auto_ack) acked = rcv_nxt;
  net::Tcp t;
  t.src_port = config.port;
  t.dst_port = config.board_port;
  t.seq = snd_nxt - back;
  t.ack = (flags & net::Tcp::ack_flag) ? acked : 0;
  t.flags = flags;
  t.window = config.window;
  t.options = options;
  t.payload.assign(data.begin(), data.end());
  net::Ipv4 ip;
  ip.protocol = net::proto_tcp;
  ip.src = config.ip;
  ip.dst = config.board_ip;
  ip.payload = t.build(config.ip, config.board_ip);
  peer->send(net::Ethernet{config.board_mac, config.mac, net::type_ipv4, ip.build()}.build());
}

void TcpClient::State::frame(const EthPeer::Received& r) {
  auto e = net::Ethernet::parse(r.bytes);
  if (!e) return;
  if (e->type == net::type_arp) {
    if (auto a = net::Arp::parse(e->payload)) arp(*a);
    return;
  }
  if (e->type != net::type_ipv4) return;
  auto ip = net::Ipv4::parse(e->payload);
  if (!ip || ip->protocol != net::proto_tcp || ip->dst != config.ip) return;
  auto t = net::Tcp::parse(ip->payload, ip->src, ip->dst);
  if (!t || t->dst_port != config.port || t->src_port != config.board_port) return;
  // Dropped before the log, so a corrupt segment shows up in the error text and not among the
  // segments.
  if (!ip->checksum_ok || !t->checksum_ok) {
    if (error.empty()) error = "segment with a bad checksum";
    return;
  }
  segment(r.time, *t);
}

void TcpClient::State::arp(const net::Arp& a) {
  // The board must learn this MAC before it can address IPv4 frames here, so requests for the
  // client's own address are answered.
  if (a.op != net::Arp::request || a.tpa != config.ip) return;
  net::Arp reply;
  reply.op = net::Arp::reply;
  reply.sha = config.mac;
  reply.spa = config.ip;
  reply.tha = a.sha;
  reply.tpa = a.spa;
  peer->send(net::Ethernet{a.sha, config.mac, net::type_arp, reply.build()}.build());
}

void TcpClient::State::segment(Time at, const net::Tcp& t) {
  // Logged before any decision below, so lost, refused and repeated segments are in the list as
  // well.
  segments.push_back({at, t});
  if (t.flags & net::Tcp::ack_flag) board_ack = t.ack;
  if (t.flags & net::Tcp::rst) {
    rst = true;
    return;
  }
  if ((t.flags & net::Tcp::syn) && syn_sent && !established) {
    board_iss = t.seq;
    // The board's SYN also counts as one, so its first data byte is expected at t.seq + 1.
    rcv_nxt = acked = t.seq + 1;
    established = true;
    std::string data = with_ack;
    transmit(data.empty() ? net::Tcp::ack_flag : net::Tcp::ack_flag | net::Tcp::psh, data);
    snd_nxt += static_cast<std::uint32_t>(data.size());
    return;
  }
  if (!established) return;
  // A simulated loss: no acknowledgement goes out and rcv_nxt stays, so the board has to send the
  // bytes again.
  if (!t.payload.empty() && lose > 0) {
    lose--;
    return;
  }
  // A closed window refuses the data: the answer goes out even without auto_ack, and rcv_nxt has
  // not moved.
  if (config.window == 0 && !t.payload.empty()) {
    transmit(net::Tcp::ack_flag);
    return;
  }
  take(t);
  // Follows take(), so the acknowledgement covers the bytes just accepted; a repeated or skipping
  // segment is answered with the unchanged number.
  if (auto_ack && (!t.payload.empty() || (t.flags & net::Tcp::fin))) transmit(net::Tcp::ack_flag);
}

// The board's bytes into the stream: a retransmission must repeat what came before, and
// nothing may come after a gap.
void TcpClient::State::take(const net::Tcp& t) {
  // The signed difference survives wraparound: seq 0xFFFFFFFE against rcv_nxt 5 gives -7, seven
  // bytes already seen.
  const auto offset = static_cast<std::int32_t>(t.seq - rcv_nxt);
  if (offset > 0) {
    if (error.empty()) error = std::to_string(offset) + " bytes skipped at stream offset " + std::to_string(stream.size());
    return;
  }
  const std::size_t old = static_cast<std::size_t>(-offset);
  if (old > stream.size()) {
    if (error.empty()) error = "a segment from before the stream's start";
    return;
  }
  // With 10 bytes in the stream and a 6-byte segment starting 4 back, its first 4 bytes are
  // compared with offsets 6 to 9 and the last 2 are appended below.
  for (std::size_t i = 0; i < old && i < t.payload.size(); ++i) {
    const std::size_t at = stream.size() - old + i;
    if (static_cast<std::uint8_t>(stream[at]) != t.payload[i] && error.empty())
      error = "byte changed at stream offset " + std::to_string(at);
  }
  if (t.payload.size() > old) {
    stream.append(t.payload.begin() + static_cast<std::ptrdiff_t>(old), t.payload.end());
    rcv_nxt += static_cast<std::uint32_t>(t.payload.size() - old);
  }
  // The FIN counts as one sequence number, and the fin flag keeps a repeated one from being
  // counted again.
  if ((t.flags & net::Tcp::fin) && t.seq + t.payload.size() == rcv_nxt && !fin) {
    fin = true;
    rcv_nxt++;
  }
}

}  // namespace qn48sim
