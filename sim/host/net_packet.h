// Builders and parsers of the frames a network peer exchanges with the board: Ethernet,
// ARP, IPv4, ICMP, UDP and TCP. Every field is settable, lengths and checksums included
// (left empty, they are computed; given, they are sent as given, right or wrong), and a
// parser keeps what it read, with whether each checksum holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qn48sim::net {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Ip4 = std::array<std::uint8_t, 4>;

inline constexpr Mac broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint16_t type_ipv4 = 0x0800, type_arp = 0x0806, type_ipv6 = 0x86DD;
inline constexpr std::uint8_t proto_icmp = 1, proto_tcp = 6, proto_udp = 17;
inline constexpr std::size_t min_frame = 60;  // without FCS

// The 16-bit one's-complement sum of `n` bytes, big-endian words, an odd byte padded
// with zero, added to `sum` (not yet folded).
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0);
// RFC 1071 checksum: the one's complement of the folded sum.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0);
inline std::uint16_t checksum(const Bytes& b) { return checksum(b.data(), b.size()); }

struct Ethernet {
  Mac dst{}, src{};
  std::uint16_t type = 0;
  Bytes payload;
  std::size_t pad_to = min_frame;  // zero bytes are added up to this length

  Bytes build() const;
  // Everything behind the 14-byte header is the payload.
  static std::optional<Ethernet> parse(const Bytes& frame);
};

struct Arp {
  static constexpr std::uint16_t request = 1, reply = 2;
  std::uint16_t hrd = 1, pro = type_ipv4;
  std::uint8_t hln = 6, pln = 4;
  std::uint16_t op = request;
  Mac sha{};
  Ip4 spa{};
  Mac tha{};
  Ip4 tpa{};

  Bytes build() const;
  static std::optional<Arp> parse(const Bytes& payload);
};

struct Ipv4 {
  static constexpr std::uint8_t flag_df = 2, flag_mf = 1;
  std::uint8_t version = 4;
  std::optional<std::uint8_t> ihl;  // words; from the options when empty
  std::uint8_t tos = 0;
  std::optional<std::uint16_t> total_length;
  std::uint16_t id = 0;
  std::uint8_t flags = 0;             // 3 bits: reserved, DF, MF
  std::uint16_t fragment_offset = 0;  // 8-byte units
  std::uint8_t ttl = 64;
  std::uint8_t protocol = proto_icmp;
  std::optional<std::uint16_t> checksum;
  Ip4 src{}, dst{};
  Bytes options;  // a multiple of 4 bytes for a consistent IHL
  Bytes payload;
  bool checksum_ok = false;  // set by parse

  Bytes build() const;
  // The payload is what total_length covers, or what the bytes hold when they are fewer.
  static std::optional<Ipv4> parse(const Bytes& packet);
};

// ICMP with the 4-byte rest of header of echo messages (identifier, sequence).
struct Icmp {
  static constexpr std::uint8_t echo_reply = 0, echo_request = 8, timestamp = 13;
  std::uint8_t type = echo_request, code = 0;
  std::optional<std::uint16_t> checksum;
  std::uint16_t id = 0, seq = 0;
  Bytes data;
  bool checksum_ok = false;

  Bytes build() const;
  static std::optional<Icmp> parse(const Bytes& message);
};

struct Udp {
  std::uint16_t src_port = 0, dst_port = 0;
  std::optional<std::uint16_t> length, checksum;
  Bytes payload;
  bool checksum_ok = false;

  Bytes build(const Ip4& src, const Ip4& dst) const;
  static std::optional<Udp> parse(const Bytes& datagram, const Ip4& src, const Ip4& dst);
};

struct Tcp {
  static constexpr std::uint8_t fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack_flag = 0x10, urg = 0x20;
  std::uint16_t src_port = 0, dst_port = 0;
  std::uint32_t seq = 0, ack = 0;
  std::optional<std::uint8_t> data_offset;  // words; from the options when empty
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  std::optional<std::uint16_t> checksum;
  std::uint16_t urgent = 0;
  Bytes options;
  Bytes payload;
  bool checksum_ok = false;

  Bytes build(const Ip4& src, const Ip4& dst) const;
  static std::optional<Tcp> parse(const Bytes& segment, const Ip4& src, const Ip4& dst);
};

// Whole frames of the common requests.
Bytes arp_request(const Mac& src, const Ip4& src_ip, const Ip4& target);
Bytes echo_request(const Mac& src, const Mac& dst, const Ip4& src_ip, const Ip4& dst_ip, std::uint16_t id,
                   std::uint16_t seq, const Bytes& data);

}  // namespace qn48sim::net
