/*
 * Builds and parses Ethernet, ARP, IPv4, ICMP, UDP and TCP as byte vectors in network byte order.
 * The bytes from one layer's build() become the payload of the layer below, so a packet is made
 * from the inside out and parsed from the outside in. Optional lengths and checksums are computed
 * when unset and written as given when set, so a packet with wrong values can be made too. UDP and
 * TCP also take the IP addresses, which their checksums cover.
 */
#include "host/net_packet.h"

#include <algorithm>

namespace qn48sim::net {

namespace {

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}
template <std::size_t N>
void put(Bytes& b, const std::array<std::uint8_t, N>& a) {
  b.insert(b.end(), a.begin(), a.end());
}
void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Overwrites two bytes that must already exist; used for checksums, which can be computed only
// once the other bytes are in place.
void store16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Has no bounds check of its own: each parse() tests the size before it reads.
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}
template <std::size_t N>
std::array<std::uint8_t, N> get(const Bytes& b, std::size_t at) {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = b[at + i];
  return a;
}
Bytes tail(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The sum of the pseudo header of UDP and TCP.
std::uint32_t pseudo_sum(const Ip4& src, const Ip4& dst, std::uint8_t protocol, std::size_t length) {
  std::uint32_t sum = sum16(src.data(), src.size());
  sum = sum16(dst.data(), dst.size(), sum);
  return sum + protocol + static_cast<std::uint32_t>(length);
}

// A transport segment's checksum at `at`: the given one, or the computed one.
void finish_checksum(Bytes& b, std::size_t at, std::optional<std::uint16_t> given, std::uint32_t sum) {
  store16(b, at, given ? *given : checksum(b.data(), b.size(), sum));
}

}  // namespace

// Adds big-endian 16-bit words without folding the carries. An odd last byte counts as the high
// half of a word, so 01 02 03 gives 0x0102 + 0x0300 = 0x0402. When sums are chained, only the last
// piece may have an odd length, or the bytes after it would land in the wrong halves.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  return sum;
}

// Folds the carries back into the low 16 bits until none is left, then inverts: 0x1FFFE becomes
// 0xFFFE + 1 = 0xFFFF, and the result is 0. Data that already holds its correct checksum gives 0
// in this way, which is what the parsers test.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n, std::uint32_t sum) {
  sum = sum16(p, n, sum);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

Bytes Ethernet::build() const {
  Bytes b;
  put(b, dst);
  put(b, src);
  put16(b, type);
  put(b, payload);
  if (b.size() < pad_to) b.resize(pad_to, 0);
  return b;
}

std::optional<Ethernet> Ethernet::parse(const Bytes& f) {
  if (f.size() < 14) return std::nullopt;
  Ethernet e;
  e.dst = get<6>(f, 0);
  e.src = get<6>(f, 6);
  e.type = get16(f, 12);
  e.payload = tail(f, 14, f.size() - 14);
  // Padding cannot be told from data at this layer, so it stays in the payload; with no further
  // padding, build() gives the same bytes again.
  e.pad_to = 0;
  return e;
}

Bytes Arp::build() const {
  Bytes b;
  put16(b, hrd);
  put16(b, pro);
  b.push_back(hln);
  b.push_back(pln);
  put16(b, op);
  put(b, sha);
  put(b, spa);
  put(b, tha);
  put(b, tpa);
  return b;
}

std::optional<Arp> Arp::parse(const Bytes& p) {
  // The size and offsets fit 6-byte hardware and 4-byte protocol addresses; hln and pln are stored
  // but do not move the fields.
  if (p.size() < 28) return std::nullopt;
  Arp a;
  a.hrd = get16(p, 0);
  a.pro = get16(p, 2);
  a.hln = p[4];
  a.pln = p[5];
  a.op = get16(p, 6);
  a.sha = get<6>(p, 8);
  a.spa = get<4>(p, 14);
  a.tha = get<6>(p, 18);
  a.tpa = get<4>(p, 24);
  return a;
}

Bytes Ipv4::build() const {
  const std::size_t header = 20 + options.size();
  // Counted in 32-bit words: 4 bytes of options make 24 bytes, so 6. The options need a length
  // that is a multiple of 4, as the division drops a remainder.
  const std::uint8_t words = ihl ? *ihl : static_cast<std::uint8_t>(header / 4);
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(version << 4 | (words & 0xF)));
  b.push_back(tos);
  put16(b, total_length ? *total_length : static_cast<std::uint16_t>(header + payload.size()));
  put16(b, id);
  put16(b, static_cast<std::uint16_t>((flags & 7) << 13 | (fragment_offset & 0x1FFF)));
  b.push_back(ttl);
  b.push_back(protocol);
  put16(b, 0);
  put(b, src);
  put(b, dst);
  put(b, options);
  // Computed while the buffer holds just the header, because the IPv4 checksum leaves out the
  // payload.
  store16(b, 10, checksum ? *checksum : net::checksum(b.data(), b.size()));
  put(b, payload);
  return b;
}

