#pragma once
// Frame header records laid over a received frame (network byte order) and the
// Internet checksum.

struct [[gnu::packed]] EthHeader {
  unsigned char et_dest[6];
  unsigned char et_src[6];
  unsigned short et_protlen;
};
using PEthHeader = EthHeader *;

struct [[gnu::packed]] ArpHeader {
  unsigned short ar_hrd;
  unsigned short ar_pro;
  unsigned char ar_hln;
  unsigned char ar_pln;
  unsigned short ar_op;
  unsigned char ar_sha[6];
  unsigned char ar_spa[4];
  unsigned char ar_tha[6];
  unsigned char ar_tpa[4];
};
using PArpHeader = ArpHeader *;

// An IPv4 header without options, then a UDP header's fields.
struct [[gnu::packed]] IpHeader {
  unsigned char ip_hl_v;
  unsigned char ip_tos;
  unsigned short ip_len;
  unsigned short ip_id;
  unsigned short ip_off;
  unsigned char ip_ttl;
  unsigned char ip_p;
  unsigned short ip_sum;
  unsigned char ip_src[4];
  unsigned char ip_dst[4];
  unsigned short udp_src;
  unsigned short udp_dst;
  unsigned short udp_len;
  unsigned short udp_xsum;
};
using PIpHeader = IpHeader *;

struct [[gnu::packed]] IcmpEchoHeader {
  unsigned char type;
  unsigned char code;
  unsigned short cksum;
  unsigned short id;
  unsigned short seq;
};
using PIcmpEchoHeader = IcmpEchoHeader *;

static_assert(sizeof(EthHeader) == 14 && sizeof(ArpHeader) == 28);
static_assert(sizeof(IpHeader) == 28 && sizeof(IcmpEchoHeader) == 8);

// 16-bit numbers in network byte order.
constexpr unsigned short SWAP16(unsigned short v) {
  return static_cast<unsigned short>(v >> 8 | v << 8);
}

extern "C" {
// Internet checksum (RFC 1071) of `len` 16-bit words, each taken big-endian; 0xFFFF for
// len <= 0. The caller stores the result big-endian.
unsigned short IcmpChksum(unsigned short *p, int len);
}
