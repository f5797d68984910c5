#pragma once
// Inside the engine: packet offsets and the output entries that end uip_process's paths,
// each building its segment over uip_buf for uip_conn.
#include "uip.h"

namespace uip {

// Offsets in uip_buf.
inline constexpr unsigned int ETH_TYPE = 12;
inline constexpr unsigned int IP_VHL = 14;
inline constexpr unsigned int IP_TOS = 15;
inline constexpr unsigned int IP_LEN = 16;
inline constexpr unsigned int IP_ID = 18;
inline constexpr unsigned int IP_OFFSET = 20;
inline constexpr unsigned int IP_TTL = 22;
inline constexpr unsigned int IP_PROTO = 23;
inline constexpr unsigned int IP_CHKSUM = 24;
inline constexpr unsigned int IP_SRC = 26;
inline constexpr unsigned int IP_DST = 30;
inline constexpr unsigned int TCP_SRCPORT = 34;
inline constexpr unsigned int TCP_DSTPORT = 36;
inline constexpr unsigned int TCP_SEQ = 38;
inline constexpr unsigned int TCP_ACK = 42;
inline constexpr unsigned int TCP_OFFSET = 46;
inline constexpr unsigned int TCP_FLAGS = 47;
inline constexpr unsigned int TCP_WND = 48;
inline constexpr unsigned int TCP_CHKSUM = 50;
inline constexpr unsigned int TCP_URGP = 52;
inline constexpr unsigned int TCP_OPTS = 54;
inline constexpr unsigned int ICMP_TYPE = 34;
inline constexpr unsigned int ICMP_CHKSUM = 36;

inline constexpr unsigned char TCP_FIN = 0x01;
inline constexpr unsigned char TCP_SYN = 0x02;
inline constexpr unsigned char TCP_RST = 0x04;
inline constexpr unsigned char TCP_PSH = 0x08;
inline constexpr unsigned char TCP_ACK_FLAG = 0x10;
inline constexpr unsigned char TCP_URG = 0x20;
inline constexpr unsigned char TCP_CTL = 0x3F;

inline constexpr unsigned char IP_PROTO_ICMP = 1;
inline constexpr unsigned char IP_PROTO_TCP = 6;

// The 16-bit value of a memory half-word whose two bytes are at p (network-order fields
// such as ports are kept this way).
inline unsigned short half_at(const unsigned char *p) {
  return static_cast<unsigned short>(p[0] | p[1] << 8);
}

// Initial sequence number of the next accepted connection, big-endian.
extern unsigned char iss[4];

void drop();
void send_ack();
void send_finack();
void send_rstack();
void send_synack();
void send_data();
void send_reset_reply();

}  // namespace uip