std::optional<Ipv4> Ipv4::parse(const Bytes& p) {
  if (p.size() < 20) return std::nullopt;
  Ipv4 ip;
  ip.version = p[0] >> 4;
  ip.ihl = p[0] & 0xF;
  const std::size_t header = *ip.ihl * 4u;
  // Keeps the cuts for options and payload below within the data.
  if (header < 20 || header > p.size()) return std::nullopt;
  ip.tos = p[1];
  ip.total_length = get16(p, 2);
  ip.id = get16(p, 4);
  ip.flags = static_cast<std::uint8_t>(p[6] >> 5);
  ip.fragment_offset = get16(p, 6) & 0x1FFF;
  ip.ttl = p[8];
  ip.protocol = p[9];
  ip.checksum = get16(p, 10);
  ip.src = get<4>(p, 12);
  ip.dst = get<4>(p, 16);
  ip.options = tail(p, 20, header - 20);
  // Ends the payload at the packet's own length, which drops Ethernet padding: a length of 28 in
  // 46 bytes with a 20-byte header leaves 8. A length beyond the data is cut to it, and one
  // shorter than the header gives an empty payload.
  const std::size_t end = std::max(header, std::min<std::size_t>(*ip.total_length, p.size()));
  ip.payload = tail(p, header, end - header);
  ip.checksum_ok = net::checksum(p.data(), header) == 0;
  return ip;
}

Bytes Icmp::build() const {
  Bytes b{type, code, 0, 0};
  put16(b, id);
  put16(b, seq);
  put(b, data);
  store16(b, 2, checksum ? *checksum : net::checksum(b));
  return b;
}

std::optional<Icmp> Icmp::parse(const Bytes& m) {
  if (m.size() < 8) return std::nullopt;
  Icmp i;
  i.type = m[0];
  i.code = m[1];
  i.checksum = get16(m, 2);
  i.id = get16(m, 4);
  i.seq = get16(m, 6);
  i.data = tail(m, 8, m.size() - 8);
  i.checksum_ok = net::checksum(m) == 0;
  return i;
}

Bytes Udp::build(const Ip4& src, const Ip4& dst) const {
  const std::uint16_t len = length ? *length : static_cast<std::uint16_t>(8 + payload.size());
  Bytes b;
  put16(b, src_port);
  put16(b, dst_port);
  put16(b, len);
  put16(b, 0);
  put(b, payload);
  // The pseudo header takes the length as written, so a given length changes the computed checksum
  // as well.
  finish_checksum(b, 6, checksum, pseudo_sum(src, dst, proto_udp, len));
  return b;
}

std::optional<Udp> Udp::parse(const Bytes& d, const Ip4& src, const Ip4& dst) {
  if (d.size() < 8) return std::nullopt;
  Udp u;
  u.src_port = get16(d, 0);
  u.dst_port = get16(d, 2);
  u.length = get16(d, 4);
  u.checksum = get16(d, 6);
  const std::size_t end = std::max<std::size_t>(8, std::min<std::size_t>(*u.length, d.size()));
  u.payload = tail(d, 8, end - 8);
  // Zero means that the sender computed no checksum, which UDP permits over IPv4, so it passes.
  u.checksum_ok = *u.checksum == 0 || net::checksum(d.data(), end, pseudo_sum(src, dst, proto_udp, end)) == 0;
  return u;
}

Bytes Tcp::build(const Ip4& src, const Ip4& dst) const {
  // Counted in words like the IPv4 header: 20 bytes and 4 of options give 6, stored in the high
  // half of its byte as 0x60.
  const std::uint8_t words = data_offset ? *data_offset : static_cast<std::uint8_t>((20 + options.size()) / 4);
  Bytes b;
  put16(b, src_port);
  put16(b, dst_port);
  put32(b, seq);
  put32(b, ack);
  b.push_back(static_cast<std::uint8_t>(words << 4));
  b.push_back(flags);
  put16(b, window);
  put16(b, 0);
  put16(b, urgent);
  put(b, options);
  put(b, payload);
  // TCP has no length field, so the size of the whole segment goes into the pseudo header.
  finish_checksum(b, 16, checksum, pseudo_sum(src, dst, proto_tcp, b.size()));
  return b;
}

std::optional<Tcp> Tcp::parse(const Bytes& s, const Ip4& src, const Ip4& dst) {
  if (s.size() < 20) return std::nullopt;
  Tcp t;
  t.src_port = get16(s, 0);
  t.dst_port = get16(s, 2);
  t.seq = get32(s, 4);
  t.ack = get32(s, 8);
  t.data_offset = s[12] >> 4;
  const std::size_t header = *t.data_offset * 4u;
  if (header < 20 || header > s.size()) return std::nullopt;
  t.flags = s[13];
  t.window = get16(s, 14);
  t.checksum = get16(s, 16);
  t.urgent = get16(s, 18);
  t.options = tail(s, 20, header - 20);
  t.payload = tail(s, header, s.size() - header);
  t.checksum_ok = net::checksum(s.data(), s.size(), pseudo_sum(src, dst, proto_tcp, s.size())) == 0;
  return t;
}

Bytes arp_request(const Mac& src, const Ip4& src_ip, const Ip4& target) {
  Arp a;
  a.sha = src;
  a.spa = src_ip;
  a.tpa = target;
  // Broadcast, since the target's hardware address is the very thing being asked for.
  return Ethernet{broadcast, src, type_arp, a.build()}.build();
}

Bytes echo_request(const Mac& src, const Mac& dst, const Ip4& src_ip, const Ip4& dst_ip, std::uint16_t id,
                   std::uint16_t seq, const Bytes& data) {
  Icmp icmp;
  icmp.id = id;
  icmp.seq = seq;
  icmp.data = data;
  Ipv4 ip;
  ip.flags = Ipv4::flag_df;
  // Reuses the sequence number, so requests that differ in it also differ in their IP
  // identification.
  ip.id = seq;
  ip.src = src_ip;
  ip.dst = dst_ip;
  ip.payload = icmp.build();
  return Ethernet{dst, src, type_ipv4, ip.build()}.build();
}

}  // namespace qn48sim::net
